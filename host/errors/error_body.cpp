#include <fmt/format.h>

#include <array>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "host/errors/ipc_error.hpp"

namespace uvy::host {

namespace {

constexpr std::array<json::Field, 2> kEFields = {
    json::Field{"error", json::FieldRule::Optional},
    json::Field{"message", json::FieldRule::Optional},
};
constexpr json::RecordShape kEShape{"E", kEFields, json::UnknownFields::Ignore};

constexpr std::array<json::Field, 1> kErrorBodyFields = {
    json::Field{"error", json::FieldRule::Optional},
};
constexpr json::RecordShape kErrorBodyShape{"ErrorBody", kErrorBodyFields,
                                            json::UnknownFields::Ignore};

}  // namespace

// Members other than the record's are skipped whatever they hold, so they are read leniently;
// a member of the record's own given twice still makes the body unreadable.
std::optional<E> e_from_json(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::nullopt;
  auto record = json::read_record(*document, document->root, kEShape);
  if (!record) return std::nullopt;
  auto error = record->get<std::optional<std::string>>(0);
  auto message = record->get<std::optional<std::string>>(1);
  if (!error || !message) return std::nullopt;
  return E{std::move(*error), std::move(*message)};
}

std::optional<ErrorBody> error_body_from_json(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::nullopt;
  auto record = json::read_record(*document, document->root, kErrorBodyShape);
  if (!record) return std::nullopt;
  auto error = record->get<std::optional<std::string>>(0);
  if (!error) return std::nullopt;
  return ErrorBody{std::move(*error)};
}

IpcError http_error_from_answer(const ApiAnswer& answer) {
  IpcError out{IpcErrorKind::Http, {}, answer.status, std::nullopt};
  std::optional<std::string> message;
  if (auto body = e_from_json(answer.body)) {
    out.code = std::move(body->error);
    message = std::move(body->message);
  }
  out.message = message ? std::move(*message) : fmt::format("Request failed ({}).", answer.status);
  return out;
}

std::string ipc_error_to_json(const IpcError& error) {
  std::string out;
  json::ObjectWriter object(out);
  json::write_string(object.key("kind"), ipc_error_kind_json_text(error.kind));
  json::write_string(object.key("message"), error.message);
  if (error.status) {
    json::write_u64(object.key("status"), *error.status);
  } else {
    json::write_null(object.key("status"));
  }
  if (error.code) {
    json::write_string(object.key("code"), *error.code);
  } else {
    json::write_null(object.key("code"));
  }
  object.end();
  return out;
}

}  // namespace uvy::host
