// The library's state, its initialisation exports, the error record's
// read-out and the port exports.
#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/State.h"
#include "lib/collector/QvW7_CmnRSDLL.h"
#include "lib/collector/QvW7_CmnUSBDLL.h"
#include "lib/collector/WKL73C_01_DLL.h"

namespace quorvel::kl7x {

// The object is created on the first call and never deleted, so no destructor runs at process exit
// and late callers still find it valid.
LibraryState& State() {
  static LibraryState* state = new LibraryState();
  return *state;
}

}  // namespace quorvel::kl7x

using quorvel::kl7x::Error;
using quorvel::kl7x::State;

namespace {

constexpr int32_t kPortKindCable = 202;
constexpr int32_t kPortKindCollector = 201;

// A result other than 0 counts as success here: only then is the port kind set, and the result
// goes back to the caller unchanged.
int32_t InitUsb(int32_t kind) {
  const int32_t result = QvW7USB_DLLInit();
  if (result != 0) QvW7USB_SetPortKind(kind);
  return result;
}

}  // namespace

extern "C" {

// Port and baud are stored before the initialisation runs and stay stored whatever it returns;
// QvKL73C_DLLInit leaves the stored pair alone.
int32_t QvKL76C_DLLInit(int32_t port, int32_t baud) {
  State().port = port;
  State().baud = baud;
  return DllInitFunc(port, baud);
}

int32_t QvKL73C_DLLInit(int32_t port, int32_t baud) {
  return DllInitFunc(port, baud);
}

int32_t QvKL76U_DLLInit(void) {
  return InitUsb(kPortKindCable);
}

int32_t QvKL73U_DLLInit(void) {
  return InitUsb(kPortKindCollector);
}

int32_t QvKLCOMMON_OpenCom(int32_t port, int32_t baud) {
  return QvW7RS_WKLOpenComm(static_cast<uint16_t>(port), 8192, 8192, static_cast<uint32_t>(baud));
}

int32_t QvKLCOMMON_CloseCom(void) {
  return QvW7RS_WKLCloseComm();
}

int32_t QvKL76U_IsConnect(void) {
  return QvW7USB_IsConnect();
}

// Returns 0 when an error is on record and 1 when there is none; a null out asks just that.
int32_t QvKL76U_ComError(int32_t out[10]) {
  const auto& e = Error();
  if (!out) return e.overall != 0 || e.AnyCode() ? 0 : 1;
  // An overall error hides the single codes: out[9] alone is written and out[0..8] keep the
  // caller's values.
  if (e.overall != 0) {
    out[9] = e.overall;
    return 0;
  }
  if (!e.AnyCode()) return 1;
  for (int i = 0; i < 5; ++i) out[i] = e.comm[i];
  out[5] = e.framed[0];
  out[6] = e.framed[1];
  out[7] = e.legacy[0];
  out[8] = e.legacy[1];
  return 0;
}

}  // extern "C"
