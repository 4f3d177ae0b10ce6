/*
 * Turns the readings of a logger or remote unit into an XML document, sent to a path or to a
 * caller's stream, and computes the time of a logger's last reading. A document export checks its
 * arguments, then works inside Guarded, so failures reach the caller as result codes.
 * QvFlRecordSet reads the device's data, and KlzWriter streams it out through a sink that
 * WriteToPath or WriteToStream owns. Since the writer streams, elements must be written in
 * document order: file, base, an optional group, then the channels. Where an element needs a value
 * found by reading, the read has to come before it.
 */
#include <algorithm>
#include <new>
#include <string>

#include "file/ByteSink.h"
#include "lib/QvFl/KlzWriter.h"
#include "lib/QvFl/ModelName.h"
#include "lib/QvFl/QvFl.h"
#include "lib/QvFl/QvFlException.h"
#include "lib/QvFl/QvFlRecordSet.h"
#include "lib/QvFl/ReaderSupport.h"
#include "lib/QvFl/Text.h"

using namespace qvfl;

namespace {

// Runs one export body; QVFL_Exception becomes code + subCode, anything else
// the internal-error result.
template <typename Body>
int32_t Guarded(Body&& body) noexcept {
  try {
    body();
    return kOk;
  } catch (const QVFL_Exception& e) {
    return e.Result();
  } catch (...) {
    // Also catches std::bad_alloc from the strings and vectors a body builds; the function is
    // noexcept, so an exception that got past here would end the process.
    return kInternalError;
  }
}

// Path forms: the document goes to a temporary file that replaces the target
// only once it is complete.
template <typename Body>
void WriteToPath(const wchar_t* path, const wchar_t* encoding, Body&& body) {
  // A sink destroyed without a successful Close removes its temporary file,
  // so a failed save leaves neither a partial file nor touches an existing
  // one, and a retry starts from nothing.
  quorvel::file::FileSink sink(PathToUtf8(path));
  {
    // A file that cannot be created (missing or unwritable folder, a
    // folder under the name) is step 2.
    if (!sink.IsOpen()) RaiseStep(2);
    // The inner block ends the writer's life before the sink is closed: freeing the XML writer
    // closes its output buffer, which can still send bytes to the sink.
    KlzWriter writer(sink, encoding);
    body(writer);
    // Closes the file element, which the body leaves open, and flushes; without it the document
    // would have no end tag.
    writer.Finish();
  }
  if (!sink.Close()) RaiseStep(31);
}

// Collects the document in memory; the caller's stream receives it only when
// it is complete, so a failed call writes nothing and a retry on the same
// stream yields one whole document.
class MemorySink : public ByteSink {
 public:
  // Room for a usual document at once: only the pages written to are ever
  // touched, where growing by copies from a small start would touch about
  // twice as many.
  MemorySink() { bytes.reserve(1 << 16); }
  bool Write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
    return true;
  }
  bool Flush() override { return true; }
  bool Close() override { return true; }
  std::string bytes;
};

// The encoding comes from the stream itself, so a null one is possible here and becomes an empty
// name, because std::wstring cannot be built from a null pointer.
template <typename Body>
void WriteToStream(QvOStream* stream, quorvel::file::ByteSink* out, Body&& body) {
  MemorySink sink;
  const wchar_t* encoding = stream->GetEncoding();
  {
    KlzWriter writer(sink, encoding ? encoding : L"");
    body(writer);
    writer.Finish();
  }
  // The caller's sink is flushed but not closed, so it stays open for its owner.
  if (!out->Write(sink.bytes.data(), sink.bytes.size()) || !out->Flush()) RaiseStep(31);
}

std::wstring Wide(const wchar_t* s) {
  return s ? std::wstring(s) : std::wstring();
}

// Both ends count: with 9 and 14, the values 9 and 14 pass while 8 and 15 do not.
bool InRange(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

// Call this only after the set has been read, since an unread set has no channel to test. The
// first channel's type 66 is tested before the lux check, so it decides when both hold.
const char* RemoteVersion(const QvFlRecordSet& set) {
  if (!set.channels.empty() && set.channels[0].type == 66) return "1.21";
  if (IsLuxRemoteUnit(set.prm)) return "1.26";
  return "1.20";
}

}  // namespace

int32_t QvFlCreateKlzRecordedData(const wchar_t* path, const IQvFlTime* time, const IQvFlBase* base,
                                  const IQvFlRemote* remote, const wchar_t* encoding) {
  if (!path) return 11;
  if (!time) return 12;
  if (!base) return 13;
  if (!remote) return 14;
  if (!encoding) return 15;
  return Guarded([&] {
    WriteToPath(path, encoding, [&](KlzWriter& w) {
      QvFlRecordSet set;
      set.ReadRemote(time, remote);
      // The version depends on what was read, so ReadRemote has to run before even the outermost
      // element is written.
      w.WriteFileElement(RemoteVersion(set), path);
      w.WriteBaseElement(static_cast<uint32_t>(base->GetSerial()), Wide(base->GetName()));
      w.WriteRemoteChElements(set);
    });
  });
}

int32_t QvFlCreateKlzRecordedData2RemoteUnits(const wchar_t* path, const IQvFlTime* time,
                                              const IQvFlBase* base, const IQvFlRemote* first,
                                              const IQvFlRemote* second, const wchar_t* encoding) {
  // With one unit missing, the other goes through the single-unit export, whose codes then apply:
  // a null encoding gives 15 there but 16 here. With both missing, that export returns 14 once
  // path, time and base have passed.
  if (!first || !second) return QvFlCreateKlzRecordedData(path, time, base, first ? first : second, encoding);
  if (!path) return 11;
  if (!time) return 12;
  if (!base) return 13;
  if (!encoding) return 16;
  return Guarded([&] {
    WriteToPath(path, encoding, [&](KlzWriter& w) {
      // The model type comes from the first unit's ID word; a block too
      // short to hold it is refused as the pair readers refuse it.
      const unsigned char* block = first->GetPrm();
      const int size = first->GetPrmSize();
      // The ID word fills bytes 36 to 39, so 40 bytes is the smallest block that can be read; 39
      // is refused.
      if (size < 40) RaiseInput(83);
      if (!block) RaiseInput(84);
      const int model = ModelTypeFromId(LoadU32(block + 36));
      if (model != 96 && model != 98) throw QVFL_Exception(kUnsupportedModel);
      w.WriteFileElement(model == 96 ? "1.20" : "1.21", path);
      w.WriteBaseElement(static_cast<uint32_t>(base->GetSerial()), Wide(base->GetName()));
      QvFlRecordSet set;
      if (model == 96)
        set.ReadRemotePairWKL732(time, first, second);
      else
        set.ReadRemotePairWKL730(time, first, second);
      w.WriteRemoteChElements(set);
    });
  });
}

int32_t QvFlCreateKlzRecordedDataWKL732USB(const wchar_t* path, const IQvFlTime* time,
                                           const IQvFlRemoteWKL732USB* logger, const wchar_t* encoding) {
  if (!path) return 11;
  if (!time) return 12;
  if (!logger) return 13;
  if (!encoding) return 14;
  return Guarded([&] {
    WriteToPath(path, encoding, [&](KlzWriter& w) {
      w.WriteFileElement("1.20", path);
      QvFlRecordSet set;
      set.ReadWKL732USB(time, logger);
      // The ID and name are filled in by the read above, so the base element cannot be written
      // earlier.
      w.WriteBaseElement(set.id, set.name);
      w.WriteRemoteChElements(set);
    });
  });
}

int32_t QvFlCreateKlzRecordedDataWKL730USB(const wchar_t* path, const IQvFlTime* time,
                                           const IQvFlRemoteWKL730USB* logger, const wchar_t* encoding) {
  if (!path) return 11;
  if (!time) return 12;
  if (!logger) return 13;
  if (!encoding) return 14;
  return Guarded([&] {
    WriteToPath(path, encoding, [&](KlzWriter& w) {
      w.WriteFileElement("1.21", path);
      QvFlRecordSet set;
      set.ReadWKL730USB(time, logger);
      w.WriteBaseElement(set.id, set.name);
      w.WriteRemoteChElements(set);
    });
  });
}

int32_t QvFlCreateKlzRecordedDataKL2(QvOStream* stream, const IQvFlTime* time, const IQvFlKL2* logger) {
  if (!stream) return 11;
  if (!time) return 12;
  if (!logger) return 13;
  return Guarded([&] {
    quorvel::file::ByteSink* out = stream->GetStream();
    // A stream object without a sink gives the same code as a null stream.
    if (!out) throw QVFL_Exception(11);
    WriteToStream(stream, out, [&](KlzWriter& w) {
      w.WriteFileElementWithAuthor(Wide(stream->GetPath()), Wide(stream->GetAuthor()));
      QvFlRecordSet set;
      set.ReadKL2(time, logger);
      w.WriteBaseElement(set.id, set.name);
      w.WriteChElements(set);
    });
  });
}

int32_t QvFlCreateKlzRecordedDataKL366W(const wchar_t* path, const IQvFlTime* time, const IQvFlKL366W* logger,
                                        const wchar_t* encoding) {
  if (!path) return 11;
  if (!time) return 12;
  if (!logger) return 13;
  if (!encoding) return 14;
  return Guarded([&] {
    const uint32_t id = static_cast<uint32_t>(logger->GetId());
    // Checked before WriteToPath, so a refused model never causes a temporary file to be created.
    if (!InRange(ModelTypeFromId(id), 56, 59)) throw QVFL_Exception(kUnsupportedModelKL);
    WriteToPath(path, encoding, [&](KlzWriter& w) {
      w.WriteFileElement("1.22", path);
      w.WriteBaseElement(id, AnsiToWide(logger->GetName()));
      QvFlRecordSet set;
      set.ReadKL366W(time, logger);
      w.WriteChElements(set);
    });
  });
}

int32_t QvFlCreateKlzRecordedDataKL3Ui(QvOStream* stream, const IQvFlTime* time, const IQvFlKL3Ui* logger) {
  if (!stream) return 11;
  if (!time) return 12;
  if (!logger) return 13;
  return Guarded([&] {
    quorvel::file::ByteSink* out = stream->GetStream();
    if (!out) throw QVFL_Exception(11);
    WriteToStream(stream, out, [&](KlzWriter& w) {
      w.WriteFileElementWithAuthor(Wide(stream->GetPath()), Wide(stream->GetAuthor()));
      QvFlRecordSet set;
      set.ReadKL3Ui(time, logger);
      // The ID comes straight from the logger but the name from the set, so this must follow
      // ReadKL3Ui.
      w.WriteBaseElement(static_cast<uint32_t>(logger->GetId()), set.name);
      w.WriteChElements(set);
    });
  });
}

// The missing sink has its own code here, which moves the later ones up: a null time is 13 and a
// null logger 14, against 12 and 13 in the path overload.
int32_t QvFlCreateKlzRecordedDataKL3wfUSB(QvOStream* stream, const IQvFlTime* time,
                                          const IQvFlKL3wfUSB* logger) {
  if (!stream) return 11;
  return Guarded([&] {
    quorvel::file::ByteSink* out = stream->GetStream();
    if (!out) throw QVFL_Exception(12);
    if (!time) throw QVFL_Exception(13);
    if (!logger) throw QVFL_Exception(14);
    const uint32_t id = static_cast<uint32_t>(logger->GetId());
    const int model = ModelTypeFromId(id);
    if (!InRange(model, 9, 14) && !InRange(model, 26, 30)) throw QVFL_Exception(kUnsupportedModel);
    WriteToStream(stream, out, [&](KlzWriter& w) {
      w.WriteFileElementWithAuthor(Wide(stream->GetPath()), Wide(stream->GetAuthor()));
      w.WriteBaseElement(id, AnsiToWide(logger->GetName()));
      w.WriteGroupElement(AnsiToWide(logger->GetGroupName()));
      QvFlRecordSet set;
      // Models 29 and 30 are read through their record table; the others admitted above, 9 to 14
      // and 26 to 28, through the header.
      if (model == 29 || model == 30)
        set.ReadKL3wfUSBRecTbl(time, logger);
      else
        set.ReadKL3wfUSBHeader(time, logger);
      w.WriteChElements(set);
    });
  });
}

int32_t QvFlCreateKlzRecordedDataKL3wfUSB(const wchar_t* path, const IQvFlTime* time,
                                          const IQvFlKL3wfUSB* logger, const wchar_t* encoding) {
  if (!path) return 11;
  if (!time) return 12;
  if (!logger) return 13;
  if (!encoding) return 14;
  return Guarded([&] {
    const uint32_t id = static_cast<uint32_t>(logger->GetId());
    // Narrower than the stream overload: models 26 to 30 are refused here.
    if (!InRange(ModelTypeFromId(id), 9, 14)) throw QVFL_Exception(kUnsupportedModel);
    WriteToPath(path, encoding, [&](KlzWriter& w) {
      w.WriteFileElement("1.22", path);
      w.WriteBaseElement(id, AnsiToWide(logger->GetName()));
      QvFlRecordSet set;
      set.ReadKL3wfUSBHeader(time, logger);
      w.WriteChElements(set);
    });
  });
}

// Finds the first record's time, then steps forward to the last. The result is stored only at the
// end, so a failed call leaves it unchanged.
int32_t QvFlCalcLastDataUnixtime(uint32_t now, const IQvFlKL3wfUSB* logger, uint32_t* result) {
  if (!logger) return 11;
  return Guarded([&] {
    const unsigned char* tableBytes = logger->GetRecTbl();
    if (!tableBytes) throw QVFL_Exception(12);
    if (logger->GetRecTblSize() != 128) throw QVFL_Exception(13);
    if (!result) throw QVFL_Exception(14);
    const std::vector<uint8_t> table = CopyBytes(tableBytes, 128);
    const int model = ModelTypeFromId(U32(table, 60));
    if (model != 29 && model != 30) throw QVFL_Exception(kUnsupportedModel);
    // Negative sizes count as zero, and the sum is taken in 64 bits so that two large sizes cannot
    // overflow an int. Four bytes make one step: 20 bytes in each channel give n = 10.
    const int64_t bytes =
        int64_t(std::max(0, logger->GetCh1DataSize())) + std::max(0, logger->GetCh2DataSize());
    const uint32_t n = static_cast<uint32_t>(bytes / 4);
    const uint32_t interval = U16(table, 0);
    uint32_t t;
    if (U32(table, 26) == 0xFFFFFFFFu) {
      t = U32(table, 76);
      const uint32_t m = U32(table, 22) / 4;
      // Steps back from the time in the table to the first record. With interval 60, time 100000
      // and 40 bytes, m is 10 and t becomes 99460. Zero is left alone, as the unsigned subtraction
      // would wrap.
      if (t != 0 && m >= 2) t -= interval * (m - 1);
    } else {
      t = CalcFirstRecordTime(now, table.data());
    }
    // Continuing with t = 99460, n = 5 adds 240 and gives 99700. For n of 0 or 1 the first time
    // stands; n - 1 would wrap at 0.
    if (n >= 2) t += interval * (n - 1);
    *result = t;
  });
}

int32_t QvFlSetOEM(int32_t oem) {
  // Building the name table on first use allocates; even that failure stays
  // inside the library.
  (void)Guarded([&] { SetOemIndex(oem); });
  // Returned even when SetOemIndex threw, since the code from Guarded is dropped.
  return 0;
}
