// Rounding and small numeric helpers used by every drawing routine, the
// byte-order helpers of the image readers and the quarter turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace viewer {

// Nearest integer, halves away from zero.
int irint(double x);
// The same rounding, as a real (not the C library's round-half-even rint).
double rint(double x);

// Exchanges the two bytes of each 16-bit unit (count / 2 units).
void swapbytes(void* buffer, std::size_t byte_count);
// Reverses the four bytes of each 32-bit unit (count / 4 units).
void swabw(void* buffer, std::size_t byte_count);
// Exchanges the two 16-bit halves of a word.
void swaw(std::uint32_t* word);

// Quarter turns of a row-major image of `height` rows of `width` elements,
// in place: angle -90 turns anticlockwise, any other value clockwise.
// Return false (image untouched) when the temporary array cannot be had.
bool rotate2(std::uint16_t* data, int width, int height, int angle);

// Converts `count` stored Fuji 10-bit logarithmic values through the table
// 10^(v / 256) rounded (values from 1023 up take entry 1023); `in` and `out`
// may share memory (processed from the last value to the first).
void logfuji(const std::uint16_t* in, std::int32_t* out, std::size_t count);

}  // namespace viewer
