// The MAR image-plate header record conversion (convert_marheader: integer
// byte order and float format of a 2400-byte record, as header_query reads
// it from standard input) and the float format conversions behind it.
#include <cstring>
#include <vector>

#include "input_helpers.hpp"
#include "lib/imagefile/mar_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kRecord = 2400;
  std::vector<std::uint8_t> src(kRecord, 0), dst(kRecord, 0);
  std::memcpy(src.data(), data, size < kRecord ? size : kRecord);
  kyp::convert_marheader(src.data(), dst.data());
  kyp::convert_marheader(src.data(), src.data());  // in place, as callers may
  if (size >= 16) {
    float v[4];
    std::memcpy(v, data, sizeof v);
    int from = 0, to = 0;
    kyp::get_cvt_args(v[0], v[1], v[2], v[3], &from, &to);
    for (int f : {kyp::CVT_VAX, kyp::CVT_IEEE_LE, kyp::CVT_IEEE_BE, kyp::CVT_IBM}) {
      for (int t : {kyp::CVT_VAX, kyp::CVT_IEEE_LE, kyp::CVT_IEEE_BE, kyp::CVT_IBM}) {
        float out = 0;
        kyp::cvt_ftof(data, f, &out, t, 0);
      }
    }
  }
  return 0;
}
