#pragma once

#include <filesystem>
#include <system_error>

namespace uvy::runtime {

// Creates `folder` and whatever is missing above it. The folder itself is made 0700: what the
// application keeps there is the user's alone. An existing folder is left as it is.
std::error_code create_private_folder(const std::filesystem::path& folder);

}  // namespace uvy::runtime
