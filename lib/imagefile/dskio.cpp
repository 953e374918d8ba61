/*
 * Gives by-reference callers file access through small unit numbers, and reverses byte order in
 * memory. The open entries attach a file to a slot of a shared table, the transfer and close
 * entries look the slot up again, and each reports through its status argument. A unit must be
 * opened before it is read, written or closed. The swappers share one template and touch no shared
 * state; the debug switch is also consulted by other code through filec_getdebug.
 */
#include "dskio.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace kyp {
namespace {

// The block-I/O unit table and the debug switch are process-wide by design:
// the by-reference callers address files by unit number only.
struct UnitTable {
  // Reading and writing have separate slots, so unit 2 can read one file while it writes another.
  std::array<InputFile, DSK_UNITS> in;
  std::array<OutputFile, DSK_UNITS> out;
};

// Built on the first call and destroyed at program exit. A write unit still open then is destroyed
// without being closed, so dskbcw_ is needed to complete a file.
UnitTable& units() {
  static UnitTable table;
  return table;
}

int g_debug = 0;

// Must pass before *unit - 1 is used as an index; a null pointer is refused as well.
bool valid_unit(const int* unit) { return unit && *unit >= 1 && *unit <= DSK_UNITS; }

// The name need not end in a NUL, as its length is given separately. A null name, a null length or
// a negative length gives an empty string.
std::string unit_name(const char* name, const int* length) {
  int n = length ? *length : 0;
  if (n < 0) n = 0;
  if (n > DSK_NAME_MAX) n = DSK_NAME_MAX;
  std::string s(name ? name : "", name ? static_cast<std::size_t>(n) : 0);
  // A NUL inside the given length ends the name.
  auto nul = s.find('\0');
  // Cut before the trimming below, so that blanks in front of the NUL go too: "ab", a blank, a NUL
  // and "xy" end up as "ab".
  if (nul != std::string::npos) s.resize(nul);
  // Trailing blanks (and control characters) of a fixed-length name are not
  // part of it.
  while (!s.empty() && static_cast<signed char>(s.back()) <= 32) s.pop_back();
  return s;
}

}  // namespace

// Looks at which half of a 4-byte 1 holds the 1: the first half on a little-endian host, the
// second on a big-endian one.
int getbo() {
  std::uint32_t one = 1;
  std::uint16_t half[2];
  std::memcpy(half, &one, sizeof one);
  if (half[0] == 1 && half[1] == 0) return 0;
  if (half[0] == 0 && half[1] == 1) return 1;
  return 2;
}

namespace {
// groups counts elements, not bytes. The data is moved with memcpy, so it need not be aligned for
// T.
template <typename T, T (*Swap)(T)>
void swap_groups(void* data, std::size_t groups) {
  auto* p = static_cast<std::uint8_t*>(data);
  std::size_t i = 0;
  if constexpr (sizeof(T) == 2) {
    // 16-bit pixel data: whole blocks of a fixed count go through a local
    // array, a loop the compiler vectorises (several times faster).
    constexpr std::size_t kBlock = 64;
    // i carries over to the loop after it: 150 groups are swapped as two blocks of 64 and then 22
    // single ones.
    for (; i + kBlock <= groups; i += kBlock) {
      T v[kBlock];
      std::memcpy(v, p + sizeof(T) * i, sizeof v);
      for (T& w : v) w = Swap(w);
      std::memcpy(p + sizeof(T) * i, v, sizeof v);
    }
  }
  for (; i < groups; ++i) {
    T v;
    std::memcpy(&v, p + sizeof(T) * i, sizeof(T));
    v = Swap(v);
    std::memcpy(p + sizeof(T) * i, &v, sizeof(T));
  }
}
// Ordinary functions around the compiler builtins, which cannot be passed as template arguments
// themselves.
std::uint16_t bswap16(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t bswap32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t bswap64(std::uint64_t v) { return __builtin_bswap64(v); }
}  // namespace

void swap_bytes_2(void* data, std::size_t groups) {
  swap_groups<std::uint16_t, bswap16>(data, groups);
}
void swap_bytes_4(void* data, std::size_t groups) {
  swap_groups<std::uint32_t, bswap32>(data, groups);
}
void swap_bytes_8(void* data, std::size_t groups) {
  swap_groups<std::uint64_t, bswap64>(data, groups);
}

// Bytes beyond the last whole group stay as they are: 7 bytes with unit 2 swap three pairs and
// leave the seventh. An unlisted unit changes nothing and is not reported.
void swap_bytes(void* data, std::size_t bytes, std::size_t unit) {
  switch (unit) {
    case 2:
      swap_bytes_2(data, bytes / 2);
      break;
    case 4:
      swap_bytes_4(data, bytes / 4);
      break;
    case 8:
      swap_bytes_8(data, bytes / 8);
      break;
    default:
      break;
  }
}

// count is in bytes. A count of 6 works in mode 0 as three pairs but fails in mode 1; a count of 0
// succeeds in either.
int swpbyt(int mode, int count, void* data) {
  if (count < 0) return -1;
  if (mode == 0 && count % 2 == 0) {
    swap_bytes_2(data, static_cast<std::size_t>(count) / 2);
    return 1;
  }
  if (mode == 1 && count % 4 == 0) {
    swap_bytes_4(data, static_cast<std::size_t>(count) / 4);
    return 1;
  }
  return -1;
}

void filec_setdebug(int flag) {
  g_debug = flag;
  if (flag) std::printf("Debugging information for filec turned on\n");
}

int filec_getdebug() { return g_debug; }

}  // namespace kyp

using kyp::unit_name;
using kyp::units;
using kyp::valid_unit;

extern "C" {

void dskbor_(const int* unit, const char* name, const int* name_length, int* status) {
  if (!valid_unit(unit)) {
    *status = -2;
    return;
  }
  // open first closes a file still attached to this unit, even when the new one then cannot be
  // opened.
  auto& in = units().in[*unit - 1];
  *status = in.open(unit_name(name, name_length)) ? 0 : -2;
}

// The expected size is accepted for the sake of the argument list and not used.
void dskbow_(const int* unit, const char* name, const int* name_length, const int* /*expected*/,
             int* status) {
  if (!valid_unit(unit)) {
    *status = -2;
    return;
  }
  auto& out = units().out[*unit - 1];
  *status = out.open(unit_name(name, name_length)) ? 0 : -2;
}

void dskbr_(const int* unit, void* buffer, const int* count, int* status) {
  const bool debug = kyp::g_debug != 0;
  if (!valid_unit(unit) || !units().in[*unit - 1].is_open()) {
    if (debug) std::fprintf(stderr, "!***ERROR in DSKBR, no file open!\n");
    *status = -1;
    return;
  }
  // A negative count is treated as 0, which transfers nothing and gives status 0 on an open unit.
  int n = *count < 0 ? 0 : *count;
  // With 100 bytes asked and 40 left, the status is 40; the next read gets nothing and gives -1.
  int st = units().in[*unit - 1].read(buffer, static_cast<std::size_t>(n));
  if (debug) {
    if (st == 0) {
      std::fprintf(stderr, "!***Successful read in DSKBR  (%d out of %d)\n", n, n);
    } else if (st == -1) {
      std::fprintf(stderr, "!***ERROR in DSKBR, reading error.\n");
    } else {
      std::fprintf(stderr, "!***ERROR in DSKBR, file short! (%d out of %d)\n", st, n);
    }
  }
  *status = st;
}

void dskbw_(const int* unit, const void* buffer, const int* count, int* status) {
  if (!valid_unit(unit) || !units().out[*unit - 1].is_open()) {
    *status = -1;
    return;
  }
  int n = *count < 0 ? 0 : *count;
  *status = units().out[*unit - 1].write(buffer, static_cast<std::size_t>(n));
}

void dskbcr_(const int* unit, int* status) {
  if (!valid_unit(unit) || !units().in[*unit - 1].is_open()) {
    *status = -1;
    return;
  }
  units().in[*unit - 1].close();
  *status = 0;
}

// Unlike dskbcr_, this passes on the result of close, because buffered data can still fail to
// reach the file at that point.
void dskbcw_(const int* unit, int* status) {
  if (!valid_unit(unit) || !units().out[*unit - 1].is_open()) {
    *status = -1;
    return;
  }
  *status = units().out[*unit - 1].close();
}

void dskbwr_(const int* /*unit*/, const int* /*flag*/) {}
void dskbww_(const int* /*unit*/, const int* /*flag*/) {}

int jzext_(const std::int16_t* value) {
  // Without the unsigned step the sign would be extended: -1 has to become 65535.
  return static_cast<int>(static_cast<std::uint16_t>(*value));
}

}  // extern "C"
