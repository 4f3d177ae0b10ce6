// libFuzzer target for the readers of device blocks. The first byte picks the
// reader; the rest fills the caller's objects field by field: a block is a
// 16-bit little-endian length and that many bytes, a number its little-endian
// bytes, a missing tail reads as zeros. Each object holds exactly the bytes it
// reports, so any read past a block is caught. A reader may fill the record
// set or refuse with QVFL_Exception; nothing else may happen.
//
// Built with QVFL_FUZZ_WRITE_SEEDS, the same file is a program that writes the
// seed corpus from the test samples into the folder given as its argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/QvFl/QvFlException.h"
#include "lib/QvFl/QvFlRecordSet.h"
#include "lib/QvFl/tests/Fixtures.h"

namespace {

using namespace qvfl_test;

// Reads the fields from the fuzz input.
struct In {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  template <typename T>
  void Num(T& v) {
    uint64_t u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u |= uint64_t(Byte()) << (8 * i);
    v = T(u);
  }
  void Block(Bytes& b) {
    uint16_t len = 0;
    Num(len);
    const size_t take = len < n ? len : n;
    b.assign(p, p + take);
    p += take;
    n -= take;
  }
  void Narrow(std::string& s) {
    Bytes b;
    Block(b);
    s.assign(b.begin(), b.end());
  }
  void Wide(std::wstring& s) {
    Bytes b;
    Block(b);
    s.assign(b.begin(), b.end());
  }
  void Words(Samples& s) {
    Bytes b;
    Block(b);
    s.resize(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
  }
};

// Writes the same fields, for the seeds.
struct Out {
  Bytes bytes;
  template <typename T>
  void Num(T& v) {
    for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(uint8_t(uint64_t(v) >> (8 * i)));
  }
  void Block(Bytes& b) {
    uint16_t len = uint16_t(b.size());
    Num(len);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  void Narrow(std::string& s) {
    Bytes b(s.begin(), s.end());
    Block(b);
  }
  void Wide(std::wstring& s) {
    Bytes b;
    for (wchar_t c : s) b.push_back(uint8_t(c));
    Block(b);
  }
  void Words(Samples& s) {
    Bytes b;
    for (uint16_t w : s) {
      b.push_back(uint8_t(w));
      b.push_back(uint8_t(w >> 8));
    }
    Block(b);
  }
};

template <typename IO>
void Visit(IO& io, Remote& r) {
  io.Block(r.prm);
  io.Block(r.data);
  io.Num(r.unixTime);
  io.Narrow(r.scaleExpr);
  uint8_t named = r.name ? 1 : 0;
  io.Num(named);
  if (named) {
    if (!r.name) r.name = std::make_shared<std::wstring>();
    io.Wide(*r.name);
  } else {
    r.name.reset();
  }
}

template <typename IO>
void Visit(IO& io, WKL732USB& u) {
  io.Block(u.recTbl);
  for (Samples& s : u.data) io.Words(s);
  io.Num(u.lastUnixTime);
}

template <typename IO>
void Visit(IO& io, WKL730USB& u) {
  io.Block(u.recTbl);
  for (Samples& s : u.data) io.Words(s);
  io.Num(u.lastUnixTime);
}

template <typename IO>
void Visit(IO& io, KL2& k) {
  io.Wide(k.name);
  io.Block(k.prm);
  io.Block(k.data);
  io.Num(k.unixTime);
}

template <typename IO>
void Visit(IO& io, KL366W& k) {
  io.Num(k.id);
  io.Narrow(k.name);
  io.Narrow(k.ch1Name);
  io.Narrow(k.ch2Name);
  io.Block(k.prm);
  io.Block(k.data);
}

template <typename IO>
void Visit(IO& io, KL3wfUSB& k) {
  io.Num(k.id);
  io.Narrow(k.groupName);
  io.Narrow(k.name);
  io.Narrow(k.ch1Name);
  io.Narrow(k.ch2Name);
  io.Num(k.ch1UpperEnable);
  io.Num(k.ch1LowerEnable);
  io.Num(k.ch2UpperEnable);
  io.Num(k.ch2LowerEnable);
  io.Num(k.ch1Upper);
  io.Num(k.ch1Lower);
  io.Num(k.ch2Upper);
  io.Num(k.ch2Lower);
  io.Block(k.recTbl);
  io.Words(k.ch1);
  io.Words(k.ch2);
  io.Num(k.lastUnixTime);
}

template <typename IO>
void Visit(IO& io, KL3Ui& u) {
  io.Block(u.recTbl);
  for (Bytes& b : u.data) io.Block(b);
  io.Num(u.lastUnixTime);
  io.Num(u.id);
}

enum Reader : uint8_t {
  kRemote,
  kPair732,
  kPair730,
  kUsb732,
  kUsb730,
  kKl2,
  kKl366w,
  kKl3wfHeader,
  kKl3wfRecTbl,
  kKl3Ui,
  kReaderCount
};

// Runs one reader on objects filled from `io`; with an Out, `io` ends up
// holding the encoding of the objects passed in.
template <typename IO>
void Run(IO& io, uint8_t which, QvFlRecordSet* set, Remote a = {}, Remote b = {}, WKL732USB u732 = {},
         WKL730USB u730 = {}, KL2 kl2 = {}, KL366W kl366w = {}, KL3wfUSB kl3wf = {}, KL3Ui kl3ui = {}) {
  const Time time;
  switch (which % kReaderCount) {
    case kRemote:
      Visit(io, a);
      if (set) set->ReadRemote(&time, &a);
      break;
    case kPair732:
      Visit(io, a);
      Visit(io, b);
      if (set) set->ReadRemotePairWKL732(&time, &a, &b);
      break;
    case kPair730:
      Visit(io, a);
      Visit(io, b);
      if (set) set->ReadRemotePairWKL730(&time, &a, &b);
      break;
    case kUsb732:
      Visit(io, u732);
      if (set) set->ReadWKL732USB(&time, &u732);
      break;
    case kUsb730:
      Visit(io, u730);
      if (set) set->ReadWKL730USB(&time, &u730);
      break;
    case kKl2:
      Visit(io, kl2);
      if (set) set->ReadKL2(&time, &kl2);
      break;
    case kKl366w:
      Visit(io, kl366w);
      if (set) set->ReadKL366W(&time, &kl366w);
      break;
    case kKl3wfHeader:
      Visit(io, kl3wf);
      if (set) set->ReadKL3wfUSBHeader(&time, &kl3wf);
      break;
    case kKl3wfRecTbl:
      Visit(io, kl3wf);
      if (set) set->ReadKL3wfUSBRecTbl(&time, &kl3wf);
      break;
    case kKl3Ui:
      Visit(io, kl3ui);
      if (set) set->ReadKL3Ui(&time, &kl3ui);
      break;
  }
}

}  // namespace

#ifndef QVFL_FUZZ_WRITE_SEEDS

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Device text is in the code page the readers' tests use.
  setenv("QUORVEL_CODEPAGE", "932", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  In in{data + 1, size - 1};
  QvFlRecordSet set;
  try {
    Run(in, data[0], &set);
  } catch (const QVFL_Exception&) {
  }
  return 0;
}

#else  // the seed writer

#include <fstream>

#include "lib/QvFl/tests/Samples.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  setenv("QUORVEL_CODEPAGE", "932", 1);
  auto write = [&](const char* name, uint8_t which, auto&&... objects) {
    Out out;
    out.bytes.push_back(which);
    Run(out, which, nullptr, objects...);
    std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.bytes.data()), std::streamsize(out.bytes.size()));
  };
  Remote first, second;
  Wkl732Pair(first, second);
  write("remote_wkl764", kRemote, Wkl764Remote());
  write("remote_lux", kRemote, LuxRemote());
  write("remote_wkl730_co2", kRemote, Wkl730Co2Remote());
  write("pair_wkl732", kPair732, first, second);
  write("usb_wkl732", kUsb732, Remote{}, Remote{}, Wkl732Usb());
  write("usb_wkl730", kUsb730, Remote{}, Remote{}, WKL732USB{}, Wkl730Usb());
  write("kl2", kKl2, Remote{}, Remote{}, WKL732USB{}, WKL730USB{}, Kl2());
  write("kl366w", kKl366w, Remote{}, Remote{}, WKL732USB{}, WKL730USB{}, KL2{}, Kl366w());
  write("kl3wf_header", kKl3wfHeader, Remote{}, Remote{}, WKL732USB{}, WKL730USB{}, KL2{}, KL366W{},
        Kl3wfHeader());
  write("kl3wf_rectbl", kKl3wfRecTbl, Remote{}, Remote{}, WKL732USB{}, WKL730USB{}, KL2{}, KL366W{},
        Kl3wfHeader());
  write("kl32ui", kKl3Ui, Remote{}, Remote{}, WKL732USB{}, WKL730USB{}, KL2{}, KL366W{}, KL3wfUSB{},
        Kl32Ui());
  return 0;
}

#endif
