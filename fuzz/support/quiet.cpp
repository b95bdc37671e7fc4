// The readers log what they refuse; at thousands of inputs a second that output would drown the
// engine's own, so the harnesses drop every log record.
#include "platform/runtime/log.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  uvy::log::Logger::instance().clear_sinks();
  return 0;
}
