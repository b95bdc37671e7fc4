#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/local_settings.hpp"
#include "app/tracking/pause_rules.hpp"
#include "app/tracking/tracker_handle.hpp"
#include "core/json/reader.hpp"
#include "platform/os/time_zone.hpp"

// The bodies of the front end's tracking commands. They take the tracker's sender out of
// AppState; the waiting ones block the command's delivery thread for at most 5 s.
namespace uvy::app {

using StatusAnswer = std::expected<TrackerStatus, std::string_view>;

// "forMs" and "untilMs" as signed 64-bit integers, "untilTomorrow" as a bool; a missing key or
// null counts as not given. Another type or a fraction is an argument failure for the command
// layer to answer.
json::Result<PauseRequest> read_pause_request(const json::Value& args);

// Pauses until the one end the request names: "invalid_argument" unless exactly one valid end is
// given, "tracker_unavailable" when the tracker is gone or silent.
StatusAnswer tracking_pause(const PauseRequest& request, const TrackerSender& sender,
                            runtime::Sleeper& sleeper, std::int64_t now, os::TimeZone& zone);
StatusAnswer tracking_resume(const TrackerSender& sender, runtime::Sleeper& sleeper);

// The list goes to the tracker exactly as given; a tracker that has ended is ignored.
void keywords_set(const TrackerSender& sender, std::vector<std::string> keywords);

// Cleans the lists, hands them to the tracker and answers them as the rules hold them once the
// tracker has taken them.
std::expected<PrivacyLists, std::string_view> privacy_set(const TrackerSender& sender,
                                                          runtime::Sleeper& sleeper,
                                                          const std::vector<std::string>& excluded,
                                                          const std::vector<std::string>& private_);

// Cleans the places with the place rules and hands them over; never waits.
void places_set(const TrackerSender& sender, const std::vector<WifiPlace>& places, bool on);

}  // namespace uvy::app
