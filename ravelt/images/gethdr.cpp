// Image header reader: binary headers of fixed layout (MAR image plates,
// R-AXIS, MAR CCD), brace text headers ("TORV", "SBC1"), a separator text
// header ("LIPS") and plain skipped header records (all other types).
#include "gethdr.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/small.hpp"
#include "ravelt/core/units.hpp"

namespace rav::images {
namespace {

using rav::core::strf;
using rav::core::Units;

// The readers return 0 for success, kStatusRead when the bytes could not be read, and kStatusBad
// when they were read but their content cannot be used.
constexpr int kStatusRead = -1;
constexpr int kStatusBad = -2;

int read_error(const PEL& pel, Units& u) {
  u.msg("");
  u.msg(" Error trying to read header record in image file for scanner type:" + pel.SCANNER);
  u.msg(" Check that the file is the correct length");
  return kStatusRead;
}

// Reads n bytes into the header buffer at `at`; false on a short read.
bool read_into(HDR& hdr, ImageFile& f, std::size_t at, std::size_t n) {
  // A request that would overrun the header buffer fails like a short read, so callers report both
  // as a read error.
  if (at + n > hdr.HEADER.size()) return false;
  return f.read(hdr.HEADER.data() + at, n) == n;
}

// Reals are taken from raw header bytes, which may form a NaN or an infinity; callers then keep
// the zero they set beforehand.
bool valid(float v) { return std::isfinite(v); }

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int nint(double v) { return static_cast<int>(std::lround(v)); }

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One limit serves both dimensions, the number of records and the pixels in a record.
bool size_ok(int n) { return n >= 1 && n <= IXWDTH; }

int bad_size(const PEL& pel, Units& u) {
  u.msg("");
  u.msg(" ***** ERROR *****");
  u.msg(strf(" The image header gives %d records of %d pixels, but the program is", pel.NREC,
             pel.IYLEN));
  u.msg(strf(" dimensioned for at most %d (parameter IXWDTH) in %s", IXWDTH, pel.SCANNER.c_str()));
  return kStatusBad;
}

// Debug listing of a binary header: its first nwords words as integers, as
// reals and as characters, five items to a line.
void list_binary(const HDR& hdr, Units& u, int nwords) {
  if (!hdr.IMGDEBUG) return;
  const std::uint8_t* h = hdr.HEADER.data();
  const char* titles[3] = {" Header record as integers", " Header record as reals",
                           " Header record as characters"};
  for (int kind = 0; kind < 3; ++kind) {
    u.msg(titles[kind]);
    for (int i = 0; i < nwords; i += 5) {
      const int last = std::min(nwords, i + 5);
      std::string line = strf(" Items%5d -%5d", i + 1, last);
      for (int k = i; k < last; ++k) {
        const std::size_t off = 4 * static_cast<std::size_t>(k);
        if (kind == 0) {
          line += strf("%12d", int_at(h, off));
        } else if (kind == 1) {
          line += strf("%14.5g", static_cast<double>(real_at(h, off)));
        } else {
          line += "  ";
          for (int c = 0; c < 4; ++c) {
            const char ch = static_cast<char>(h[off + static_cast<std::size_t>(c)]);
            line += std::isprint(static_cast<unsigned char>(ch)) ? ch : '.';
          }
        }
      }
      u.msg(line);
    }
  }
}

// Debug listing of a text header, 20 characters to a line.
void list_text(const HDR& hdr, Units& u, std::size_t n) {
  if (!hdr.IMGDEBUG) return;
  for (std::size_t i = 0; i < n; i += 20) {
    std::string line = " ";
    for (std::size_t k = i; k < std::min(n, i + 20); ++k) {
      const char ch = static_cast<char>(hdr.HEADER[k]);
      line += std::isprint(static_cast<unsigned char>(ch)) ? ch : '.';
    }
    u.msg(line);
  }
}

// The debug summary line of the geometry a header gave; the formats label
// the phi values with their own capitals.
void list_geometry(const HDR& hdr, Units& u, const char* phi_start, const char* phi_end) {
  u.msg(strf(" Distance:%8.2f  Wavelength:%8.4f  %s%8.2f  %s%8.2f", hdr.HDRDIST, hdr.HDRWAVE,
             phi_start, hdr.HDRPHIBEG, phi_end, hdr.HDRPHIEND));
}

// Key and value tokens of one header line.
struct KeyValue {
  std::string key;                  // first token, upper case
  std::vector<std::string> values;  // further tokens
  // A missing value or one that does not start with a number gives 0, so a key without a value
  // sets its field to 0 and does not keep the earlier one.
  double number(std::size_t k = 0) const {
    return k < values.size() ? std::strtod(values[k].c_str(), nullptr) : 0.0;
  }
  std::string text(std::size_t k = 0) const { return k < values.size() ? values[k] : ""; }
};

// Tokens count from 1, so values[0] is token 2. The texts are copied into kv because t and its
// LINE end with this call.
KeyValue split_line(const std::string& line) {
  rav::core::Tokens t;
  t.LINE = line;  // the tokens point into LINE
  rav::core::LINETOK(line, t, static_cast<int>(line.size()));
  KeyValue kv;
  if (t.NTOK >= 1) kv.key = t.upper(1);
  for (int i = 2; i <= t.NTOK; ++i) kv.values.emplace_back(t.text(i));
  return kv;
}

// Settles the byte order of a binary header from its word at byte `at`:
// when `plausible` rejects it, the first nbytes are reversed word by word,
// BYTESWAP is set and the word is tested again. A header that passes only
// reversed is announced; one that passes in neither order gets the start of
// the fatal report, and the caller says what the word should be.
bool settle_byte_order(HDR& hdr, Units& u, std::size_t nbytes, std::size_t at,
                       bool (*plausible)(std::int32_t), std::int32_t& original) {
  std::uint8_t* h = hdr.HEADER.data();
  original = int_at(h, at);
  if (plausible(original)) return true;
  // The swap is done in place, so pointers the caller holds into the buffer see the corrected
  // words. nbytes has to cover the words the caller reads later. For example 1200 (hex 000004B0)
  // read in the wrong order is hex B0040000, a negative number that the size tests refuse.
  rav::core::BYTSWP4(std::span(h, nbytes), static_cast<int>(nbytes / 4));
  hdr.BYTESWAP = 1;
  if (plausible(int_at(h, at))) {
    u.msg(" Image will be byte swapped");
    return true;
  }
  u.msg("");
  u.msg("");
  u.msg(" **** FATAL ERROR ****");
  // On failure the header stays reversed, which is why the callers can read the same word again
  // and print it as the swapped value.
  return false;
}

// The two readings of the size word in the fatal report.
void list_both_orders(Units& u, std::int32_t original, std::int32_t swapped) {
  u.msg(strf(" The number from the first word of the header record is%16d", original));
  u.msg(" with original byte order or" + strf("%16d", swapped));
  u.msg(" with swapped byte order");
}

// ---- MAR image plate ----

int mar_header(PEL& pel, HDR& hdr, ImageFile& f, Units& u, int& novfl, int& nrecovfl) {
  const std::size_t n = pel.NBYTE == 0 ? 100 : static_cast<std::size_t>(pel.NBYTE);
  // Clearing first makes words beyond a shorter NBYTE read as zero: with NBYTE = 80 only words 1
  // to 20 come from the file.
  std::fill(hdr.HEADER.begin(), hdr.HEADER.begin() + 100, 0);
  if (n > hdr.HEADER.size()) return bad_size(pel, u);
  if (!read_into(hdr, f, 0, n)) return read_error(pel, u);
  std::uint8_t* h = hdr.HEADER.data();
  // Words count from 1, so word(1) is at byte 0 and word(20) at byte 76.
  auto word = [&](int k) { return int_at(h, 4 * static_cast<std::size_t>(k - 1)); };
  auto real = [&](int k) { return real_at(h, 4 * static_cast<std::size_t>(k - 1)); };
  // settle_byte_order sets BYTESWAP but does not clear it, so a 1 left by an earlier header would
  // otherwise survive.
  hdr.BYTESWAP = 0;
  std::int32_t original = 0;
  if (!settle_byte_order(hdr, u, 100, 0, mar_plate_size, original)) {
    u.msg(
        " The number of pixels in the X direction must be 1200, 1600, 1800, 2000, 2300, "
        "2400, 3000 or 3450.");
    list_both_orders(u, original, word(1));
    u.msg(
        " This should be the number of pixels in X for Mar300 scanners or \"1234\" for "
        "Mar345 scanners.");
    u.msg(" If this is NOT an image from a Mar Scanner, have you included the appropriate");
    u.msg(" SCANNER (or SITE) keyword ??");
    return kStatusBad;
  }
  list_binary(hdr, u, 25);
  // The value 1234 is a marker, not a size, and selects the layout with scaled integers. Word 2
  // then gives both dimensions; a word 7 of 150 is 0.15 mm and a word 9 of 1541800 is 1.5418
  // Angstrom. This branch leaves the overload counts at the zeros set by GETHDR.
  if (word(1) == 1234) {
    pel.MODEL = "M345    ";
    // The code depends on the model name, so MODEL has to be set first.
    pel.code = word_code(pel.SCANNER, pel.MODEL);
    pel.NREC = pel.IYLEN = word(2);
    if (!size_ok(pel.NREC)) return bad_size(pel, u);
    hdr.HDRPIXEL = 0.001 * word(7);
    hdr.HDRPIXELY = 0.001 * word(8);
    hdr.HDRWAVE = 1e-6 * word(9);
    hdr.HDRDIST = 0.001 * word(10);
    hdr.HDRPHIBEG = 0.001 * word(11);
    hdr.HDRPHIEND = 0.001 * word(12);
    return 0;
  }
  pel.NREC = word(1);
  pel.IYLEN = word(2);
  if (!size_ok(pel.IYLEN)) return bad_size(pel, u);
  novfl = word(5);
  if (novfl < 0) {
    u.msg(strf(" ***** ERROR ***** The header gives %d overload entries", novfl));
    return kStatusBad;
  }
  // Rounds up to whole records of NREC / 4 entries. At NREC = 1200 a record holds 300, so 300
  // entries need one record and 301 need two. Zero is treated apart because the formula would give
  // one record for it.
  nrecovfl = novfl == 0 ? 0 : (novfl - 1) / (pel.NREC / 4) + 1;
  hdr.HDRWAVE = hdr.HDRDIST = hdr.HDRPHIBEG = hdr.HDRPHIEND = 0.0;
  if (valid(real(20))) hdr.HDRWAVE = real(20);
  // A believable wavelength is taken as the sign that the real words were filled in. Otherwise
  // distance and phi stay 0, while HDRWAVE keeps the value read.
  if (hdr.HDRWAVE > 0.2 && hdr.HDRWAVE < 2.0) {
    if (valid(real(21))) hdr.HDRDIST = real(21);
    if (valid(real(22))) hdr.HDRPHIBEG = real(22);
    if (valid(real(23))) hdr.HDRPHIEND = real(23);
  }
  // In this layout the pixel size follows from the number of records and is not read. The sizes
  // pair up by plate width: 1800 at 0.10 mm and 1200 at 0.15 mm both span 180 mm. A new size that
  // is not listed falls to 0.15.
  switch (pel.NREC) {
    case 1800:
    case 2400:
    case 3000:
    case 3450:
      hdr.HDRPIXEL = 0.10;
      break;
    default:
      hdr.HDRPIXEL = 0.15;
      break;
  }
  if (hdr.IMGDEBUG) {
    u.msg(" From header record in image");
    u.msg(strf(" NREC=%6d IYLEN=%6d LREC=%6d NREC=%6d", pel.NREC, pel.IYLEN, word(3), word(4)));
    u.msg(strf(" NOVFL=%8d NRECOVFL=%4d", novfl, nrecovfl));
    u.msg(strf(" Byte-swapping %d", hdr.BYTESWAP));
    list_geometry(hdr, u, "Phi start", "Phi end:");
    u.msg(strf(" Pixel size%7.4fmm", hdr.HDRPIXEL));
  }
  return 0;
}

// ---- R-AXIS ----

int raxis_header(PEL& pel, HDR& hdr, ImageFile& f, Units& u) {
  const std::size_t n = pel.NBYTE == 0 ? 1600 : static_cast<std::size_t>(pel.NBYTE);
  std::fill(hdr.HEADER.begin(), hdr.HEADER.begin() + 1600, 0);
  if (n > hdr.HEADER.size()) return bad_size(pel, u);
  if (hdr.IMGDEBUG) u.msg(strf(" In GETHDR, NBYTE=%6d  ISWAP=%3d", pel.NBYTE, 1));
  if (!read_into(hdr, f, 0, n)) return read_error(pel, u);
  std::uint8_t* h = hdr.HEADER.data();
  std::int32_t original = 0;
  // Only one byte order can pass this range. A value from 500 to 10000 fits in the two low bytes,
  // so its reversal has two zero low bytes and is either negative or at least 65536.
  if (!settle_byte_order(
          hdr, u, 1600, 788, [](std::int32_t v) { return v >= 500 && v <= 10000; }, original)) {
    u.msg(" The number of pixels in the X direction is unreasonable.");
    list_both_orders(u, original, int_at(h, 788));
    return kStatusBad;
  }
  list_binary(hdr, u, 400);
  pel.NREC = int_at(h, 788);
  pel.IYLEN = int_at(h, 772);
  if (!size_ok(pel.NREC) || !size_ok(pel.IYLEN)) return bad_size(pel, u);
  hdr.HDRDIST = hdr.HDRWAVE = hdr.HDRPHIBEG = hdr.HDRPHIEND = 0.0;
  // The model name is compared with its trailing blank, so an unpadded name would take this first
  // branch. Here the geometry stays at zero and only the padding of the records is worked out.
  if (pel.MODEL != "RAXISIV ") {
    // The word at 784 is the record length in bytes and a pixel takes two, so NEXTRA is the
    // padding behind the pixels. A length of 6016 with 3000 pixels leaves 16 bytes; a negative
    // result means that the record cannot hold its pixels.
    hdr.NEXTRA = int_at(h, 784) - 2 * pel.IYLEN;
    if (hdr.NEXTRA < 0 || hdr.NEXTRA > MAXHEAD) {
      u.msg(
          strf(" ***** ERROR ***** The record length %d in the header is shorter than"
               " %d pixels",
               int_at(h, 784), pel.IYLEN));
      return kStatusBad;
    }
  } else {
    hdr.NEXTRA = 0;
    if (valid(real_at(h, 292))) hdr.HDRWAVE = real_at(h, 292);
    if (valid(real_at(h, 344))) hdr.HDRDIST = real_at(h, 344);
    if (valid(real_at(h, 524))) hdr.HDRPHIBEG = real_at(h, 524);
    if (valid(real_at(h, 528))) hdr.HDRPHIEND = real_at(h, 528);
  }
  if (hdr.IMGDEBUG) {
    u.msg(" From Header Record In Image");
    u.msg(strf(" NREC=%6d IYLEN=%6d Nextra=%6d", pel.NREC, pel.IYLEN, hdr.NEXTRA));
    u.msg(strf(" Byte-Swapping %d", hdr.BYTESWAP));
    list_geometry(hdr, u, "Phi Start", "Phi End:");
  }
  return 0;
}

// ---- brace text headers ----

int header_too_long(Units& u, int length) {
  u.msg("");
  u.msg("");
  u.msg(" ***** ERROR *****");
  u.msg(strf(" The image header has %7d bytes but the maximum allowed is%7d", length, MAXHEAD));
  u.msg(strf(" Change the parameter MAXHEAD to at least%7d with a global edit and recompile.",
             length / 4 + 1));
  return kStatusBad;
}

// Reads one block of 512 bytes, then walks the entries ended by semicolons until the closing
// brace. The size, length and byte order keys serve both header kinds; sbc chooses which set of
// geometry keys is recognised. Keys that do not occur leave their fields as they were on entry.
int brace_header(PEL& pel, HDR& hdr, ImageFile& f, Units& u, bool sbc) {
  if (hdr.IMGDEBUG) u.msg(strf(" In GETHDR, NBYTE=%6d  ISWAP=%3d", pel.NBYTE, 1));
  if (!read_into(hdr, f, 0, 512)) return read_error(pel, u);
  const std::uint8_t* h = hdr.HEADER.data();
  list_text(hdr, u, 512);
  // Without the opening brace nothing is parsed; the sizes given by keyword
  // must then describe the image.
  if (h[0] != '{') return size_ok(pel.NREC) && size_ok(pel.IYLEN) ? 0 : bad_size(pel, u);
  std::size_t length = 512;
  bool length_seen = false;
  double osc = 0.0;
  std::string rot_start, rot_end, gonio;
  // Skips the opening brace and the one character after it, just as the step past a semicolon
  // below also skips the character behind it.
  std::size_t pos = 2;
  while (true) {
    std::size_t q = pos;
    while (q < length && h[q] != ';' && h[q] != '}') ++q;
    // Reached when the text ends without a closing brace, and also when HEADER_BYTES does not turn
    // up within the first 512 bytes, since the search is extended only after that key is seen.
    if (q >= length) {
      u.msg("");
      u.msg("");
      u.msg(" **** ERROR READING HEADER ****");
      return kStatusBad;
    }
    if (h[q] == '}') break;
    std::string line(reinterpret_cast<const char*>(h) + pos, q - pos);
    pos = q + 2;
    // An overlong entry is emptied, gets no key and is passed over without an error.
    if (line.size() > 132) line.clear();
    if (hdr.IMGDEBUG) u.msg(" LINE IS: " + line);
    const KeyValue kv = split_line(line);
    if (kv.key.empty()) continue;
    if (kv.key == "HEADER_BYTES") {
      const int n = nint(kv.number());
      // The range is tested before n is converted to an unsigned size, where a negative number
      // would become huge.
      if (n > MAXHEAD || n < 0) return header_too_long(u, n);
      hdr.header_length = n;
      // The remainder goes directly behind the first block, so offsets and pos run on unbroken. A
      // length of 1024 reads 512 more bytes; 512 or less reads nothing further. length_seen keeps
      // a repeated key from reading again, as the file has already moved on.
      if (!length_seen && n > 512) {
        if (!read_into(hdr, f, 512, static_cast<std::size_t>(n) - 512)) return read_error(pel, u);
      }
      if (!length_seen) length = std::max<std::size_t>(static_cast<std::size_t>(n), 512);
      length_seen = true;
    } else if (kv.key == "BYTE_ORDER") {
      const bool big = upper(kv.text().substr(0, 3)) == "BIG";
      // Swapping is needed when file and host differ: a little-endian host with BIG data gives 1,
      // and so does a big-endian host with little-endian data. Text that does not begin with BIG
      // counts as little-endian.
      hdr.BYTESWAP = (host_little_endian() == big) ? 1 : 0;
    } else if (kv.key == "SIZE1") {
      pel.IYLEN = nint(kv.number());
    } else if (kv.key == "SIZE2") {
      pel.NREC = nint(kv.number());
    } else if (!sbc) {
      if (kv.key == "PIXEL_SIZE")
        hdr.HDRPIXEL = kv.number();
      else if (kv.key == "DISTANCE")
        hdr.HDRDIST = kv.number();
      else if (kv.key == "WAVELENGTH")
        hdr.HDRWAVE = kv.number();
      else if (kv.key == "OSC_RANGE")
        osc = kv.number();
      else if (kv.key == "PHI")
        hdr.HDRPHIBEG = kv.number();
      else if (kv.key == "TWO_THETA")
        hdr.HDRTWOTHETA = kv.number();
    } else {
      if (kv.key == "SCAN_WAVELENGTH") {
        hdr.HDRWAVE = kv.number();
      } else if (kv.key == "SOURCE_POLARZ") {
        hdr.HDRPOLAR = kv.number();
      } else if (kv.key == "BEAMLINE_NAME") {
        hdr.beamline = kv.text().substr(0, 20);
        if (hdr.IMGDEBUG) u.msg(" Beamline name: " + hdr.beamline);
        if (hdr.beamline.size() > 10) {
          u.msg(" ***** ERROR *****");
          u.msg(" The beamline name (" + hdr.beamline +
                ") in the image header is more than 10 characters,");
          u.msg(" which means that the keywords will not be identified correctly.");
          u.msg(" Make changes to subroutine GETHDR.");
          return kStatusBad;
        }
        // The rotation keys are made from the beamline name, so that entry has to come before them
        // in the header. No separator is added: a name x1_ gives X1_ROTATION_START. Upper case is
        // needed because split_line raises the keys.
        const std::string b = upper(hdr.beamline);
        rot_start = b + "ROTATION_START";
        rot_end = b + "ROTATION_END";
      } else if (kv.key == "DETECTOR_NAMES") {
        hdr.detector = kv.text().substr(0, 20);
        if (hdr.IMGDEBUG) u.msg(" Detector name: " + hdr.detector);
        // The goniostat key is likewise recognised only after the detector name has been read.
        gonio = upper(hdr.detector) + "GONIO_VALUES";
      } else if (!rot_start.empty() && kv.key == rot_start) {
        hdr.HDRPHIBEG = kv.number();
      } else if (!rot_end.empty() && kv.key == rot_end) {
        hdr.HDRPHIEND = kv.number();
      } else if (!gonio.empty() && kv.key == gonio) {
        // Positions count from 0, so the distance is the sixth value and two-theta the second; a
        // shorter list gives 0 for what is missing.
        hdr.HDRDIST = kv.number(5);
        hdr.HDRTWOTHETA = kv.number(1);
      }
    }
  }
  if (!sbc) {
    // The sum waits until the loop has ended because OSC_RANGE and PHI may come in either order.
    // PHI 30 with OSC_RANGE 0.5 ends at 30.5.
    hdr.HDRPHIEND = hdr.HDRPHIBEG + osc;
  } else {
    // The pixel size follows from the record count: half as many pixels of twice the size span the
    // same width, about 210 mm. Other counts leave HDRPIXEL as it was.
    if (pel.NREC == 3072) hdr.HDRPIXEL = 0.06836;
    if (pel.NREC == 1536) hdr.HDRPIXEL = 0.13672;
    if (hdr.IMGDEBUG) {
      u.msg(" From header record in image");
      u.msg(strf(" NREC=%6d IYLEN=%6d", pel.NREC, pel.IYLEN));
      u.msg(strf(" Pixel size%8.5f mm Beam polarisation%7.3f", hdr.HDRPIXEL, hdr.HDRPOLAR));
      u.msg(strf(" Byte-swapping %d", hdr.BYTESWAP));
      list_geometry(hdr, u, "Phi start", "Phi end:");
      u.msg(strf(" Twotheta%8.2f", hdr.HDRTWOTHETA));
    }
  }
  // The sizes can be tested only now, since SIZE1 and SIZE2 may stand anywhere in the header.
  if (!size_ok(pel.NREC) || !size_ok(pel.IYLEN)) return bad_size(pel, u);
  return 0;
}

// ---- separator text header ----

int lips_header(PEL& pel, HDR& hdr, ImageFile& f, Units& u) {
  constexpr std::size_t kBytes = 2000;
  std::fill(hdr.HEADER.begin(), hdr.HEADER.begin() + kBytes, 0);
  const std::size_t got = f.read(hdr.HEADER.data(), kBytes);
  if (got != kBytes) return read_error(pel, u);
  const std::uint8_t* h = hdr.HEADER.data();
  // The header names its own separator: it is whatever byte stands second.
  const std::uint8_t sep = h[1];
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t end_mark = kBytes;
  for (std::size_t i = 0; i < kBytes; ++i) {
    // The brace ends the search at once, so text between the last separator and the brace does not
    // become a line.
    if (h[i] == '}') {
      end_mark = i;
      break;
    }
    if (h[i] == sep) {
      // The line keeps at most 80 characters; longer ones are cut.
      const std::size_t n = std::min<std::size_t>(i - start + 1, 80);
      lines.emplace_back(reinterpret_cast<const char*>(h) + start, n);
      start = i + 1;
      if (static_cast<int>(lines.size()) > NHLMAX) {
        u.msg(" ***** FATAL ERROR *****");
        u.msg(strf(" There are%5d lines in the header, but program is dimensioned",
                   static_cast<int>(lines.size())));
        u.msg(strf(" for a maximum oF%5d. Change parameter NHLMAX in subroutine gethdr.", NHLMAX));
        return kStatusBad;
      }
    }
  }
  if (end_mark == kBytes) {
    u.msg(" ***** FATAL ERROR *****");
    u.msg(
        strf(" Terminator  \"}\" not found in first%6d bytes of header", static_cast<int>(kBytes)));
    u.msg(" for scanner type: " + pel.SCANNER);
    return kStatusBad;
  }
  hdr.HEADBYTES = static_cast<int>(end_mark) + 2;  // 1-based position of "}" + 1
  if (hdr.IMGDEBUG) {
    u.msg(strf(" There are%4d lines in the header as follows", static_cast<int>(lines.size())));
    for (const auto& l : lines) u.msg(" " + l);
  }
  for (const auto& l : lines) {
    // Each line normally ends in its separator, which is blanked in a copy so that it cannot count
    // as part of a value.
    std::string line = l;
    for (char& c : line)
      if (static_cast<std::uint8_t>(c) == sep) c = ' ';
    const KeyValue kv = split_line(line);
    // PIXSIZE is in thousandths of a millimetre and is rounded to a whole number first: 150 gives
    // 0.15 mm, and 64.4 gives 0.064 mm.
    if (kv.key == "DIM_1")
      pel.IYLEN = nint(kv.number());
    else if (kv.key == "DIM_2")
      pel.NREC = nint(kv.number());
    else if (kv.key == "PIXSIZE")
      hdr.HDRPIXEL = 0.001 * nint(kv.number());
    else if (kv.key == "BYTEORDER") {
      // Works like BYTE_ORDER in the brace headers: only HIGHBYTEFIRST means big-endian, and a
      // difference from the host asks for swapping.
      const bool high = upper(kv.text().substr(0, 13)) == "HIGHBYTEFIRST";
      hdr.BYTESWAP = (host_little_endian() == high) ? 1 : 0;
    }
  }
  // The first read took a fixed 2000 bytes because the length was unknown. Stepping back and
  // reading exactly HEADBYTES leaves the file just behind the header, where the next read has to
  // begin.
  if (!f.back(kBytes)) return read_error(pel, u);
  if (!read_into(hdr, f, 0, static_cast<std::size_t>(hdr.HEADBYTES))) return read_error(pel, u);
  if (!size_ok(pel.NREC) || !size_ok(pel.IYLEN)) return bad_size(pel, u);
  return 0;
}

// ---- MAR CCD ----

int marccd_header(PEL& pel, HDR& hdr, ImageFile& f, Units& u) {
  const std::size_t n = pel.NBYTE == 0 ? 2048 : static_cast<std::size_t>(pel.NBYTE);
  std::fill(hdr.HEADER.begin(), hdr.HEADER.begin() + 2048, 0);
  if (n > hdr.HEADER.size()) return bad_size(pel, u);
  if (!read_into(hdr, f, 0, n)) return read_error(pel, u);
  std::uint8_t* h = hdr.HEADER.data();
  std::int32_t original = 0;
  // The word at 1052 is a fixed marker, so it settles the order without relying on the image size;
  // reversed, 1234 is a negative number.
  if (!settle_byte_order(
          hdr, u, 2048, 1052, [](std::int32_t v) { return v == 1234; }, original)) {
    u.msg(strf(" The byte order flag must be 1234. Withe the original byte order it is%16d",
               original));
    u.msg(strf(" and with swapped byte order it is%16d", int_at(h, 1052)));
    u.msg(" Is this really a MAR CCD image ?");
    return kStatusBad;
  }
  list_binary(hdr, u, 512);
  pel.NREC = int_at(h, 1104);
  pel.IYLEN = int_at(h, 1108);
  if (!size_ok(pel.NREC) || !size_ok(pel.IYLEN)) return bad_size(pel, u);
  // The geometry is stored as scaled integers with differing factors. A pixel word of 79000 is
  // 0.079 mm, a wavelength word of 100000 is 1.0 Angstrom and a distance word of 150000 is 150 mm.
  hdr.HDRPIXEL = 1e-6 * int_at(h, 1796);
  hdr.HDRPIXELY = 1e-6 * int_at(h, 1800);
  hdr.HDRNULLPIX = nint(0.001 * int_at(h, 1804));
  hdr.HDRWAVE = 1e-5 * int_at(h, 1932);
  hdr.HDRDIST = 0.001 * int_at(h, 1720);
  hdr.HDRTWOTHETA = 0.001 * int_at(h, 1692);
  int axis = int_at(h, 1756);
  // The number becomes a word offset below, so one outside 1 to 6 is replaced by axis 4 with a
  // warning, and the header is still accepted.
  if (axis < 1 || axis > 6) {
    axis = 4;
    u.msg(" ***** WARNING *****");
    u.msg(" Unrecognised rotation axis in header, phi values from header");
    u.msg(" may be incorrect.");
  }
  // The start angles are consecutive words behind the two-theta word at 1692: axis 1 is at 1696,
  // axis 4 at 1708 and axis 6 at 1716.
  const std::int32_t start = int_at(h, 1692 + 4 * static_cast<std::size_t>(axis));
  hdr.HDRPHIBEG = 0.001 * start;
  // The word at 1760 is the rotation width, so a start of 30000 and a width of 500 give 30.0 to
  // 30.5 degrees. Adding in double keeps the sum from overflowing an int.
  hdr.HDRPHIEND = 0.001 * (static_cast<double>(start) + int_at(h, 1760));
  if (hdr.IMGDEBUG) {
    const long long lrec = static_cast<long long>(pel.IYLEN) * int_at(h, 1112);
    u.msg(" From header record in image");
    u.msg(strf(" NREC=%6d IYLEN=%6d LREC=%6lld", pel.NREC, pel.IYLEN, lrec));
    u.msg(strf("  Byte-swapping %d", hdr.BYTESWAP));
    list_geometry(hdr, u, "Phi start", "Phi end:");
    u.msg(strf(" Pixel size in X%8.5f Pixel size in Y%8.5f Two theta%8.2f  Null pixel value%6d",
               hdr.HDRPIXEL, hdr.HDRPIXELY, hdr.HDRTWOTHETA, hdr.HDRNULLPIX));
    // The 18 goniostat values (bytes 1692 to 1760) in their units, eight to a line.
    for (int i = 0; i < 18; i += 8) {
      std::string line;
      for (int k = i; k < std::min(18, i + 8); ++k)
        line += strf("%10.3f", 0.001 * int_at(h, 1692 + 4 * static_cast<std::size_t>(k)));
      u.msg(line);
    }
  }
  return 0;
}

// ---- any other type: skipped header records ----

int skip_records(PEL& pel, HDR& hdr, ImageFile& f, Units& u) {
  // A HEADBYTES of zero means that no record size was given, and NBYTE stands in for it.
  if (hdr.HEADBYTES == 0) hdr.HEADBYTES = pel.NBYTE;
  if (hdr.IMGDEBUG)
    u.msg(strf(" Skipping%6d bytes in%3d header records", hdr.HEADBYTES, hdr.NHEADREC));
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::max(hdr.HEADBYTES, 0)));
  // The records are read into one reused buffer and dropped. Only the new file position matters,
  // and a file that is too short shows up as a short count.
  for (int i = 0; i < hdr.NHEADREC; ++i)
    if (f.read(scratch.data(), scratch.size()) != scratch.size()) return read_error(pel, u);
  return 0;
}

}  // namespace

// This list is also the byte order test of mar_header, so it must accept the marker 1234 besides
// the real sizes. A size added here needs its pixel size checked in mar_header.
bool mar_plate_size(std::int32_t w) {
  switch (w) {
    case 1200:
    case 1600:
    case 1800:
    case 2000:
    case 2300:
    case 2400:
    case 3000:
    case 3450:
    case 1234:
      return true;
    default:
      return false;
  }
}

// Scanner names are compared in full, blanks included, so "MAR " needs its trailing blank and
// stays distinct from "MARC"; only CCD is matched as a prefix. The overload counts are cleared
// first because mar_header alone sets them. The result is the status of the chosen reader.
int GETHDR(PEL& pel, HDR& hdr, ImageFile& file, Units& u, int& novfl, int& nrecovfl) {
  novfl = 0;
  nrecovfl = 0;
  const std::string& s = pel.SCANNER;
  if (s == "MAR " || s.rfind("CCD", 0) == 0) return mar_header(pel, hdr, file, u, novfl, nrecovfl);
  if (s == "RAXI") return raxis_header(pel, hdr, file, u);
  if (s == "TORV") return brace_header(pel, hdr, file, u, false);
  if (s == "SBC1") return brace_header(pel, hdr, file, u, true);
  if (s == "LIPS") return lips_header(pel, hdr, file, u);
  if (s == "MARC") return marccd_header(pel, hdr, file, u);
  return skip_records(pel, hdr, file, u);
}

}  // namespace rav::images
