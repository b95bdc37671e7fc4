#pragma once

#include <expected>
#include <string>

namespace uvy::os {

// A shared library loaded when a back end first needs it rather than at start: the sound
// stacks pull in dozens of libraries that most runs never use, and ICU is only needed for text
// outside ASCII. It stays loaded, since its
// threads and callbacks may outlive any one user.
class RuntimeLibrary {
 public:
  // The loader's message when the library cannot be loaded.
  static std::expected<RuntimeLibrary, std::string> open(const std::string& soname);

  // Points `function` at the library's symbol `name`; a missing one is remembered for `done`.
  template <typename F>
  void bind(const char* name, F*& function) {
    function = reinterpret_cast<F*>(lookup(name));
    if (function == nullptr && missing_.empty()) missing_ = name;
  }

  // After the binds: the error naming the first symbol the library lacks, if any.
  std::expected<void, std::string> done() const;

 private:
  RuntimeLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* lookup(const char* name) const;

  void* handle_;
  std::string soname_;
  std::string missing_;
};

}  // namespace uvy::os
