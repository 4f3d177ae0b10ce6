/*
 * Finds the folder of the binary that holds an address, and ties a library's handle to the life of
 * an object.
 */
#include "platform/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace quorvel::platform {

std::string ModuleFolderOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  // The loader may report a relative name or one through links; realpath makes it absolute and
  // resolved.
  if (!::realpath(info.dli_fname, resolved)) return {};
  std::string path(resolved);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return nullptr;
  // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  void* handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle));
}

LoadedModule::~LoadedModule() {
  ::dlclose(handle_);
}

// The address must not be used after this object is destroyed, as that closes the handle.
void* LoadedModule::Symbol(const char* name) const {
  return ::dlsym(handle_, name);
}

}  // namespace quorvel::platform
