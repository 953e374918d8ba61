// Running out of memory on purpose inside a death test's child process: the
// address space is capped a little above what the child already uses, and
// every block the allocator can still hand out is taken, so that the next
// allocation of the code under test fails as it would on a full machine.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace suite_test {

// AddressSanitizer keeps its own allocator and reports a failed allocation
// itself; the cap cannot be used under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Caps the address space at the current size plus `spare_bytes`.
inline void cap_address_space(long spare_bytes) {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max =
      static_cast<rlim_t>(pages) * 4096 + static_cast<rlim_t>(spare_bytes);
  setrlimit(RLIMIT_AS, &lim);
}

// Touches `bytes` of stack, so that the stack the code under test needs is
// mapped before the cap.
[[gnu::noinline]] inline void grow_stack(std::size_t bytes) {
  volatile char* room = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (std::size_t i = 0; i < bytes; i += 1024) room[i] = 0;
}

// The blocks taken are kept through a volatile pointer, so that the
// compiler cannot drop the allocations as unused.
inline void* volatile kept_block = nullptr;

// Caps the address space and takes every block still to be had, large ones
// first; the blocks are never released (the child process ends).
inline void exhaust_memory() {
  grow_stack(std::size_t{1} << 20);
  cap_address_space(1 << 20);
  for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2)
    for (;;) {
      void* block = std::malloc(size);
      if (block == nullptr) break;
      kept_block = block;
    }
}

}  // namespace suite_test
