#include "app/meeting/meeting_status.hpp"

#include "core/json/writer.hpp"

namespace uvy::app {

namespace {

std::string_view gone_why_text(UploadGone::Why why) {
  return why == UploadGone::Why::CaptureOff ? "capture_off" : "deleted";
}

}  // namespace

captions_msg::SwitchOn::SwitchOn(SwitchOn&& other) noexcept
    : reply(std::move(other.reply)), live_captions(other.live_captions) {}

captions_msg::SwitchOn& captions_msg::SwitchOn::operator=(SwitchOn&& other) noexcept {
  reply = std::move(other.reply);
  live_captions = other.live_captions;
  return *this;
}

void write_meeting_upload_status(std::string& out, const MeetingUploadStatus& status) {
  json::ObjectWriter object(out);
  json::write_u64(object.key("waiting"), status.waiting);
  json::write_bool(object.key("offline"), status.offline);
  std::string& gone = object.key("gone");
  if (status.gone) {
    json::ObjectWriter inner(gone);
    json::write_string(inner.key("meeting_id"), status.gone->meeting_id);
    json::write_string(inner.key("why"), gone_why_text(status.gone->why));
    inner.end();
  } else {
    json::write_null(gone);
  }
  object.end();
}

json::Value meeting_upload_status_to_json(const MeetingUploadStatus& status) {
  json::Value value = json::Value::object();
  value["waiting"] = status.waiting;
  value["offline"] = status.offline;
  if (status.gone) {
    json::Value gone = json::Value::object();
    gone["meeting_id"] = status.gone->meeting_id;
    gone["why"] = gone_why_text(status.gone->why);
    value["gone"] = std::move(gone);
  } else {
    value["gone"] = nullptr;
  }
  return value;
}

}  // namespace uvy::app
