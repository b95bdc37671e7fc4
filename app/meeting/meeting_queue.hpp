#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/meeting/meeting_capture.hpp"

namespace uvy::app {

inline constexpr std::string_view kMeetingLogTarget = "uvy_desktop_lib::meeting";

enum class MeetingQueueError : std::uint8_t { SignedOut, Invalid, OutboxUnavailable };

// "signed_out", "invalid", "outbox_unavailable": the command's failure codes.
std::string_view meeting_queue_error_code(MeetingQueueError error);

// The body of the command `meeting_queue`: writes the op for the signed-in account, all or
// nothing, raises the upload wake-up and gives the number of this account's rows left.
std::expected<std::uint64_t, MeetingQueueError> meeting_queue(MeetingCapture& capture,
                                                              const MeetingOp& op);

// The command's answer: {"waiting":n}.
std::string meeting_queue_answer(std::uint64_t waiting);

// Moves the store to a newly signed-in account: drops every other account's rows and records the
// owner. Failures are logged, never returned.
void meeting_store_claim(runtime::Guarded<MeetingStore>& store, std::string_view user_id);

// The meeting part of the account-claim task, after each change of the signed-in account (none:
// nobody signed in): the claim, the owner, SignedIn to the captions thread and an upload wake-up.
void meeting_account_changed(MeetingCapture& capture, const std::optional<std::string>& user_id);

}  // namespace uvy::app
