// The readers log what they refuse; at thousands of inputs a second that output would drown the
// engine's own, so the harnesses drop every log record. A harness may also add engine flags of its
// own through uvy_fuzz_flags.
#include "platform/runtime/log.hpp"

extern "C" __attribute__((weak)) void uvy_fuzz_flags(int* argc, char*** argv);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  uvy::log::Logger::instance().clear_sinks();
  if (uvy_fuzz_flags != nullptr) uvy_fuzz_flags(argc, argv);
  return 0;
}
