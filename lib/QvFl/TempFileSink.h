// Where the klz writer puts its bytes: a file written through a temporary
// file (path forms) or the caller's stream (stream forms).
#pragma once

#include <cstddef>
#include <string>

#include "file/QvFlInterface.h"

namespace qvfl {

using quorvel::file::ByteSink;

// Writes into a new temporary file beside the target and renames it over the
// target on Close. A sink destroyed without a successful Close removes its
// temporary file, so a failed save leaves neither a partial file nor touches
// an existing one, and a retry starts from nothing.
class TempFileSink : public ByteSink {
public:
    TempFileSink() = default;
    ~TempFileSink() override;
    TempFileSink(const TempFileSink&) = delete;
    TempFileSink& operator=(const TempFileSink&) = delete;

    // False when the folder is missing or not writable, or the target is a folder.
    bool Open(const std::string& targetPath);
    bool Write(const void* data, size_t size) override;
    bool Flush() override;
    // Syncs, closes and renames over the target.
    bool Close() override;

private:
    void Discard();

    int fd_ = -1;
    bool failed_ = false;
    std::string target_;
    std::string temp_;
};

}  // namespace qvfl
