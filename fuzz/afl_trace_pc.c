/* Edge coverage for AFL++ from GCC's -fsanitize-coverage=trace-pc: each call site
   hashes its return address with the previous one into AFL++'s shared map, as
   AFL's own instrumentation does. Used when AFL++'s GCC plugin cannot load into
   the installed compiler. */
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

static __thread uintptr_t previous_location;

void __sanitizer_cov_trace_pc(void) {
    uintptr_t location = (uintptr_t)__builtin_return_address(0);
    location = (location >> 4) ^ (location << 8);
    __afl_area_ptr[(location ^ previous_location) & 0xFFFF]++;
    previous_location = location >> 1;
}
