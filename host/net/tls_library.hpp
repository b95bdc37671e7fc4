#pragma once

#include <string>

namespace uvy::host {

// Sets OpenSSL up as curl does (configuration file, built-in engines, the cipher and digest
// tables that certificate checks look names up in), except for its error texts: those cost
// about half a MB of resident memory at start and are loaded once an error is shown. Runs
// before curl's own set-up, which then finds everything done; later calls do nothing.
void init_tls_library();

// `text` with each OpenSSL error that reads "error:0A00010B:lib(20)::reason(267)" (written
// while the texts were not loaded) in its readable form, "error:0A00010B:SSL routines::wrong
// version number". Loads the texts the first time it meets such an error.
std::string readable_tls_errors(std::string text);

}  // namespace uvy::host
