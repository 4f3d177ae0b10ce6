// Builds small zip archives in memory for the tests, with the knobs the
// tests need to damage them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::zip::testing {

// `deflate` decides how the data is packed, `method` only which number the headers carry. Setting
// `method` to 99 alone gives plain stored bytes labelled 99.
struct Entry {
  std::string name;
  std::string data;
  bool deflate = false;
  uint16_t method = 0xFFFF;  // overrides the method written when not 0xFFFF
};

// Low byte first, as zip requires: 0x1234 is written as 34 12. Bits above the lowest 16 are
// dropped.
inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034B50 becomes the bytes 50 4B 03 04.
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// The negative window size leaves out the zlib header and trailer, giving the raw form that
// InflateRaw reads.
inline std::string RawDeflate(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete; the
  // string is then cut to the bytes written.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Offsets of the pieces of a built archive, for tests that damage them.
struct Layout {
  std::vector<size_t> dataAt;  // start of each entry's data
  size_t directoryAt = 0;
  size_t endRecordAt = 0;
};

// Local headers and data go straight to `out` while the directory grows in `dir`, to be appended
// once its offset is known. For one stored entry "x.js" holding "lang x", the data starts at 34
// (30 + 4), the directory at 40 and the end record at 90 (40 + 46 + 4).
inline std::string BuildZip(const std::vector<Entry>& entries, const std::string& comment = {},
                            Layout* layout = nullptr) {
  std::string out, dir;
  Layout l;
  for (const Entry& e : entries) {
    const std::string packed = e.deflate ? RawDeflate(e.data) : e.data;
    const uint16_t method = e.method != 0xFFFF ? e.method : (e.deflate ? 8 : 0);
    // Taken over the unpacked data, because the reader checks the sum after inflating.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Noted before the header is written, as the directory entry must point at the header and not
    // at the data.
    const size_t local = out.size();
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, method);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(packed.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    l.dataAt.push_back(out.size());
    out += packed;

    Put32(dir, 0x02014B50);
    Put16(dir, 20);
    Put16(dir, 20);
    Put16(dir, 0);
    Put16(dir, method);
    Put16(dir, 0);
    Put16(dir, 0);
    Put32(dir, crc);
    Put32(dir, static_cast<uint32_t>(packed.size()));
    Put32(dir, static_cast<uint32_t>(e.data.size()));
    Put16(dir, static_cast<uint32_t>(e.name.size()));
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put16(dir, 0);
    Put32(dir, 0);
    Put32(dir, static_cast<uint32_t>(local));
    dir += e.name;
  }
  l.directoryAt = out.size();
  out += dir;
  l.endRecordAt = out.size();
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  // The count appears twice: entries on this disk and entries in total, equal for a single-file
  // archive.
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(dir.size()));
  Put32(out, static_cast<uint32_t>(l.directoryAt));
  Put16(out, static_cast<uint32_t>(comment.size()));
  out += comment;
  if (layout) *layout = l;
  return out;
}

}  // namespace quorvel::zip::testing
