// Edge coverage for libFuzzer from GCC's -fsanitize-coverage=trace-pc: each
// instrumented edge bumps a counter chosen by hashing the previous and the
// current call site, in a table handed to libFuzzer as 8-bit counters.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* beg, const uintptr_t* end);

namespace {

constexpr size_t kSlots = 1 << 16;
uint8_t counters[kSlots];
uintptr_t pcs[2 * kSlots];  // (pc, flags) pairs: one made-up pc per slot
thread_local uintptr_t previous;

struct Register {
  Register() {
    for (size_t i = 0; i < kSlots; ++i) pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
    __sanitizer_cov_pcs_init(pcs, pcs + 2 * kSlots);
  }
} registered;

}  // namespace

extern "C" void __wrap___sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ previous) & (kSlots - 1)]++;
  previous = pc >> 1;
}
