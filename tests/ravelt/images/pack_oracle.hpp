// A second, independent implementation of the packed-image codec (the one the
// CCP4 library ships), wrapped in C so that tests can compare it with ours.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes a 16-bit or 32-bit image in version 1 or 2 (the library appends to
// an existing file).
void oracle_pack_words(const int16_t* img, int x, int y, int version, const char* name);
void oracle_pack_longs(const int32_t* img, int x, int y, int version, const char* name);
// Reads a packed file of either version; img must hold x * y values.
void oracle_read_words(int16_t* img, const char* name);
void oracle_read_longs(int32_t* img, const char* name);
void oracle_image_size(const char* name, int* x, int* y);

#ifdef __cplusplus
}
#endif
