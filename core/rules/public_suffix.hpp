#pragma once

#include <cstddef>
#include <string_view>

namespace uvy::rules {

struct PublicSuffix {
  std::size_t length = 0;  // bytes at the end of the host
  bool from_rule = false;  // false when only the list's implicit "*" rule applies
};

// Public suffix of a lower-case ASCII host without a trailing dot, from the system's copy of the
// Public Suffix List (loaded on first use).
PublicSuffix public_suffix(std::string_view host);

// True when a rule of the list gives the host's suffix and at least one label stands before it.
bool has_registrable_name(std::string_view host);

}  // namespace uvy::rules
