#include "platform/os/runtime_library.hpp"

#include <dlfcn.h>

namespace uvy::os {

std::expected<RuntimeLibrary, std::string> RuntimeLibrary::open(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(why != nullptr ? std::string(why) : soname + ": cannot be loaded");
  }
  return RuntimeLibrary(handle, soname);
}

void* RuntimeLibrary::lookup(const char* name) const { return dlsym(handle_, name); }

std::expected<void, std::string> RuntimeLibrary::done() const {
  if (!missing_.empty()) return std::unexpected(soname_ + ": no symbol " + missing_);
  return {};
}

}  // namespace uvy::os
