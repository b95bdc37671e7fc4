#include "platform/os/audio_input.hpp"

namespace uvy::os {

std::string_view audio_error_kind_name(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::DeviceNotAvailable:
      return "DeviceNotAvailable";
    case AudioErrorKind::PermissionDenied:
      return "PermissionDenied";
    case AudioErrorKind::InvalidArgument:
      return "InvalidArgument";
    case AudioErrorKind::UnsupportedConfig:
      return "UnsupportedConfig";
    case AudioErrorKind::StreamInvalidated:
      return "StreamInvalidated";
    case AudioErrorKind::DeviceChanged:
      return "DeviceChanged";
    case AudioErrorKind::RealtimeDenied:
      return "RealtimeDenied";
    case AudioErrorKind::Xrun:
      return "Xrun";
    case AudioErrorKind::BackendSpecific:
      break;
  }
  return "BackendSpecific";
}

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::F64:
      break;
  }
  return "f64";
}

}  // namespace uvy::os
