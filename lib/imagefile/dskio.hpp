// Unit-numbered block file I/O with by-reference entries, the host byte-order
// test, the in-place byte swapper, unsigned 16-bit widening and the library's
// debug switch.
//
//   dskbor_(unit, name, name_length, status)             open for reading
//   dskbow_(unit, name, name_length, expected, status)   create for writing
//   dskbr_(unit, buffer, count, status)                  read count bytes
//   dskbw_(unit, buffer, count, status)                  write count bytes
//   dskbcr_(unit, status) / dskbcw_(unit, status)        close a read / write unit
//   dskbwr_(unit, flag) / dskbww_(unit, flag)            wait (transfers are synchronous)
//
// Units are 1 to 4. Statuses: 0 done, -1 nothing transferred or no file on
// the unit, -2 cannot open or create, a positive byte count for a short
// transfer, and FILE_CLOSE_FAILED (-3) when closing a write unit loses data.
// Names whose first five characters are "stdin" (read) or six are "stdout"
// (write) attach the standard streams. At most 127 name characters are used.
#pragma once

#include <cstdint>

#include "file_io.hpp"

namespace kyp {

inline constexpr int DSK_UNITS = 4;
inline constexpr int DSK_NAME_MAX = 127;

// 0 little-endian host, 1 big-endian host, 2 neither.
int getbo();

// Swaps in place: mode 0 the two bytes of every 2-byte group (even count),
// mode 1 the four bytes of every 4-byte group (count a multiple of 4).
// Returns 1, or -1 (data unchanged) for a wrong count or mode.
int swpbyt(int mode, int count, void* data);

// Fast in-place swaps used by the readers and writers.
void swap_bytes_2(void* data, std::size_t groups);
void swap_bytes_4(void* data, std::size_t groups);
void swap_bytes_8(void* data, std::size_t groups);
// Reverses every `unit`-byte group (1, 2, 4 or 8) of the first `bytes` bytes;
// unit 1 leaves the data as it is.
void swap_bytes(void* data, std::size_t bytes, std::size_t unit);

void filec_setdebug(int flag);
int filec_getdebug();

}  // namespace kyp

extern "C" {
void dskbor_(const int* unit, const char* name, const int* name_length, int* status);
void dskbow_(const int* unit, const char* name, const int* name_length, const int* expected_size,
             int* status);
void dskbr_(const int* unit, void* buffer, const int* count, int* status);
void dskbw_(const int* unit, const void* buffer, const int* count, int* status);
void dskbcr_(const int* unit, int* status);
void dskbcw_(const int* unit, int* status);
void dskbwr_(const int* unit, const int* flag);
void dskbww_(const int* unit, const int* flag);
int jzext_(const std::int16_t* value);
}
