// MAR image-plate header conversion and 4-byte float format conversion.
//
//   cvt_ftof(src, src_format, dst, dst_format, reserved)  -> 0
//       formats: CVT_VAX (1), CVT_IEEE_LE (5), CVT_IEEE_BE (8), CVT_IBM (11);
//   get_cvt_args(p_r, centre_x, lambda, phi_end, &src_format, &dst_format)
//       the first conversion that makes the four header reals plausible
//       (both 0 when they already are, or when none does);
//   convert_marheader(src, dst)   fixes the integer byte order and the float
//       format of a 2400-byte MAR header record (src and dst may be the same);
//   swaw(&word)                   exchanges the 16-bit halves of a word.
#pragma once

#include <cstdint>

namespace kyp {

inline constexpr int CVT_VAX = 1;
inline constexpr int CVT_IEEE_LE = 5;
inline constexpr int CVT_IEEE_BE = 8;
inline constexpr int CVT_IBM = 11;

int cvt_ftof(const void* src, int src_format, void* dst, int dst_format, int reserved);
void get_cvt_args(float p_r, float centre_x, float lambda, float phi_end, int* src_format,
                  int* dst_format);
// True when the four values pass the plausibility test (after rounding
// each to six decimals).
bool mar_reals_plausible(float p_r, float centre_x, float lambda, float phi_end);
void convert_marheader(const void* src, void* dst);
std::uint32_t swaw(std::uint32_t* word);

}  // namespace kyp
