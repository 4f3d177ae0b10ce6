// Reader for the page archives (zip files, extension "appres").
//
// One reader opens one archive once, keeps the file open and its central
// directory in memory, and extracts entries on demand. Entries are stored or
// deflated; every extracted entry is checked against its CRC-32.
//
// A reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace quorvel::zip {

// Results of ZipLoader::Open.
enum : int32_t {
  kOpenOk = 0,
  kOpenCannotRead = -1,      // the file cannot be opened for reading
  kOpenNoEndRecord = -2,     // no end-of-central-directory record found
  kOpenBadEndRecord = -3,    // an end record was seen but it (or its directory) does not fit the file
  kOpenShortDirectory = -4,  // the central directory ends before the declared number of entries
  kOpenBadHeader = -5,  // a directory header is too short, has a wrong signature or runs past the directory
};

// Results of ZipLoader::Read and ZipLoader::ReadEntry.
enum : int32_t {
  kReadOk = 0,
  kReadCannotExtract = -1,  // unknown method, stored sizes differ, inflation failed
  kReadBadCrc = -2,         // CRC-32 of the extracted data differs from the directory's
  kReadOutOfBounds =
      -3,              // the entry's header or data runs past the end of the file, or the reader is not open
  kReadNotFound = -4,  // ReadEntry only: no entry of that name
};

class ZipLoader {
 public:
  // Entry name -> start of that entry's central directory header inside the
  // directory bytes held by this reader. Names are the raw name bytes with
  // every backslash turned into "/"; lookups are exact and case-sensitive.
  using EntryTable = std::map<std::string, const uint8_t*>;

  ZipLoader() = default;
  virtual ~ZipLoader();
  ZipLoader(const ZipLoader&) = delete;
  ZipLoader& operator=(const ZipLoader&) = delete;

  // Opens the archive (a UTF-8 path given as wide text). Answers 0 and does
  // nothing when the reader is open already. A failed Open leaves the reader
  // unusable.
  int32_t Open(const std::wstring& path);
  // Same, from a narrow (UTF-8) path.
  int32_t OpenUtf8(const std::string& path);

  bool IsOpen() const { return open_; }
  // The archive's path once Open succeeded, else empty.
  std::wstring Path() const;
  const std::string& PathUtf8() const { return path_; }
  const EntryTable& Entries() const { return entries_; }

  // The header of entry `name`, or nullptr.
  const uint8_t* Find(const std::string& name) const;

  // Extracts an entry of Entries() into `out` (exactly the uncompressed
  // data). A directory entry (name ending in "/") answers 0 and leaves `out`
  // untouched. On failure `out` is emptied.
  int32_t Read(const uint8_t* entry, std::vector<uint8_t>& out);
  // Find + Read; kReadNotFound when there is no such entry.
  int32_t ReadEntry(const std::string& name, std::vector<uint8_t>& out);

 private:
  // Reads and walks the directory that the end record at file offset
  // `recordAt` describes.
  int32_t LoadDirectory(const uint8_t* record, uint64_t recordAt);

  std::string path_;  // UTF-8
  quorvel::platform::ReadOnlyFile file_;
  std::vector<uint8_t> directory_;
  EntryTable entries_;
  uint64_t fileSize_ = 0;
  bool open_ = false;
};

// Inflates raw deflate data (no zlib or gzip header) into `out`, which is
// already sized to the expected uncompressed size. True only when the stream
// ends and fills `out` exactly.
bool InflateRaw(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

// File name of `path` without its folder and its last extension ("/"
// separators); empty for an empty path.
std::wstring GetFileBaseName(const std::wstring& path);

}  // namespace quorvel::zip
