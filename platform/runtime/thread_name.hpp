#pragma once

#include <string>
#include <string_view>

namespace uvy::runtime {

// Names the calling thread for debuggers and `ps`. Linux keeps at most 15 bytes, so longer names
// are cut there (never inside a UTF-8 sequence) instead of failing.
void set_thread_name(std::string_view name);

// The calling thread's OS name; empty when it cannot be read.
std::string thread_name();

}  // namespace uvy::runtime
