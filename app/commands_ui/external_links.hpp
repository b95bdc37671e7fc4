#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "host/errors/ipc_error.hpp"
#include "platform/shell/app.hpp"

// Pages the application opens in the user's browser: only the service's own and its partners'.
namespace uvy::app {

// The partner AI company's domain; its subdomains count too.
inline constexpr std::string_view kPartnerDomain = "openai.com";
// The two AI assistants whose connector-settings pages may be opened, and those pages' paths.
inline constexpr std::string_view kAnthropicAssistantHost = "claude.ai";
inline constexpr std::string_view kAnthropicConnectorsPath = "/customize/connectors";
inline constexpr std::string_view kOpenAiAssistantHost = "chatgpt.com";
inline constexpr std::string_view kOpenAiConnectorsPath = "/plugins";
// Google's account-management and sign-in hosts.
inline constexpr std::string_view kGoogleAccountHost = "myaccount.google.com";
inline constexpr std::string_view kGoogleSignInHost = "accounts.google.com";

inline constexpr std::string_view kExternalRefused =
    "UVY opens only its own and its partners' pages.";
inline constexpr std::string_view kBrowserUnavailable = "The browser couldn't be opened.";

// The host equals the partner domain or ends with "." and the partner domain.
bool is_partner_domain(std::string_view host);

// The host of an absolute address with an authority, lower-cased; empty for anything else.
std::string url_host(std::string_view url);

// The URL as it goes to the browser (parsed and normalised: lower-case scheme and host, no empty
// user part, no default port, "/" for an empty path), or the refusal when it is not an https page
// of the service's host or of the allow-list.
std::expected<std::string, host::IpcError> external_url_allowed(std::string_view url,
                                                                std::string_view service_host);

// The command's body: checks the URL against the service's base address and hands it to the
// shell's URL opener.
std::expected<void, host::IpcError> open_external(const shell::AppHandle& app,
                                                  std::string_view base_url, std::string_view url);

}  // namespace uvy::app
