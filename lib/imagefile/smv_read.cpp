/*
 * Reads keyword-header images for two callers' interfaces: read_smv_image allocates the pixels and
 * accepts many element types, while read_mad_image fills an array of the caller's with 2-byte
 * pixels. Both open the file, let read_keyword_header check the header and leave the file at the
 * first data byte, then choose by TYPE between a plain read with byte swapping and the swap_rlmsb
 * decoder. Failures travel as ImageFileError carrying a code from the reader's Statuses set, and
 * rdsmv and rdmad turn that into their return value.
 */
#include "smv_read.hpp"

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "dskio.hpp"
#include "element_types.hpp"
#include "file_io.hpp"
#include "image_error.hpp"

namespace kyp {
namespace {

// Status sets of the two readers.
struct Statuses {
  int open_failed;
  int not_usable;   // no header, bad DIM / SIZEn / BYTE_ORDER / TYPE
  bool transfer;    // read faults give the transfer status (rdmad) ...
  int read_failed;  // ... or this code (rdsmv)
};
// The same fault gives different codes. If a pixel read stops after 300 bytes, rdmad returns 300,
// the transfer status, while rdsmv returns -2.
constexpr Statuses kSmv{-3, -4, false, -2};
constexpr Statuses kMad{-2, -2, true, -1};

// Does not return, so callers go on without a check of their own. The transfer_status argument
// counts for the rdmad set alone; -1 is passed where no read status belongs to the fault.
[[noreturn]] void read_fault(const std::string& path, const Statuses& s, int transfer_status,
                             const std::string& what) {
  throw ImageFileError(path, what, s.transfer ? transfer_status : s.read_failed);
}

// A keyword header read from a file with its layout (HEADER_BYTES, DIM,
// SIZEn: kyp::smv_layout, the one reading every reader of the suite shares).
struct ReadHeader {
  KeywordHeader header;
  SmvLayout layout;
};

// Reads the keyword header and leaves the file at the first data byte
// (offset HEADER_BYTES).
ReadHeader read_keyword_header(InputFile& in, const std::string& path, const Statuses& s) {
  const bool debug = filec_getdebug() != 0;
  if (debug) std::printf("Reading header\n");
  std::string block(HEADER_BLOCK, '\0');
  int st = in.read(block.data(), block.size());
  if (debug) std::printf("Read Completion status : %d\n", st);
  // A read status of 0 means the full block arrived, a positive one is the number of bytes a short
  // read delivered, and a negative one means nothing usable.
  const std::size_t got = st == 0 ? block.size() : st > 0 ? static_cast<std::size_t>(st) : 0;
  // The opening text up to the "=" takes 15 bytes and the count field after it five more, so a
  // shorter block cannot hold the length that gethdl looks for.
  if (got < 20) {
    read_fault(path, s, st,
               "file of " + std::to_string(got) + " bytes is too short for a keyword header");
  }
  // Cuts off the unread zero bytes, because smv_layout takes the length of the block as the number
  // of bytes present.
  block.resize(got);
  int len = 0;
  if (gethdl(&len, block.data()) != 0) {
    throw ImageFileError(path, "no keyword header (no HEADER_BYTES at the start)", s.not_usable);
  }
  if (debug) std::printf("Header length : %d\n", len);
  if (len < HEADER_EMPTY_BYTES) {
    throw ImageFileError(path, "unreadable HEADER_BYTES value", s.not_usable);
  }
  const std::size_t ulen = static_cast<std::size_t>(len);
  // A first read that came back short has met the end of the file, so no further read can supply
  // the missing header bytes.
  if (ulen > got && got < static_cast<std::size_t>(HEADER_BLOCK)) {
    read_fault(path, s, st,
               "file of " + std::to_string(got) + " bytes is shorter than its header of " +
                   std::to_string(len) + " bytes");
  }
  // The header goes on beyond the first block and the rest is fetched here. A length above
  // HEADER_MAX_BYTES is not read at all; smv_layout below refuses it from the count alone.
  if (ulen > got && ulen <= static_cast<std::size_t>(HEADER_MAX_BYTES)) {
    // A negative size means a stream, whose length is unknown; there the read below finds out
    // whether the header is complete.
    long long size = in.size();
    if (size >= 0 && size < len) {
      read_fault(path, s, static_cast<int>(size),
                 "file of " + std::to_string(size) + " bytes is shorter than its header of " +
                     std::to_string(len) + " bytes");
    }
    std::string rest(ulen - got, '\0');
    st = in.read(rest.data(), rest.size());
    if (st != 0)
      read_fault(path, s, st, "header is truncated: " + transfer_error_text(st, rest.size()));
    block += rest;
  }
  // The data begin at HEADER_BYTES, also after a header shorter than the
  // block read.
  ReadHeader r;
  r.layout = smv_layout(block, path, s.not_usable);
  // The first read may have run past a short header into the pixels, so the file is set back. When
  // the header fills the block exactly, or was completed by the second read, the position is
  // already right and no seek is made.
  if (r.layout.header_bytes < static_cast<int>(block.size()) && !in.seek(r.layout.header_bytes))
    read_fault(path, s, -1, "cannot position at the data after the header");
  try {
    r.header = KeywordHeader::from_bytes(block, path);
  } catch (const ImageFileError& e) {
    // The message of e begins with the path and ": ", and the new exception puts the path in front
    // again. Dropping path.size() + 2 characters, 7 for "a.img", keeps it from appearing twice;
    // the rethrow also sets this reader's own status.
    throw ImageFileError(path, std::string(e.what()).substr(path.size() + 2), s.not_usable);
  }
  return r;
}

// The library's readers need DIM as well (the viewer and ravelt take a
// header without it as a two-dimensional image).
void require_dim(const SmvLayout& l, const std::string& path, const Statuses& s) {
  // The layout holds dim = 2 when the header gives none, so the value itself cannot show whether
  // DIM was stated.
  if (!l.dim_given) {
    if (filec_getdebug()) std::printf("Error reading dimensions\n");
    throw ImageFileError(path, "header has no DIM", s.not_usable);
  }
}

// A word-valued entry without the blanks that some writers put around it
// ("TYPE= unsigned_short").
std::string word_value(const std::string& v) {
  // A value of nothing but blanks becomes empty, which the readers report in the same way as a
  // missing TYPE. A carriage return is dropped at the end but not at the start.
  std::size_t b = v.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = v.find_last_not_of(" \t\r");
  return v.substr(b, e - b + 1);
}

// -1 no stated order, 0 little-endian, 1 big-endian.
int file_byte_order(const KeywordHeader& h, const std::string& path, const Statuses& s) {
  // A missing key is accepted and gives -1, but a key that is present with a blank or unknown
  // value is refused.
  auto raw = h.find("BYTE_ORDER");
  if (!raw) return -1;
  auto v = std::optional<std::string>(word_value(*raw));
  if (*v == "little_endian") return 0;
  if (*v == "big_endian") return 1;
  throw ImageFileError(path, "BYTE_ORDER \"" + *v + "\" is neither little_endian nor big_endian",
                       s.not_usable);
}

// Reads the remaining data of the file (all of it for streams).
std::vector<std::uint8_t> read_rest(InputFile& in, long long file_size, int header_len,
                                    const std::string& path, const Statuses& s) {
  std::vector<std::uint8_t> rest;
  if (file_size >= 0) {
    // Counts on the file standing at header_len, where read_keyword_header left it. A file of 5000
    // bytes with a 512-byte header leaves 4488 bytes to read.
    long long n = file_size - header_len;
    if (n <= 0) read_fault(path, s, -1, "no compressed data after the header");
    rest.resize(static_cast<std::size_t>(n));
    int st = in.read(rest.data(), rest.size());
    if (st != 0) read_fault(path, s, st, "read failed: " + transfer_error_text(st, rest.size()));
    return rest;
  }
  read_to_end(in, rest, path);
  return rest;
}

// The line records must fill the data to the end of the file: bytes after
// the last one are not part of the image the header describes.
void decode_rlmsb_or_throw(const std::vector<std::uint8_t>& rest, int width, int height,
                           std::uint16_t* out, std::size_t pitch, const std::string& path,
                           const Statuses& s) {
  std::string error;
  std::size_t used = 0;
  if (!decode_rlmsb(rest.data(), rest.size(), width, height, out, pitch, &error, &used)) {
    read_fault(path, s, -1, "damaged swap_rlmsb data: " + error);
  }
  if (used != rest.size()) {
    read_fault(path, s, -1,
               "swap_rlmsb data of " + std::to_string(rest.size()) + " bytes hold " +
                   std::to_string(rest.size() - used) + " bytes after the last of the " +
                   std::to_string(height) + " line records");
  }
}

// Never returns null: lack of memory throws through read_fault, and a request for 0 bytes asks for
// one so that null cannot mean anything else.
void* checked_malloc(std::size_t bytes, const std::string& path, const Statuses& s) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) read_fault(path, s, -1, "cannot allocate " + std::to_string(bytes) + " bytes");
  return p;
}

}  // namespace

// Each line is one record: a two-byte length, high byte first, that counts itself; then the low
// byte of each pixel; then pairs of run length and shared high byte. For width 4 the bytes 0 10, 1
// 2 3 4, 3 0, 1 1 make a record of 10 bytes and give the pixels 1, 2, 3 and 260. On failure the
// lines decoded so far, and perhaps part of the current one, are already in out, and *used is not
// set.
bool decode_rlmsb(const std::uint8_t* bytes, std::size_t size, int width, int height,
                  std::uint16_t* out, std::size_t pitch, std::string* error, std::size_t* used) {
  auto fail = [&](int line, const std::string& what) {
    if (error) *error = "line " + std::to_string(line) + ": " + what;
    return false;
  };
  if (width <= 0 || height <= 0) return fail(0, "image size is not positive");
  const std::size_t w = static_cast<std::size_t>(width);
  const bool debug = filec_getdebug() != 0;
  std::size_t pos = 0;
  for (int j = 0; j < height; ++j) {
    // The subtraction cannot wrap: pos advances by n, and n has been checked against the bytes
    // left.
    if (size - pos < 2) return fail(j, "data end before the line record's length");
    const std::uint8_t* rec = bytes + pos;
    std::size_t n = static_cast<std::size_t>(rec[0]) * 256 + rec[1];
    if (debug) std::printf("Reading %d bytes\n", static_cast<int>(n));
    if (n > static_cast<std::size_t>(10240)) {
      return fail(j, "line record of " + std::to_string(n) + " bytes exceeds 10240");
    }
    // The least record holds the length, the low bytes and one pair; whatever follows must be
    // whole pairs. For width 4 that allows 8, 10 or 12 bytes but not 9.
    if (n < 2 + w + 2 || (n - 2 - w) % 2 != 0) {
      return fail(j, "line record length " + std::to_string(n) + " does not fit " +
                         std::to_string(width) + " pixels");
    }
    if (n > size - pos) {
      return fail(j,
                  "line record of " + std::to_string(n) + " bytes runs past the end of the data");
    }
    const std::uint8_t* low = rec + 2;
    const std::uint8_t* pair = low + w;
    const std::uint8_t* pair_end = rec + n;
    // pitch counts pixels, not bytes, and must be at least width, or lines would overlap.
    std::uint16_t* line = out + static_cast<std::size_t>(j) * pitch;
    std::size_t i = 0;
    for (; pair < pair_end; pair += 2) {
      std::size_t count = pair[0];
      const unsigned high = static_cast<unsigned>(pair[1]) << 8;
      // Tested before the run is stored, so that neither the output line nor the low bytes are
      // overrun. A run length of 0 passes and adds nothing. Since a run covers at most 255 pixels,
      // a line of 2048 equal high bytes needs nine pairs.
      if (count > w - i) return fail(j, "runs add up to more than " + std::to_string(width));
      for (std::size_t k = 0; k < count; ++k) {
        line[i + k] = static_cast<std::uint16_t>(high | low[i + k]);
      }
      i += count;
    }
    // Pairs that end early would leave the rest of the line unset, so the sum must match the width
    // exactly.
    if (i != w) {
      return fail(j, "runs add up to " + std::to_string(i) + ", not " + std::to_string(width));
    }
    if (debug) {
      std::printf("Uncompressing %d bytes\n", static_cast<int>(n - w - 2));
      std::printf("Restored %d bytes in MSB\n", static_cast<int>(i));
      std::printf("Done line %d\n=================================\n", j);
    }
    pos += n;
  }
  if (debug) std::printf("===================================\n");
  if (used) *used = pos;
  return true;
}

// Returns a complete image or throws; the pixel array belongs to the returned SmvImage, so a throw
// after the allocation releases it. Byte and bit data are delivered as 16-bit values, and the
// other fixed-size types keep their width.
SmvImage read_smv_image(const std::string& path) {
  const Statuses& s = kSmv;
  const bool debug = filec_getdebug() != 0;
  if (debug) std::printf("Opening file: %s\n", path.c_str());
  InputFile in;
  if (!in.open(path)) {
    if (debug) std::printf("Error opening file %s, istat=%d\n", path.c_str(), s.open_failed);
    throw ImageFileError(path, "cannot open the file", s.open_failed);
  }
  SmvImage img;
  ReadHeader rh = read_keyword_header(in, path, s);
  img.header = std::move(rh.header);
  const SmvLayout& layout = rh.layout;
  require_dim(layout, path, s);
  const int len = layout.header_bytes;
  const int ndim = layout.dim;
  if (debug) std::printf("Number of dimensions : %d\n", ndim);
  img.extents = layout.extents;
  const std::uint64_t count = layout.elements;
  if (debug) {
    std::printf("Image size (%d)", ndim);
    for (int e : img.extents) std::printf(" %d ", e);
    std::printf("\nNumber of elements : %d\n", static_cast<int>(count));
  }
  const int order = file_byte_order(img.header, path, s);
  if (debug) std::printf("Byte order : %s\n", order == 0 ? "little_endian" : "big_endian");
  const std::string type = word_value(img.header.get("TYPE"));
  if (debug) std::printf("Type >%s<\n", type.c_str());
  img.count = static_cast<std::size_t>(count);
  const long long file_size = in.size();
  const bool swap = order != getbo();

  struct Kind {
    std::uint64_t file_bytes;  // bytes of data in the file
    int code;                  // delivered element type
    // Complex elements use unit 4, not 8: each is two 4-byte floats, and swapping all eight bytes
    // at once would also exchange the two parts.
    std::size_t swap_unit;
  };
  Kind kind{};
  const bool bytes =
      type == "unsigned_byte" || type == "byte" || type == "unsigned_char" || type == "char";
  if (bytes) {
    kind = {count, ELEMENT_UNSIGNED_SHORT, 1};
  } else if (type == "bit") {
    // Bits are unpacked a whole byte at a time, so a count such as 12 would leave half a byte
    // without pixels in the array.
    if (count % 8 != 0) {
      throw ImageFileError(
          path, "bit image of " + std::to_string(count) + " elements, not a multiple of 8",
          s.not_usable);
    }
    kind = {count / 8, ELEMENT_UNSIGNED_SHORT, 1};
  } else if (type == "mad" || type == "unsigned_short") {
    kind = {count * 2, ELEMENT_UNSIGNED_SHORT, 2};
  } else if (type == "long" || type == "long_integer" || type == "signed_long") {
    kind = {count * 4, ELEMENT_SIGNED_LONG, 4};
  } else if (type == "float" || type == "ieee_float") {
    kind = {count * 4, ELEMENT_FLOAT, 4};
  } else if (type == "complex" || type == "ieee_complex") {
    kind = {count * 8, ELEMENT_COMPLEX, 4};
  } else if (type == "swap_rlmsb") {
    if (ndim != 2) {
      throw ImageFileError(path, "swap_rlmsb image with DIM " + std::to_string(ndim) + ", not 2",
                           s.not_usable);
    }
    if (debug) std::printf("Reading compressed image\n");
    // Compressed data have no size that follows from the header, so this branch does its own
    // checks and returns before check_smv_file_size.
    img.type = ELEMENT_UNSIGNED_SHORT;
    auto rest = read_rest(in, file_size, len, path, s);
    // Every line record holds a low byte per pixel: data shorter than that
    // cannot be the image, and the pixels are not allocated for a size the
    // data cannot hold (the decoder checks the records themselves).
    const std::uint64_t least = count;
    if (rest.size() < least) {
      read_fault(path, s, -1,
                 "swap_rlmsb data of " + std::to_string(rest.size()) + " bytes, " +
                     std::to_string(img.extents[0]) + " x " + std::to_string(img.extents[1]) +
                     " pixels need at least " + std::to_string(least));
    }
    img.pixels.reset(checked_malloc(img.count * 2, path, s));
    decode_rlmsb_or_throw(rest, img.extents[0], img.extents[1], img.data<std::uint16_t>(),
                          static_cast<std::size_t>(img.extents[0]), path, s);
    // The pixels are now plain 16-bit values, and the header must say so or a later user would try
    // to decompress them again.
    img.header.put("TYPE", "unsigned_short");
    if (debug) std::printf("Done reading file\n");
    return img;
  } else {
    if (debug) std::printf("Unsupported Filetype (%s)\n", type.c_str());
    throw ImageFileError(path,
                         type.empty() ? "header has no TYPE" : "unsupported TYPE \"" + type + "\"",
                         s.not_usable);
  }

  // Done before the allocation, so that a wrong SIZEn in a file of known size is refused without
  // first claiming memory for it.
  check_smv_file_size(layout, kind.file_bytes, file_size, path, s.read_failed);
  img.type = kind.code;
  const std::size_t out_bytes = img.count * element_size(kind.code);
  if (debug) {
    // The reading steps of each element type, as the debug listing names them.
    const int file_bytes = static_cast<int>(kind.file_bytes);
    if (bytes) {
      std::printf("Reading byte image\n");
      std::printf("Allocating %d bytes for byte image\n", file_bytes);
      std::printf("Reading unsigned byte image\n");
    } else if (type == "bit") {
      std::printf("Reading bit image\n");
    } else {
      const char* name = kind.code == ELEMENT_UNSIGNED_SHORT ? "unsigned short"
                         : kind.code == ELEMENT_FLOAT        ? "float"
                         : kind.code == ELEMENT_COMPLEX      ? "complex"
                         : type == "signed_long"             ? "signed long"
                                                             : "long";
      std::printf("Reading %s image\n", name);
      std::printf("Allocating %d bytes\n", static_cast<int>(out_bytes));
    }
  }
  img.pixels.reset(checked_malloc(out_bytes, path, s));
  auto* out = static_cast<std::uint8_t*>(img.pixels.get());
  if (bytes || type == "bit") {
    // Read the packed bytes into the back of the array and widen forwards.
    std::uint8_t* packed = out + out_bytes - kind.file_bytes;
    int st = in.read(packed, static_cast<std::size_t>(kind.file_bytes));
    if (debug && bytes) {
      std::printf("Read Byte Completion status : %d\n", st);
      std::printf("Allocating %d bytes for short image\n", static_cast<int>(out_bytes));
      std::printf("Converting %d bytes to short image\n", static_cast<int>(kind.file_bytes));
    }
    if (st != 0)
      read_fault(path, s, st, "read failed: " + transfer_error_text(st, kind.file_bytes));
    auto* px = img.data<std::uint16_t>();
    if (bytes) {
      // The packed bytes fill the second half of the array. For 4 pixels they sit at bytes 4 to 7;
      // pixel 0 is stored at bytes 0 and 1, and pixel 3 at bytes 6 and 7 after byte 7 has been
      // read. Going backwards would overwrite bytes not yet read.
      for (std::size_t i = 0; i < img.count; ++i) px[i] = packed[i];
    } else {
      // Each byte gives 8 pixels, least significant bit first; a pixel is the
      // masked bit value (1, 2, 4 ... 128). Widened in place like the bytes:
      // the pixels of byte b end before byte b + 1, so a byte taken before
      // its pixels are stored is never overwritten unread.
      for (std::size_t b = 0; b < kind.file_bytes; ++b) {
        const std::uint8_t bits = packed[b];
        // A byte of 5 gives the pixels 1, 0, 4, 0, 0, 0, 0, 0.
        for (int k = 0; k < 8; ++k) px[8 * b + k] = static_cast<std::uint16_t>(bits & (1u << k));
      }
    }
  } else {
    // For these types the element width is the same in file and memory, so the data go straight
    // into the array and are swapped in place.
    int st = in.read(out, out_bytes);
    if (st != 0) read_fault(path, s, st, "read failed: " + transfer_error_text(st, out_bytes));
    if (swap) {
      if (debug) std::printf("Swapping bytes\n");
      swap_bytes(out, out_bytes, kind.swap_unit);
    }
  }
  if (debug) std::printf("Done reading file\n");
  return img;
}

// pixels must have room for the image at the given pitch, counted in pixels. *size1 and *size2 are
// set once the image is known to fit but before any pixel is read, so they can be filled in even
// when the call then throws.
KeywordHeader read_mad_image(const std::string& path, std::uint16_t* pixels, std::size_t pitch,
                             std::size_t max_lines, int* size1, int* size2) {
  const Statuses& s = kMad;
  const bool debug = filec_getdebug() != 0;
  if (debug) std::printf("Opening file: %s\n", path.c_str());
  InputFile in;
  if (!in.open(path)) throw ImageFileError(path, "cannot open the file", s.open_failed);
  ReadHeader rh = read_keyword_header(in, path, s);
  KeywordHeader& h = rh.header;
  const SmvLayout& layout = rh.layout;
  const std::string type = word_value(h.get("TYPE"));
  if (debug) std::printf("Type >%s<\n", type.c_str());
  const bool mad = type == "mad" || type == "unsigned_short";
  if (!mad && type != "swap_rlmsb") {
    throw ImageFileError(
        path, type.empty() ? "header has no TYPE" : "TYPE \"" + type + "\" is not a 2-byte image",
        s.not_usable);
  }
  // BYTE_ORDER is not consulted for swap_rlmsb, because the decoder builds each value from its
  // high and low byte and the result needs no swap.
  const int order = mad ? file_byte_order(h, path, s) : 0;
  require_dim(layout, path, s);
  const int ndim = layout.dim;
  // The lines are the product of the extents after the first (a stack of
  // images is read as one tall image, as the frame reader does).
  const int w = layout.width();
  // Extents of 2048, 100 and 3 give 300 lines of 2048 pixels.
  const std::uint64_t lines = layout.lines();
  if (debug) std::printf("Image size %d %d %d\n", w, static_cast<int>(lines), ndim);
  if (static_cast<std::size_t>(w) > pitch || lines > max_lines) {
    throw ImageFileError(path,
                         "image of " + std::to_string(w) + " x " + std::to_string(lines) +
                             " pixels does not fit the array of " + std::to_string(pitch) + " x " +
                             std::to_string(max_lines),
                         s.not_usable);
  }
  const int nl = static_cast<int>(lines);
  *size1 = w;
  *size2 = nl;
  const std::size_t uw = static_cast<std::size_t>(w), un = static_cast<std::size_t>(nl);
  // A file longer than its header says is refused before anything is read;
  // a shorter one gives the short read's status.
  if (mad && in.size() > static_cast<long long>(layout.header_bytes + 2 * uw * un))
    check_smv_file_size(layout, 2 * uw * un, in.size(), path, s.not_usable);
  if (!mad) {
    if (ndim != 2) {
      throw ImageFileError(path, "swap_rlmsb image with DIM " + std::to_string(ndim) + ", not 2",
                           s.not_usable);
    }
    auto rest = read_rest(in, in.size(), layout.header_bytes, path, s);
    decode_rlmsb_or_throw(rest, w, nl, pixels, pitch, path, s);
    h.put("TYPE", "unsigned_short");
  } else {
    if (pitch == uw) {
      if (debug) std::printf("Reading in single chunk\n");
      int st = in.read(pixels, uw * un * 2);
      if (st != 0) read_fault(path, s, st, "read failed: " + transfer_error_text(st, uw * un * 2));
    } else {
      if (debug) std::printf("Reading one line at a time\n");
      for (std::size_t j = 0; j < un; ++j) {
        int st = in.read(pixels + j * pitch, uw * 2);
        if (st != 0) {
          read_fault(
              path, s, st,
              "read of line " + std::to_string(j) + " failed: " + transfer_error_text(st, uw * 2));
        }
      }
    }
    if (order != getbo()) {
      if (debug) std::printf("Swapping bytes\n");
      // Swapped line by line so that the caller's values between the lines are left alone.
      for (std::size_t j = 0; j < un; ++j) swap_bytes_2(pixels + j * pitch, uw);
    }
  }
  if (debug) std::printf("Done reading Image size %d %d (%d)\n", w, nl, 0);
  return h;
}

// On success the caller owns both *header, from calloc, and *pixels; on an error status both are
// null and the other results are not set. extents must have room for SMV_MAX_DIM values, since DIM
// may be as large as that.
int rdsmv(const char* filename, char** header, int* header_size, void** pixels, int* ndim,
          int* extents, int* type) {
  *header = nullptr;
  *pixels = nullptr;
  int status = 0;
  try {
    SmvImage img = read_smv_image(filename);
    auto bytes = img.header.bytes();
    // Rounds up to the next 1024 with at least one byte to spare: 512 gives 1024, and 1024 gives
    // 2048. A header of 1000 bytes would get 1024, less than the 1064 wanted, and so receives
    // 2048.
    std::size_t size = (bytes.size() / 1024 + 1) * 1024;
    // Room for an entry the caller may still put (the decoded TYPE).
    if (size < bytes.size() + 64) size += 1024;
    // The zero fill leaves NUL bytes after the copied header, so the text is terminated for
    // callers that treat it as a C string.
    auto* h = static_cast<char*>(std::calloc(size, 1));
    if (!h) throw ImageFileError(filename, "cannot allocate the header", -2);
    std::memcpy(h, bytes.data(), bytes.size());
    *header = h;
    *header_size = static_cast<int>(size);
    *ndim = static_cast<int>(img.extents.size());
    for (std::size_t i = 0; i < img.extents.size(); ++i) extents[i] = img.extents[i];
    *type = img.type;
    *pixels = img.pixels.release();
  } catch (const ImageFileError& e) {
    if (filec_getdebug()) std::printf("%s\n", e.what());
    status = e.status();
  }
  if (filec_getdebug()) std::printf("RDSMV completion status %d\n", status);
  return status;
}

// Returns 0, a negative code, or a positive byte count after a short read, so callers must test
// for nonzero rather than for less than zero. header must have room for the whole keyword header,
// as its size is not passed in.
int rdmad(const char* filename, char* header, std::uint16_t* pixels, int pitch, int /*reserved*/,
          int* size1, int* size2) {
  int status = 0;
  try {
    if (pitch <= 0) throw ImageFileError(filename, "line pitch is not positive", -2);
    // The line limit keeps pitch * lines * 2 from overflowing. It is not the height of the
    // caller's array, which this interface does not receive, so the caller must provide enough
    // lines.
    KeywordHeader h = read_mad_image(
        filename, pixels, static_cast<std::size_t>(pitch),
        std::numeric_limits<std::size_t>::max() / 2 / static_cast<std::size_t>(pitch), size1,
        size2);
    auto bytes = h.bytes();
    // Copied after the pixels have been read, so on failure the caller's header buffer is
    // unchanged although pixels may be partly filled.
    std::memcpy(header, bytes.data(), bytes.size());
  } catch (const ImageFileError& e) {
    if (filec_getdebug()) std::printf("%s\n", e.what());
    status = e.status();
  }
  if (filec_getdebug()) std::printf("RDFILE completion status %d\n", status);
  return status;
}

}  // namespace kyp

// Entry for Fortran: arguments come as addresses, and the length of the file name follows by value
// at the end, because a Fortran string carries no terminating NUL. The name is therefore turned
// into a C++ string before the call.
extern "C" void rdmad_(const char* filename, char* header, std::uint16_t* pixels, const int* pitch,
                       const int* reserved, int* size1, int* size2, int* status,
                       int filename_length) {
  std::string name = kyp::fortran_text(filename, filename_length);
  *status = kyp::rdmad(name.c_str(), header, pixels, *pitch, *reserved, size1, size2);
}
