/*
 * Moves exact byte counts over streams, stores whole record files and fills time-zone records.
 * SaveRecordFile opens a FileSink and hands it to WriteRecordFile, which lets the record file
 * write itself through a stream over that sink and then closes it. Stream failures travel as a
 * Result carrying the failing step's code, while a refused file creation or an unreadable time
 * zone raises FileLibException.
 */
#include "file/RecordFile.h"

#include <algorithm>

#include "base/TextUtil.h"

namespace quorvel::file {

FileLibException::FileLibException(int32_t c, int32_t error)
    : std::runtime_error(Format("FileLibException (%d)", c)), code(c), systemError(error) {}

namespace Stuff {

void WriteBinary(std::ostream& out, int32_t code, const void* data, size_t size) {
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (out.fail()) throw Result{Result::kWrite, code, "quorvel::file::Stuff::WriteBinary"};
}

void ReadBinary(std::istream& in, int32_t code, size_t count, uint8_t* dest, const char* where) {
  std::streambuf* buf = in.rdbuf();
  std::streamsize got =
      buf ? buf->sgetn(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(count)) : 0;
  // Reading straight from the buffer sets no stream state at end of input, so the count reveals a
  // short read; fail() catches a stream that had already failed.
  if (static_cast<size_t>(got) != count || in.fail()) throw Result{Result::kRead, code, where};
}

void ReadBinary(std::istream& in, int32_t code, uint64_t count, std::vector<uint8_t>& dest,
                const char* where) {
  constexpr uint64_t kChunk = 1 << 20;
  dest.clear();
  std::streambuf* buf = in.rdbuf();
  if (!buf || in.fail()) throw Result{Result::kRead, code, where};
  uint64_t left = count;
  while (left > 0) {
    // A count of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB.
    size_t step = static_cast<size_t>(std::min(left, kChunk));
    size_t old = dest.size();
    dest.resize(old + step);
    std::streamsize got =
        buf->sgetn(reinterpret_cast<char*>(dest.data() + old), static_cast<std::streamsize>(step));
    if (got < 0) got = 0;
    // Drops the unfilled tail, so that dest holds only received bytes even when the next line
    // throws.
    dest.resize(old + static_cast<size_t>(got));
    if (static_cast<size_t>(got) != step) throw Result{Result::kRead, code, where};
    left -= step;
  }
}

void SkipBinary(std::istream& in, int32_t code, size_t count, const char* where) {
  char scratch[64];
  while (count > 0) {
    size_t step = std::min(count, sizeof scratch);
    ReadBinary(in, code, step, reinterpret_cast<uint8_t*>(scratch), where);
    count -= step;
  }
}

}  // namespace Stuff

void TimeZoneReading::Read() {
  if (read_) return;
  state_ = platform::GetTimeZoneInformation(info_);
  // Set after a failed query too: Invalid is kept and not tried again.
  read_ = true;
}

platform::TimeZoneState TimeZoneReading::State() {
  Read();
  return state_;
}

const platform::TimeZoneInformation& TimeZoneReading::Info() {
  Read();
  return info_;
}

TimeZoneInfo::TimeZoneInfo() {
  TimeZoneReading reading;
  *this = TimeZoneInfo(reading);
}

TimeZoneInfo::TimeZoneInfo(TimeZoneReading& reading) {
  const platform::TimeZoneState state = reading.State();
  // Must come before Info() is used, which is not filled in this state.
  if (state == platform::TimeZoneState::Invalid) throw FileLibException(102);
  const platform::TimeZoneInformation& info = reading.Info();
  bias = info.bias;
  standardBias = info.standardBias;
  daylightBias = info.daylightBias;
  standardName = info.standardName;
  daylightNow = state == platform::TimeZoneState::Daylight;
}

TimeZoneInfo::TimeZoneInfo(int32_t b, int32_t sb, int32_t db, std::wstring name, bool dn)
    : bias(b), standardBias(sb), daylightBias(db), standardName(std::move(name)), daylightNow(dn) {}

void WriteRecordFile(IRecordFile& file, ByteSink& sink) {
  SinkOStream out(sink);
  file.write(out);
  // Pushes out what the stream still holds before the sink is closed. If the stream has failed,
  // Close is skipped and the file never gets its final name.
  out.flush();
  if (out.fail() || !sink.Close()) {
    throw Result{Result::kWrite, kCodeCloseFailed, "quorvel::file::WriteRecordFile"};
  }
}

void SaveRecordFile(IRecordFile& file, const std::string& path, uint64_t capacity, bool replace) {
  FileSink sink(path, capacity, replace);
  if (!sink.IsOpen()) throw FileLibException(kCodeCannotCreate, sink.Error());
  // Leaving by an exception destroys the sink, which removes its
  // temporary file: nothing appears under the path.
  try {
    WriteRecordFile(file, sink);
  } catch (Result& r) {
    // Adds the sink's error only where the throwing step recorded none; catching by reference lets
    // the rethrow carry it.
    if (r.systemError == 0) r.systemError = sink.Error();
    throw;
  }
}

}  // namespace quorvel::file
