#include "app/resource/ZipLoader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "base/LittleEndian.h"

namespace quorvel::zip {
namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kDirSignature = 0x02014B50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kDirHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
// The end record is followed only by its comment (at most 65,535 bytes).
constexpr size_t kMaxEndSearch = kEndRecordSize + 0xFFFF;
// Deflate cannot expand data by more than about 1032:1; a declared size
// beyond that is a damaged or hostile header, not a reason to allocate.
constexpr uint64_t kMaxDeflateRatio = 1032;

}  // namespace

ZipLoader::~ZipLoader() = default;

int32_t ZipLoader::OpenUtf8(const std::string& path) {
  if (open_) return kOpenOk;
  path_.clear();
  directory_.clear();
  entries_.clear();
  if (file_.Open(path) != 0) return kOpenCannotRead;
  fileSize_ = file_.Size();

  // Read the tail that can hold the end record and its comment, at once.
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize_, kMaxEndSearch));
  std::vector<uint8_t> tail(tailSize);
  if (tailSize && !file_.ReadAt(tail.data(), tailSize, fileSize_ - tailSize)) return kOpenCannotRead;
  const uint64_t tailStart = fileSize_ - tailSize;

  // Search backwards from the end. The real record's comment normally ends
  // exactly at the end of the file, its directory lies before it and parses;
  // a signature that appears inside a comment fails one of these checks, so
  // the search goes on to earlier candidates. Records followed by trailing
  // bytes (padding appended after the archive) are accepted too, but only in
  // a second pass, so that a fake record inside a comment cannot shadow the
  // real one of an archive without trailing bytes.
  int32_t result = kOpenNoEndRecord;
  bool tried = false;
  for (int pass = 0; pass < 2 && result != kOpenOk; ++pass) {
    const bool exact = pass == 0;
    for (size_t pos = tailSize >= 4 ? tailSize - 3 : 0; pos-- > 0;) {
      const uint8_t* r = tail.data() + pos;
      if (Le32(r) != kEndSignature) continue;
      if (!tried && result == kOpenNoEndRecord) result = kOpenBadEndRecord;
      if (pos + kEndRecordSize > tailSize) continue;
      const size_t recordEnd = pos + kEndRecordSize + Le16(r + 20);
      if (recordEnd > tailSize || (recordEnd == tailSize) != exact) continue;
      const int32_t rc = LoadDirectory(r, tailStart + pos);
      if (rc == kOpenOk) {
        result = kOpenOk;
        break;
      }
      if (!tried) result = rc;  // report what the first record that fits gave
      tried = true;
    }
  }
  if (result != kOpenOk) {
    directory_.clear();
    entries_.clear();
    return result;
  }

  path_ = path;
  open_ = true;
  return kOpenOk;
}

int32_t ZipLoader::LoadDirectory(const uint8_t* record, uint64_t recordAt) {
  directory_.clear();
  entries_.clear();
  const uint32_t entryCount = Le16(record + 10);
  const uint32_t dirSize = Le32(record + 12);
  const uint32_t dirOffset = Le32(record + 16);
  if (static_cast<uint64_t>(dirOffset) + dirSize > recordAt) return kOpenBadEndRecord;

  directory_.resize(dirSize);
  if (dirSize && !file_.ReadAt(directory_.data(), dirSize, dirOffset)) return kOpenBadEndRecord;

  size_t at = 0;
  for (uint32_t i = 0; i < entryCount; ++i) {
    if (at >= directory_.size()) return kOpenShortDirectory;
    const size_t left = directory_.size() - at;
    const uint8_t* h = directory_.data() + at;
    if (left < kDirHeaderSize || Le32(h) != kDirSignature) return kOpenBadHeader;
    const size_t nameLen = Le16(h + 28);
    const size_t total = kDirHeaderSize + nameLen + Le16(h + 30) + Le16(h + 32);
    if (total > left) return kOpenBadHeader;
    std::string name(reinterpret_cast<const char*>(h + kDirHeaderSize), nameLen);
    std::replace(name.begin(), name.end(), '\\', '/');
    entries_[name] = h;  // a later header of the same name wins
    at += total;
  }
  return kOpenOk;
}

const uint8_t* ZipLoader::Find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second;
}

int32_t ZipLoader::ReadEntry(const std::string& name, std::vector<uint8_t>& out) {
  const uint8_t* h = Find(name);
  if (!h) {
    out.clear();
    return kReadNotFound;
  }
  return Read(h, out);
}

int32_t ZipLoader::Read(const uint8_t* h, std::vector<uint8_t>& out) {
  if (!open_ || !h) {
    out.clear();
    return kReadOutOfBounds;
  }
  // A directory entry: its name ends in "/" once backslashes count as "/".
  const size_t nameLen = Le16(h + 28);
  if (nameLen > 0) {
    const uint8_t last = h[kDirHeaderSize + nameLen - 1];
    if (last == '/' || last == '\\') return kReadOk;
  }

  const uint16_t method = Le16(h + 10);
  const uint32_t crc = Le32(h + 16);
  const uint32_t packed = Le32(h + 20);
  const uint32_t unpacked = Le32(h + 24);
  const uint64_t local = Le32(h + 42);
  auto fail = [&out](int32_t code) {
    out.clear();
    return code;
  };

  if (method != 0 && method != 8) return fail(kReadCannotExtract);
  if (method == 0 && packed != unpacked) return fail(kReadCannotExtract);
  if (method == 8 && unpacked > static_cast<uint64_t>(packed) * kMaxDeflateRatio + 64)
    return fail(kReadCannotExtract);

  uint8_t lh[kLocalHeaderSize];
  if (local + kLocalHeaderSize > fileSize_) return fail(kReadOutOfBounds);
  if (!file_.ReadAt(lh, kLocalHeaderSize, local)) return fail(kReadOutOfBounds);
  const uint64_t dataAt = local + kLocalHeaderSize + Le16(lh + 26) + Le16(lh + 28);
  if (dataAt + packed > fileSize_) return fail(kReadOutOfBounds);

  std::vector<uint8_t> raw(packed);
  if (packed && !file_.ReadAt(raw.data(), packed, dataAt)) return fail(kReadOutOfBounds);

  if (method == 0) {
    out = std::move(raw);
  } else {
    out.assign(unpacked, 0);
    if (!InflateRaw(raw, out)) return fail(kReadCannotExtract);
  }
  uLong sum = crc32(0L, Z_NULL, 0);
  // crc32 takes a uInt length; feed large entries in pieces.
  for (size_t done = 0; done < out.size();) {
    const size_t n = std::min<size_t>(out.size() - done, UINT_MAX);
    sum = crc32(sum, out.data() + done, static_cast<uInt>(n));
    done += n;
  }
  if (static_cast<uint32_t>(sum) != crc) return fail(kReadBadCrc);
  return kReadOk;
}

bool InflateRaw(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (in.size() > UINT_MAX || out.size() > UINT_MAX) return false;
  // zlib refuses a null output pointer even with no space, so an empty
  // entry inflates into a dummy byte.
  Bytef dummy = 0;
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.empty() ? &dummy : out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  const int rc = inflate(&zs, Z_FINISH);
  const bool ok = (rc == Z_STREAM_END || rc == Z_OK) && zs.total_out == out.size();
  inflateEnd(&zs);
  return ok;
}

std::wstring GetFileBaseName(const std::wstring& path) {
  if (path.empty()) return {};
  const size_t slash = path.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos && dot != 0) name.resize(dot);
  return name;
}

}  // namespace quorvel::zip
