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
// 1 for x >= 0, else -1.
int fsign(double x);
// Sine and cosine computed in single precision, stored widened.
void sincos(double angle, double* s, double* c);

// Exchanges the two bytes of each 16-bit unit (count / 2 units).
void swapbytes(void* buffer, std::size_t byte_count);
// Reverses the four bytes of each 32-bit unit (count / 4 units).
void swabw(void* buffer, std::size_t byte_count);
// Exchanges the two 16-bit halves of a word.
void swaw(std::uint32_t* word);
// Reverses the bit order inside each byte.
void swapbits(void* buffer, std::size_t byte_count);

// Quarter turns of a row-major image of `height` rows of `width` elements,
// in place: angle -90 turns anticlockwise, any other value clockwise.
// Return false (image untouched) when the temporary array cannot be had.
bool rotate2(std::uint16_t* data, int width, int height, int angle);
bool rotate4(std::int32_t* data, int width, int height, int angle);

// The Fuji 10-bit logarithmic table: entry v = 10^(v / 256) rounded.
int fuji_table(int v);
// Converts `count` stored Fuji values; `in` and `out` may share memory
// (processed from the last value to the first).
void logfuji(const std::uint16_t* in, std::int32_t* out, std::size_t count);

}  // namespace viewer
