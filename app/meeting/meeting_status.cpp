#include "app/meeting/meeting_status.hpp"

#include "core/json/writer.hpp"

namespace uvy::app {

namespace {

std::string_view gone_why_text(UploadGone::Why why) {
  return why == UploadGone::Why::CaptureOff ? "capture_off" : "deleted";
}

std::string_view app_text(MeetingApp app) {
  switch (app) {
    case MeetingApp::Teams:
      return "teams";
    case MeetingApp::Zoom:
      return "zoom";
    case MeetingApp::LiveCaptions:
      return "live_captions";
  }
  return "teams";
}

std::string_view origin_text(MeetingOrigin origin) {
  return origin == MeetingOrigin::App ? "app" : "live_captions";
}

std::string_view gone_text(MeetingGone gone) {
  return gone == MeetingGone::ByYou ? "by_you" : "by_app";
}

std::string_view button_text(CaptionButton button) {
  switch (button) {
    case CaptionButton::Toggle:
      return "toggle";
    case CaptionButton::LanguageMenu:
      return "language_menu";
    case CaptionButton::More:
      return "more";
  }
  return "toggle";
}

template <class T, class F>
json::Value text_or_null(const std::optional<T>& value, F text) {
  if (!value) return nullptr;
  return text(*value);
}

}  // namespace

json::Value meeting_status_to_json(const MeetingStatus& status) {
  json::Value value = json::Value::object();
  value["call"] = status.call;
  value["in_call"] = status.in_call;
  value["app"] = text_or_null(status.app, app_text);
  value["title"] = status.title ? json::Value(*status.title) : json::Value(nullptr);
  value["captions"] = status.captions;
  value["origin"] = text_or_null(status.origin, origin_text);
  value["gone"] = text_or_null(status.gone, gone_text);
  value["ignored"] = status.ignored;
  value["offer"] = status.offer;
  value["live_captions_open"] = status.live_captions_open;
  return value;
}

json::Value switch_on_result_to_json(const SwitchOnResult& result) {
  json::Value pressed = json::Value::array();
  for (const CaptionButton button : result.pressed) pressed.push_back(button_text(button));
  json::Value value = json::Value::object();
  value["pressed"] = std::move(pressed);
  value["live_captions_started"] = result.live_captions_started;
  return value;
}

json::Value meeting_state_answer_to_json(const MeetingWatch& watch,
                                         const std::optional<MeetingStatus>& status,
                                         const MeetingUploadStatus& upload) {
  json::Value value = json::Value::object();
  value["watch"] = meeting_watch_to_json(watch);
  value["status"] = status ? meeting_status_to_json(*status) : json::Value(nullptr);
  value["upload"] = meeting_upload_status_to_json(upload);
  return value;
}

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
