// Coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc: every basic block calls
// __sanitizer_cov_trace_pc, which counts the edge from the previous block into 8-bit counters
// the engine reads as one inline-counter module.
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 18;

alignas(64) std::uint8_t counters[kCounters];

// The engine wants one (pc, flags) pair per counter; the index stands in for an address.
struct PcEntry {
  std::uintptr_t pc;
  std::uintptr_t flags;
};
PcEntry pc_table[kCounters];

__thread std::uintptr_t previous_block = 0;

}  // namespace

extern "C" {

void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

__attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  const auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // The shift keeps A->B and B->A apart.
  ++counters[(block ^ previous_block) % kCounters];
  previous_block = block >> 1;
}

// g++ also reports floating-point comparisons, which the engine has no handler for.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"

namespace {

__attribute__((constructor)) void register_counters() {
  for (std::size_t i = 0; i < kCounters; ++i) pc_table[i] = {i + 1, 0};
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
  __sanitizer_cov_pcs_init(reinterpret_cast<const std::uintptr_t*>(pc_table),
                           reinterpret_cast<const std::uintptr_t*>(pc_table + kCounters));
}

}  // namespace
