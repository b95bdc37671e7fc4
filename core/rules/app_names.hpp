#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace uvy::rules {

// Longest app key, in UTF-16 code units.
inline constexpr std::size_t kAppKeyMaxUnits = 200;

// Call and meeting applications, as normalised names. "zoom.us" is the Zoom client's macOS name.
inline constexpr std::array<std::string_view, 19> kMeetingApps{
    "zoom",
    "lync",
    "teams",
    "slack",
    "webex",
    "skype",
    "signal",
    "zoom.us",
    "discord",
    "ms-teams",
    "facetime",
    "whatsapp",
    "telegram",
    "whatsapp.root",
    "microsoft teams",
    "ciscocollabhost",
    "cisco webex meetings",
    "microsoft teams classic",
    "microsoft teams (work or school)",
};

inline constexpr std::array<std::string_view, 23> kBrowserApps{
    "arc",
    "zen",
    "brave",
    "opera",
    "orion",
    "chrome",
    "msedge",
    "safari",
    "firefox",
    "vivaldi",
    "chromium",
    "waterfox",
    "librewolf",
    "duckduckgo",
    "zen browser",
    "brave browser",
    "google chrome",
    "microsoft edge",
    "firefox nightly",
    "google chrome beta",
    "google chrome canary",
    "firefox developer edition",
    "safari technology preview",
};

// Web hosts of meeting services; any subdomain counts too.
inline constexpr std::array<std::string_view, 9> kMeetingSites{
    "meet.google.com",      // Google Meet
    "teams.microsoft.com",  // Microsoft Teams, work and school
    "teams.live.com",       // Microsoft Teams, personal accounts
    "zoom.us",
    "webex.com",
    "whereby.com",
    "discord.com",
    "app.slack.com",     // Slack in the browser
    "web.whatsapp.com",  // WhatsApp Web
};

// Trimmed, lower-cased, without one trailing ".exe" and then without one leading "www.".
std::string normalize_app_name(std::string_view name);

// The normalised name cut to at most kAppKeyMaxUnits UTF-16 code units, between characters.
std::string app_key_from_name(std::string_view name);

bool is_meeting_app(std::string_view name);
bool is_browser_app(std::string_view name);

// True when `host` is `domain` itself or one of its subdomains.
bool host_within(std::string_view host, std::string_view domain);

// `host` is already normalised.
bool is_meeting_site(std::string_view host);

}  // namespace uvy::rules
