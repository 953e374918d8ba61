#include <cstdio>
#include <cstdlib>

#include "nrutil.hpp"

namespace kyp {

void* kyp_malloc(const char* routine, const char* variable, int size) {
  // A negative size cannot be satisfied; it is reported like any failure.
  void* block = size >= 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
  if (!block && size == 0) block = std::malloc(1);
  if (!block) kyp_allocation_failed(routine, variable, size);
  return block;
}

void kyp_allocation_failed(const char* routine, const char* variable, long long size) {
  std::fprintf(
      stderr, "\n Fatal memory allocation error in routine %s for variable %s of size %lld bytes\n",
      routine, variable, size);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace kyp
