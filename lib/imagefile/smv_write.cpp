/*
 * Builds keyword-header image files, with the pixels stored either as plain elements or as line
 * records with run-length coded high bytes. The status-returning writers put the image's keys into
 * the caller's header text, pad it, and pass a callback for the data to write_image_file, which
 * writes header and data and closes the file. The throwing functions wrap these routines: they
 * check the sizes, work on a copy of the header with extra room, and let write_atomically turn a
 * failing status into ImageFileError. Padding has to follow the last key, because the header
 * length measured at writing time decides where the data begin.
 */
#include "smv_write.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "dskio.hpp"
#include "file_io.hpp"
#include "image_error.hpp"

namespace kyp {
namespace {

// The search stops at the first closing brace or NUL, so text behind the header is not looked at.
// An absent key and a key with an empty value both come back as "".
std::string header_value(const char* h, const char* key) {
  std::size_t end = 0;
  while (h[end] != '}' && h[end] != '\0') ++end;
  return header_find(std::string_view(h, end), key).value_or("");
}

// Puts KEY with the integer value unless the header already holds it
// (present, readable with "%d" and equal).
void put_int_if_needed(char* h, const char* key, int value, const char* fmt) {
  std::string v = header_value(h, key);
  int have = 0;
  if (!v.empty() && std::sscanf(v.c_str(), "%d", &have) == 1 && have == value) return;
  char text[32];
  std::snprintf(text, sizeof text, fmt, value);
  puthd(key, text, h);
}

void put_text_if_needed(char* h, const char* key, std::string_view value) {
  if (header_value(h, key) == value) return;
  // puthd takes a NUL-terminated string, which a string_view does not promise, hence the copy.
  std::string v(value);
  puthd(key, v.c_str(), h);
}

int header_length(const char* h) {
  int n = 0;
  gethdl(&n, h);
  return n;
}

// Creates `name`, writes the header and then whatever `body` writes; the
// first failing status wins, then a failing close.
int write_image_file(const char* name, const char* header,
                     const std::function<int(OutputFile&)>& body) {
  OutputFile out;
  if (!out.open(name)) return FILE_OPEN_FAILED;
  // The length is measured here, after the callers have run padhd, so the padding is written too
  // and the data start right behind it.
  int st = out.write(header, static_cast<std::size_t>(header_length(header)));
  if (st == 0) st = body(out);
  // The close runs even after a failed write. Its status counts only when all writes succeeded, so
  // an error that shows up first at the close is still reported.
  int cst = out.close();
  return st != 0 ? st : cst;
}

void print_header_debug(const char* label, const char* h) {
  std::printf("%s\n%.*s<END\n", label, header_length(h), h);
}

// Writes `bytes` of elements in the byte order `swap_unit`-groups reversed
// when `swap` is set, through a bounded bounce buffer.
int write_elements(OutputFile& out, const void* data, std::size_t bytes, std::size_t swap_unit,
                   bool swap) {
  if (!swap || swap_unit <= 1) return out.write(data, bytes);
  // The chunk size must stay a multiple of every swap unit, or an element would straddle two
  // chunks and be reversed in pieces. The bounce buffer also keeps the caller's const data
  // unchanged.
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::uint8_t> bounce(std::min(kChunk, bytes));
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < bytes) {
    std::size_t n = std::min(kChunk, bytes - done);
    std::memcpy(bounce.data(), p + done, n);
    swap_bytes(bounce.data(), n, swap_unit);
    int st = out.write(bounce.data(), n);
    // Turns the status of one chunk into one for the whole data. If the second chunk stops short
    // after 100 bytes the result is 1048576 + 100 = 1048676; a negative status there gives
    // 1048576, and on the first chunk -1.
    if (st != 0) return st > 0 ? static_cast<int>(done) + st : (done ? static_cast<int>(done) : -1);
    done += n;
  }
  return 0;
}

// Common path of wrfile and write_smv_elements. The header is changed in place, so `h` needs spare
// room for the added keys and the padding. An order_code other than 0 or 1 leaves BYTE_ORDER alone
// and writes the data unswapped, and a type without a name leaves TYPE alone.
int write_general(const char* filename, char* h, const void* data, int ndim, const int* extents,
                  int type, int order_code) {
  const bool debug = filec_getdebug() != 0;
  if (debug) {
    std::printf("Filename      : %s\n", filename);
    print_header_debug("Header        : ", h);
    std::printf("Array address : %d\n", static_cast<int>(reinterpret_cast<std::uintptr_t>(data)));
    std::printf("Array dim     : %d\n", ndim);
    for (int i = 0; i < ndim; ++i) std::printf("              : %d\n", extents[i]);
    std::printf("Type          : %d", type);
    if (type >= 1 && type <= 8) {
      std::printf(" (%s)\n", std::string(element_type_name(type)).c_str());
    }
  }
  std::size_t count = 1;
  for (int i = 0; i < ndim; ++i) {
    char key[24];
    std::snprintf(key, sizeof key, "SIZE%d", i + 1);
    put_int_if_needed(h, key, extents[i], "%4d");
    // A zero or negative extent makes the whole count 0, so only the header is written; without
    // the clamp a negative value would wrap to a huge size.
    count *= static_cast<std::size_t>(extents[i] > 0 ? extents[i] : 0);
  }
  put_int_if_needed(h, "DIM", ndim, "%d");
  auto tname = element_type_name(type);
  if (!tname.empty()) put_text_if_needed(h, "TYPE", tname);
  if (order_code == 0 || order_code == 1) {
    put_text_if_needed(h, "BYTE_ORDER", byte_order_name(static_cast<ByteOrder>(order_code)));
  }
  std::size_t bytes = count * element_size(type);
  padhd(h, HEADER_BLOCK);
  if (debug) {
    print_header_debug("Updated Header        : ", h);
    std::printf("Opening file : %s\n", filename);
  }
  // Swapping is needed only when the requested order differs from the host's. wrfile passes
  // getbo() itself and therefore never swaps.
  const bool swap = (order_code == 0 || order_code == 1) && order_code != getbo();
  return write_image_file(filename, h, [&](OutputFile& out) {
    return write_elements(out, data, bytes, element_swap_unit(type), swap);
  });
}

// wrswap puts these lines under INFO. They describe the records built by encode_rlmsb and have to
// change with them.
const char* const kRlmsbInfo[5] = {
    " ______ This a compressed file ______ ",
    "Each line contains (2) bytes with the line length",
    "Followed by the LSBs for the line, and finally the",
    "run-length encoded MSBs.  Each pair of bytes in the",
    "MSB contains (byte 1) run-length and (byte 2) value",
};

// Writes through a temporary name in the same directory and renames, so
// that a reader waiting for the file never sees it half written.
void write_atomically(const std::string& path, const std::function<int(const char*)>& writer) {
  // A path beginning with "stdout" is handed to the writer as it is, with no temporary name,
  // removal or rename. Any other path gets the process id: "a.img" in process 123 is written as
  // "a.img.tmp123".
  const bool plain = path.compare(0, 6, "stdout") != 0;
  std::string target = plain ? path + ".tmp" + std::to_string(getpid()) : path;
  int st = writer(target.c_str());
  if (st != 0) {
    if (plain) std::remove(target.c_str());
    if (st == RLMSB_RECORD_TOO_LONG) {
      throw ImageFileError(path,
                           "a compressed line record would exceed " +
                               std::to_string(RLMSB_MAX_RECORD) + " bytes (RLMSB_MAX_RECORD)",
                           st);
    }
    throw ImageFileError(path,
                         st == FILE_OPEN_FAILED ? "cannot create the file"
                                                : "write failed: " + transfer_error_text(st, 0),
                         st);
  }
  // The rename comes only after the writer has closed the file successfully. Until then a file
  // already present under the final name stays as it was.
  if (plain && std::rename(target.c_str(), path.c_str()) != 0) {
    std::remove(target.c_str());
    throw ImageFileError(path, "cannot rename the finished file into place", FILE_OPEN_FAILED);
  }
}

void check_image_size(const std::string& path, int width, int height) {
  if (width <= 0 || height <= 0) {
    throw ImageFileError(path, "image size " + std::to_string(width) + " x " +
                                   std::to_string(height) + " is not positive");
  }
}

}  // namespace

// Appends one record per line: a two-byte length, high byte first, that counts itself, then the
// low bytes, then (run length, high byte) pairs. Pixels 0x0102 0x0103 0x0204 0x0205 give 00 0A, 02
// 03 04 05, 02 01 02 02, ten bytes in all. Width must be at least 1, since line[0] is read before
// the loop. On false, `out` keeps the records of the earlier lines.
bool encode_rlmsb(const std::uint16_t* pixels, int width, int height, int pitch,
                  std::vector<std::uint8_t>& out) {
  // Worst case is a new run at each pixel: 2 length bytes, `width` low bytes and 2 * width run
  // bytes.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(2 + 3 * width));
  for (int j = 0; j < height; ++j) {
    const std::uint16_t* line = pixels + static_cast<std::size_t>(j) * pitch;
    std::uint8_t* low = record.data() + 2;
    std::uint8_t* runs = low + width;
    std::size_t nruns = 0;
    std::uint8_t value = static_cast<std::uint8_t>(line[0] >> 8);
    unsigned count = 0;
    for (int i = 0; i < width; ++i) {
      low[i] = static_cast<std::uint8_t>(line[i] & 0xFF);
      auto high = static_cast<std::uint8_t>(line[i] >> 8);
      // A run length must fit one byte, so 300 equal high bytes become runs of 255 and 45. The
      // first pixel always matches, as `value` was taken from it, so no run of length 0 is stored.
      if (high == value && count < 255) {
        ++count;
      } else {
        runs[2 * nruns] = static_cast<std::uint8_t>(count);
        runs[2 * nruns + 1] = value;
        ++nruns;
        value = high;
        count = 1;
      }
    }
    // The last run is still open when the loop ends and has to be stored here.
    runs[2 * nruns] = static_cast<std::uint8_t>(count);
    runs[2 * nruns + 1] = value;
    ++nruns;
    std::size_t n = 2 + static_cast<std::size_t>(width) + 2 * nruns;
    // The limit depends on the content as well as the width: 4096 pixels with 3071 runs take
    // exactly 10240 bytes and pass, one more run fails.
    if (n > static_cast<std::size_t>(RLMSB_MAX_RECORD)) return false;
    record[0] = static_cast<std::uint8_t>(n >> 8);
    record[1] = static_cast<std::uint8_t>(n & 0xFF);
    out.insert(out.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return true;
}

// The data are taken to be in host order and are written unswapped.
int wrfile(const char* filename, char* header, const void* data, int ndim, const int* extents,
           int type) {
  return write_general(filename, header, data, ndim, extents, type, getbo());
}

// `pitch` is the distance between line starts in pixels, and `lines` serves only the debug output.
// Pixels go out in host order, which is the order put into BYTE_ORDER.
int wrmad(const char* filename, char* h, const std::uint16_t* pixels, int pitch, int lines,
          int size1, int size2) {
  const bool debug = filec_getdebug() != 0;
  if (debug) {
    std::printf("Filename      : %s\n", filename);
    print_header_debug("Header        : ", h);
    std::printf("Array address : %d\n", static_cast<int>(reinterpret_cast<std::uintptr_t>(pixels)));
    std::printf("Array size    : %d %d\n", pitch, lines);
    std::printf("Image size    : %d %d\n", size1, size2);
  }
  put_int_if_needed(h, "SIZE1", size1, "%4d");
  put_int_if_needed(h, "SIZE2", size2, "%4d");
  put_int_if_needed(h, "DIM", 2, "%d");
  put_text_if_needed(h, "TYPE", "mad");
  int bo = getbo();
  if (bo == 0 || bo == 1) put_text_if_needed(h, "BYTE_ORDER", byte_order_name(ByteOrder(bo)));
  padhd(h, HEADER_BLOCK);
  if (debug) {
    print_header_debug("Updated Header        : ", h);
    std::printf("Opening file : %s\n", filename);
  }
  const std::size_t w = size1 > 0 ? static_cast<std::size_t>(size1) : 0;
  const std::size_t nl = size2 > 0 ? static_cast<std::size_t>(size2) : 0;
  return write_image_file(filename, h, [&](OutputFile& out) {
    // Lines without gaps can go out in one write. Otherwise each line is written alone, leaving
    // out the pitch - size1 pixels behind it.
    if (pitch == size1) return out.write(pixels, w * nl * 2);
    for (std::size_t j = 0; j < nl; ++j) {
      int st = out.write(pixels + j * static_cast<std::size_t>(pitch), w * 2);
      if (st != 0) return st;
    }
    return 0;
  });
}

// All lines are encoded before the header is touched or the file opened, so RLMSB_RECORD_TOO_LONG
// leaves both as they were. No BYTE_ORDER is put, because the records are byte sequences that come
// out the same on any host.
int wrswap(const char* filename, char* h, const std::uint16_t* pixels, int pitch, int /*reserved*/,
           int size1, int size2) {
  std::vector<std::uint8_t> body;
  if (size1 > 0 && size2 > 0) {
    if (size1 > RLMSB_MAX_WIDTH) return RLMSB_RECORD_TOO_LONG;
    body.reserve(static_cast<std::size_t>(size2) * (2 + static_cast<std::size_t>(size1) + 8));
    if (!encode_rlmsb(pixels, size1, size2, pitch, body)) return RLMSB_RECORD_TOO_LONG;
  }
  put_int_if_needed(h, "SIZE1", size1, "%4d");
  put_int_if_needed(h, "SIZE2", size2, "%4d");
  put_int_if_needed(h, "DIM", 2, "%d");
  put_text_if_needed(h, "TYPE", "swap_rlmsb");
  for (const char* info : kRlmsbInfo) puthd("INFO", info, h);
  padhd(h, HEADER_BLOCK);
  if (filec_getdebug()) {
    print_header_debug("Updated Header        : ", h);
    std::printf("Opening file : %s\n", filename);
  }
  return write_image_file(filename, h,
                          [&](OutputFile& out) { return out.write(body.data(), body.size()); });
}

// Accepts only two-dimensional unsigned 16-bit images. The -2 for other input is also the status
// for a file that cannot be created. Lines must be contiguous, as extents[0] serves as pitch and
// width.
int wrrlmsb(const char* filename, char* header, const std::uint16_t* pixels, int ndim,
            const int* extents, int type) {
  if (type != ELEMENT_UNSIGNED_SHORT || ndim != 2) return -2;
  return wrswap(filename, header, pixels, extents[0], 0, extents[0], extents[1]);
}

// The keys go into the copy `h`, so the caller's header is not changed. The room grows with the
// number of extents, since each one may add a SIZE key.
void write_smv_elements(const std::string& path, const KeywordHeader& header, const void* data,
                        const std::vector<int>& extents, int type_code, ByteOrder order) {
  if (extents.empty()) throw ImageFileError(path, "no image dimensions given");
  for (int e : extents) {
    if (e <= 0)
      throw ImageFileError(path, "image extent " + std::to_string(e) + " is not positive");
  }
  KeywordHeader h = header;
  // Room for the image keys and the padding.
  char* buf = h.data_with_room(64 * (extents.size() + 4) + HEADER_BLOCK + 8);
  write_atomically(path, [&](const char* name) {
    return write_general(name, buf, data, static_cast<int>(extents.size()), extents.data(),
                         type_code, static_cast<int>(order));
  });
}

void write_smv_image(const std::string& path, const KeywordHeader& header,
                     const std::uint16_t* pixels, int width, int height, ByteOrder order) {
  check_image_size(path, width, height);
  write_smv_elements(path, header, pixels, {width, height}, ELEMENT_UNSIGNED_SHORT, order);
}

void write_smv_image(const std::string& path, const std::vector<HeaderEntry>& entries,
                     const std::uint16_t* pixels, int width, int height, ByteOrder order) {
  write_smv_image(path, KeywordHeader::from_entries(entries), pixels, width, height, order);
}

// The 1024 extra bytes hold the size, DIM and TYPE keys and the INFO lines, and HEADER_BLOCK
// covers the padding. Width is also the pitch, so lines must be contiguous.
void write_smv_compressed(const std::string& path, const KeywordHeader& header,
                          const std::uint16_t* pixels, int width, int height) {
  check_image_size(path, width, height);
  KeywordHeader h = header;
  char* buf = h.data_with_room(1024 + HEADER_BLOCK);
  write_atomically(
      path, [&](const char* name) { return wrswap(name, buf, pixels, width, 0, width, height); });
}

}  // namespace kyp

// Fortran-callable form: arguments come by reference, except the name's length, which follows by
// value because a Fortran string carries no terminating NUL.
extern "C" void wrmad_(const char* filename, char* header, const std::uint16_t* pixels,
                       const int* pitch, const int* lines, const int* size1, const int* size2,
                       int* status, int filename_length) {
  std::string name = kyp::fortran_text(filename, filename_length);
  *status = kyp::wrmad(name.c_str(), header, pixels, *pitch, *lines, *size1, *size2);
}
