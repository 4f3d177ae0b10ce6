// Shared libraries loaded at run time, by absolute path only (never by a
// bare name through a search path), and the folder a module lies in.
#pragma once

#include <memory>
#include <string>

#include "platform/Export.h"

namespace quorvel::platform {

// Folder (without a trailing "/") of the program or shared library that
// holds `address`; empty when unknown.
QV_PLATFORM_API std::string ModuleFolderOf(const void* address);

class QV_PLATFORM_API LoadedModule {
 public:
  // Loads the library at an absolute path; null when the path is relative
  // or the library cannot be loaded.
  static std::unique_ptr<LoadedModule> Load(const std::string& absolutePath);
  ~LoadedModule();  // unloads it
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The address of an exported symbol, null when it has none.
  void* Symbol(const char* name) const;

 private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace quorvel::platform
