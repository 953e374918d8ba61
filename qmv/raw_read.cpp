// Raw image readers (headerless records in any of the eight orientations,
// bytes, 16-bit words or logarithmic bytes), the MAR image-plate layout with
// overflow records, the window size of an image view and the axis-order
// text parser. The readers are written over a byte source so that a file
// descriptor and a buffer in memory (tests, fuzzing) share them.
#include "raw_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qmv {

namespace {

// Decodes image pixels from a positioned byte source into an array owned by the caller; the
// descriptor entries wrap their descriptor in such a source and forward to the same code. For
// headerless images, read_records fetches one file record at a time and a store step spreads it
// over the destination, using the start and stride from placement. The plate reader takes its size
// from the file header, stores the rows in file order and then patches the pixels listed as
// overflows. Readers return 0 on success, the 1-based number of a record that came up short, or a
// negative code for other failures.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  // pread takes an explicit offset and leaves the descriptor's own position alone, so reads need
  // no seek. The loop gathers partial reads until n bytes are in.
  long read_at(long offset, void* dest, long n) override {
    long done = 0;
    auto* p = static_cast<char*>(dest);
    while (done < n) {
      ssize_t k = pread(fd_, p + done, static_cast<size_t>(n - done), offset + done);
      if (k < 0 && errno == EINTR) continue;
      // End of file and a real error both end the loop; callers notice either by comparing the
      // returned count with n.
      if (k <= 0) break;
      done += k;
    }
    return done;
  }

 private:
  // Borrowed: there is no destructor here, so closing stays with whoever opened the descriptor.
  int fd_;
};

// Progress bar of a reader (handle > 0), deleted when the reader ends.
struct Bar {
  int handle = 0;
  // With no bar requested or the display not opened, handle becomes 0, which turns set and the
  // destructor into no-ops.
  Bar(int h, int x, int y, int full) : handle(h) {
    if (handle > 0 && display().opened)
      qmv_progress_bar(handle, x, y, "Read progress", 0, 120, full, 2, 5);
    else
      handle = 0;
  }
  void set(int v) const {
    if (handle) qmv_progress_bar_value(handle, v);
  }
  ~Bar() {
    if (handle) qmv_delete_view_object(handle);
  }
};

// First index and step of record i by orientation (records of `len`).
void placement(int k, int R, int C, int i, long& first, long& step) {
  // For R=2, C=3 the destination indices run 0..5. Orientation 4, record 0 starts at 5 with step
  // -1 and fills 5, 4, 3; orientation 7, record 0 starts at 3 with step -3 and fills 3, 0. The
  // casts to long come before the products so that large images do not overflow int.
  switch (k) {
    default:
    case 1: first = static_cast<long>(i) * C; step = 1; break;
    case 2: first = static_cast<long>(i + 1) * C - 1; step = -1; break;
    case 3: first = static_cast<long>(R - 1 - i) * C; step = 1; break;
    case 4: first = static_cast<long>(R - i) * C - 1; step = -1; break;
    case 5: first = i; step = C; break;
    case 6: first = C - 1 - i; step = C; break;
    case 7: first = i + static_cast<long>(R - 1) * C; step = -C; break;
    case 8: first = static_cast<long>(R) * C - 1 - i; step = -C; break;
  }
}

std::uint32_t swap32(std::uint32_t v) {
  // Reverses the four bytes: 0xB0040000 becomes 0x000004B0, which is 1200.
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }

// Reads R x C values of `bytes_per_value` bytes in the orientation's record
// order and hands each record to `store(i, record)`.
template <typename Store>
int read_records(ByteSource& src, int orientation, int R, int C, int bytes_per_value, int bar, int bx, int by,
                 Store store) {
  // The corrected orientation, not the caller's, is handed to store, so record count, record
  // length and placement agree. Orientations 1 to 4 hold R records of C values, 5 to 8 hold C
  // records of R values.
  int k = (orientation >= 1 && orientation <= 8) ? orientation : 1;
  int records = k <= 4 ? R : C, len = k <= 4 ? C : R;
  // An empty image succeeds without reading, and before a progress bar is made.
  if (R < 1 || C < 1) return 0;
  Bar progress(bar, bx, by, records);
  std::vector<std::uint8_t> buf;
  if (!qmv_allocated([&] { buf.resize(static_cast<size_t>(len) * static_cast<size_t>(bytes_per_value)); })) return -1;
  long pos = 0;
  for (int i = 0; i < records; ++i) {
    long n = static_cast<long>(buf.size());
    // Records stored before a short one stay in the destination; the result i + 1 tells how far
    // the read came.
    if (src.read_at(pos, buf.data(), n) != n) return i + 1;
    pos += n;
    store(k, i, buf.data(), len);
    progress.set(i + 1);
  }
  return 0;
}

bool fits(long capacity, int R, int C) {
  // The product is formed in long long because two large int sizes could overflow before the
  // comparison.
  return R >= 0 && C >= 0 && static_cast<long long>(R) * C <= capacity;
}

}  // namespace

int qmv_raw8_read_source(ByteSource& src, int orientation, int R, int C, int bar, int bx, int by,
                         std::uint8_t* dest, long capacity) {
  // This check is what keeps every index from placement inside dest, so it has to come before any
  // store.
  if (!fits(capacity, R, C)) return -4;
  return read_records(src, orientation, R, C, 1, bar, bx, by, [&](int k, int i, const std::uint8_t* rec, int len) {
    long first, step;
    placement(k, R, C, i, first, step);
    for (int j = 0; j < len; ++j) dest[first + j * step] = rec[j];
  });
}

int qmv_raw16_read_source(ByteSource& src, int orientation, int R, int C, int bar, int bx, int by,
                          std::uint16_t* dest, long capacity, int& minimum, int& maximum) {
  // Start values for the running comparison. They are also what the caller gets back if no pixel
  // is read, as with a refused size or an empty image.
  minimum = 1000000;
  maximum = 0;
  if (!fits(capacity, R, C)) return -4;
  // The sign of the orientation asks for byte swapping and its magnitude gives the layout: -3
  // reads layout 3 with the two bytes of each word exchanged.
  bool swap = orientation < 0;
  int k = std::abs(orientation);
  return read_records(src, k, R, C, 2, bar, bx, by, [&](int kk, int i, const std::uint8_t* rec, int len) {
    long first, step;
    placement(kk, R, C, i, first, step);
    for (int j = 0; j < len; ++j) {
      std::uint16_t w;
      // The record is a byte buffer, so each word is copied out instead of being read through a
      // cast pointer. The extremes below are taken after the swap.
      std::memcpy(&w, rec + 2 * j, 2);
      if (swap) w = swap16(w);
      dest[first + j * step] = w;
      minimum = std::min<int>(minimum, w);
      maximum = std::max<int>(maximum, w);
    }
  });
}

// Expands each logarithmic byte to a 16-bit value through a table built once per call, so pow runs
// 256 times and not once per pixel.
int qmv_rawlog_read_source(ByteSource& src, int orientation, int R, int C, int bar, int bx, int by,
                           std::uint16_t* dest, long capacity) {
  if (!fits(capacity, R, C)) return -4;
  std::uint16_t table[256];
  // Rounds 10^(4b/255) - 1 to the nearest integer: byte 0 gives 0, byte 51 gives 10^0.8 - 1 =
  // 5.31, stored as 5, and byte 255 gives 9999.
  for (int b = 0; b < 256; ++b)
    table[b] = static_cast<std::uint16_t>(std::floor(std::pow(10.0, 4.0 * b / 255.0) - 1 + 0.5));
  return read_records(src, orientation, R, C, 1, bar, bx, by, [&](int k, int i, const std::uint8_t* rec, int len) {
    long first, step;
    placement(k, R, C, i, first, step);
    for (int j = 0; j < len; ++j) dest[first + j * step] = table[rec[j]];
  });
}

namespace {
// Returns -2 for a short header, -4 for a size that is refused, -1 without memory for a row, r + 1
// for a short pixel row and -3 for a short overflow record. T selects 32-bit storage or the
// compressed 16-bit form.
template <typename T>
int plate_read(ByteSource& src, int bar, int bx, int by, T* dest, long capacity, int& rows, int& row_length,
               int& rows2, int& row_length2, int& minimum, int& maximum) {
  minimum = 1000000;
  maximum = 0;
  std::uint32_t h[6];
  if (src.read_at(0, h, 24) != 24) return -2;
  // The first word doubles as the byte-order test: unless it reads as 1200 or 2000, the header,
  // pixels and overflow records are all taken as byte-swapped.
  bool reversed = !(h[0] == 1200 || h[0] == 2000);
  if (reversed)
    for (auto& w : h) w = swap32(w);
  // Set before the limits are tested, so a caller that gets -4 can still see the size the header
  // asked for.
  rows = rows2 = static_cast<int>(h[0]);
  row_length = row_length2 = static_cast<int>(h[1]);
  // The destination's capacity bounds what the header may ask for; the
  // counts are checked first so that their product cannot overflow.
  if (h[0] > 100000 || h[1] > 100000) return -4;
  const long long total = static_cast<long long>(h[0]) * h[1];
  if (total > capacity) return -4;
  int nrows = static_cast<int>(h[0]), len = static_cast<int>(h[1]);
  Bar progress(bar, bx, by, nrows);
  // In the 16-bit form 32767 stays as it is, 32768 becomes -4096 and 65535 becomes -8191; from
  // 262144 upwards the result stays at -32768.
  auto store = [&](long index, long long v) {
    if constexpr (sizeof(T) == 2) {
      // Values of 32768 and more as minus an eighth of themselves,
      // saturating at -32768.
      if (v < 32768)
        dest[index] = static_cast<T>(v);
      else
        dest[index] = static_cast<T>(std::max<long long>(-(v / 8), -32768));
    } else {
      dest[index] = static_cast<T>(v);
    }
  };
  std::vector<std::uint16_t> row;
  if (!qmv_allocated([&] { row.resize(static_cast<size_t>(len)); })) return -1;
  // The header takes up the space of one full pixel row, so the pixels start at 2 * len bytes and
  // not directly after the 24 bytes read above.
  long pos = 2L * len;
  for (int r = 0; r < nrows; ++r) {
    long n = 2L * len;
    if (src.read_at(pos, row.data(), n) != n) return r + 1;
    pos += n;
    for (int c = 0; c < len; ++c) {
      std::uint16_t w = reversed ? swap16(row[static_cast<size_t>(c)]) : row[static_cast<size_t>(c)];
      store(static_cast<long>(r) * len + c, w);
      // Extremes are kept from the raw pixel value, not from the compressed form that the 16-bit
      // store may write.
      minimum = std::min<int>(minimum, w);
      maximum = std::max<int>(maximum, w);
    }
    progress.set(r + 1);
  }
  // The overflow list follows the header row and all pixel rows. For 1200 x 1200 it starts at 2 *
  // 1200 * 1201 = 2882400.
  pos = 2L * len * (nrows + 1);
  long overflows = static_cast<long>(h[4]);
  for (long i = 0; i < overflows; ++i) {
    std::uint32_t rec[2];
    if (src.read_at(pos, rec, 8) != 8) return -3;
    pos += 8;
    if (reversed) {
      rec[0] = swap32(rec[0]);
      rec[1] = swap32(rec[1]);
    }
    // Overflow positions count from 1 in file order. Zero or a position past the last pixel is
    // skipped, which keeps the store inside dest.
    if (rec[0] >= 1 && rec[0] <= total) {
      std::int32_t v = static_cast<std::int32_t>(rec[1]);
      store(static_cast<long>(rec[0]) - 1, v);
      // A replacement value can raise the maximum; the minimum stays as the pixel rows left it.
      maximum = std::max(maximum, v);
    }
  }
  return 0;
}
}  // namespace

int qmv_plate_read32_source(ByteSource& src, int bar, int bx, int by, std::int32_t* dest, long capacity, int& rows,
                            int& row_length, int& rows2, int& row_length2, int& minimum, int& maximum) {
  return plate_read(src, bar, bx, by, dest, capacity, rows, row_length, rows2, row_length2, minimum, maximum);
}

int qmv_plate_read16_source(ByteSource& src, int bar, int bx, int by, std::int16_t* dest, long capacity, int& rows,
                            int& row_length, int& rows2, int& row_length2, int& minimum, int& maximum) {
  return plate_read(src, bar, bx, by, dest, capacity, rows, row_length, rows2, row_length2, minimum, maximum);
}

// --- descriptor forms -----------------------------------------------------------------------

namespace {
int open_path(const char* path, int length, int& fd) {
  // Length 0 means a terminated string; otherwise exactly that many characters are taken. A
  // negative length is raised to 0 so that it cannot turn into a huge size_t.
  std::string p = length == 0 ? std::string(path) : std::string(path, static_cast<size_t>(std::max(0, length)));
  fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? 1 : 0;
}
}  // namespace

int qmv_raw8_open(const char* path, int length, int& fd) { return open_path(path, length, fd); }
int qmv_raw16_open(const char* path, int length, int& fd) { return open_path(path, length, fd); }
int qmv_raw8_close(int fd) { return close(fd) != 0 ? 1 : 0; }
int qmv_raw16_close(int fd) { return close(fd) != 0 ? 1 : 0; }

int qmv_raw8_read(int fd, int orientation, int R, int C, int bar, int bx, int by, std::uint8_t* dest, long capacity) {
  FdSource s(fd);
  return qmv_raw8_read_source(s, orientation, R, C, bar, bx, by, dest, capacity);
}

int qmv_raw16_read(int fd, int orientation, int R, int C, int bar, int bx, int by, std::uint16_t* dest,
                   long capacity, int& minimum, int& maximum) {
  FdSource s(fd);
  return qmv_raw16_read_source(s, orientation, R, C, bar, bx, by, dest, capacity, minimum, maximum);
}

int qmv_rawlog_read(int fd, int orientation, int R, int C, int bar, int bx, int by, std::uint16_t* dest,
                    long capacity) {
  FdSource s(fd);
  return qmv_rawlog_read_source(s, orientation, R, C, bar, bx, by, dest, capacity);
}

int qmv_plate_read32(int fd, int bar, int bx, int by, std::int32_t* dest, long capacity, int& rows, int& row_length,
                     int& rows2, int& row_length2, int& minimum, int& maximum) {
  FdSource s(fd);
  return qmv_plate_read32_source(s, bar, bx, by, dest, capacity, rows, row_length, rows2, row_length2, minimum, maximum);
}

int qmv_plate_read16(int fd, int bar, int bx, int by, std::int16_t* dest, long capacity, int& rows, int& row_length,
                     int& rows2, int& row_length2, int& minimum, int& maximum) {
  FdSource s(fd);
  return qmv_plate_read16_source(s, bar, bx, by, dest, capacity, rows, row_length, rows2, row_length2, minimum, maximum);
}

long MemorySource::read_at(long offset, void* dest, long n) {
  // Nothing to copy (a plate row of length 0 passes an empty buffer).
  if (n <= 0 || offset < 0 || static_cast<size_t>(offset) >= size_) return 0;
  // A request running past the end is shortened to what remains, the same short-count behaviour as
  // FdSource at end of file.
  long k = std::min<long>(n, static_cast<long>(size_ - static_cast<size_t>(offset)));
  std::memcpy(dest, data_ + offset, static_cast<size_t>(k));
  return k;
}

// --- layout routines ---------------------------------------------------------------------------

void qmv_image_window_size(int extent1, int extent2, int, int view, int binning, int& width, int& height) {
  if (view < 1 || view > 8) view = 1;
  binning = std::abs(binning);
  if (binning < 1) binning = 1;  // a binning of 0 counts as 1
  // Integer division drops an incomplete last bin: 1000 pixels at binning 3 give 333.
  int a = (extent1 / binning * binning) / binning, b = (extent2 / binning * binning) / binning;
  // Views 5 to 8 exchange the two axes. Extents 2000 and 1500 at binning 2 and view 5 give a =
  // 1000, b = 750, then a window 762 wide and 1106 high.
  int sw = view <= 4 ? a : b, sh = view <= 4 ? b : a;
  width = std::max(sw + 12, 533);
  height = sh + 106;
}

// Results are 0 for success, 1 for a single axis, 2 for the same axis twice, 3 for a third axis
// and 4 for a second n or s. Characters outside the recognised set are skipped.
int qmv_axis_order_code(const char* text, int length, int& code, int& flag) {
  std::string t = length < 1 ? std::string(text ? text : "") : std::string(text, static_cast<size_t>(length));
  code = 0;
  flag = 0;
  if (t.empty()) return 0;
  int axes[2] = {0, 0}, signs[2] = {1, 1}, naxes = 0, nflags = 0;
  // Clears both outputs, so a flag parsed before the error does not reach the caller.
  auto fail = [&](int e) {
    code = 0;
    flag = 0;
    return e;
  };
  for (char c : t) {
    if (c == '+' || c == '-') {
      // A sign is filed under the axis about to be read: slot 0 before the first letter, slot 1
      // after it. Axes without a sign keep +1.
      signs[naxes == 0 ? 0 : std::min(naxes, 1)] = c == '+' ? 1 : -1;
    } else if (c == 'x' || c == 'X' || c == 'y' || c == 'Y') {
      if (naxes == 2) return fail(3);
      axes[naxes++] = (c == 'x' || c == 'X') ? 1 : 2;
    } else if (c == 'n' || c == 'N' || c == 's' || c == 'S') {
      if (++nflags > 1) return fail(4);
      flag = (c == 'n' || c == 'N') ? 1 : 2;
    }
  }
  // Text without axes is accepted with code 0, and a flag given on its own is kept.
  if (naxes == 0) {
    code = 0;
    return 0;
  }
  if (naxes == 1) return fail(1);
  if (axes[0] == axes[1]) return fail(2);
  // Codes run from 1 to 8: y first adds 4, a negative first axis 2, a negative second axis 1.
  // "-y+x" gives 1 + 4 + 2 = 7.
  code = 1 + 4 * (axes[0] - 1) + (signs[0] == -1 ? 2 : 0) + (signs[1] == -1 ? 1 : 0);
  return 0;
}

}  // namespace qmv
