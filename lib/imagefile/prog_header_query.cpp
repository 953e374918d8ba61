// header_query: prints one experiment value of the image header read from
// standard input, for shell scripts.
//
//   header_query [item [detector type]] < image
//
// Items: distance (default), wavelength, startphi, imsize / imsize1 /
// imsizef, imsize2 / imsizes, deltaphi, lift, rastersize / rastersize1 /
// rastersizef, rastersize2 / rastersizes, twotheta, beam_r, beam_s, endphi,
// type. Detector types: R-axis, MAR_CCD, MAR, MAR_IP, Princeton_CCD,
// TORV_Lumeral, or anything else (default NONE: R-AXIS by file size, else a
// keyword header or a MAR image plate by the leading bytes).
//
// One line on standard output and exit status 0; an unknown item, a header
// that cannot be read or is not of the kind asked for gives a message on
// standard error and a non-zero status (255 for the MAR image-plate cases).
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "image_error.hpp"
#include "keyword_header.hpp"
#include "smv_layout.hpp"
#include "mar_header.hpp"
#include "lib/common/output_file.hpp"

namespace {

// Codes shared by the argument table and the format readers, each of which switches on them.
// ITEM_NONE stands for a word not in the table and is rejected before any input is read.
enum Item {
  ITEM_NONE = 0,
  ITEM_DISTANCE = 1,
  ITEM_WAVELENGTH,
  ITEM_STARTPHI,
  ITEM_IMSIZE1,
  ITEM_IMSIZE2,
  ITEM_DELTAPHI,
  ITEM_LIFT,
  ITEM_RASTER1,
  ITEM_RASTER2,
  ITEM_TWOTHETA,
  ITEM_BEAM_R,
  ITEM_BEAM_S,
  ITEM_ENDPHI,
  ITEM_TYPE
};

// One accepted spelling of an item. axis_aware matters to keyword headers alone: with it set, the
// header's DETNAME may swap which of the two axes is printed.
struct ItemWord {
  const char* word;
  int code;
  bool axis_aware;
};

// Several words can share a code: imsize, imsize1 and imsizef all give ITEM_IMSIZE1, but only
// imsizef is axis aware. Keep the words distinct, because the lookup runs through the whole table
// and a later duplicate would win.
constexpr ItemWord kItems[] = {
    {"distance", ITEM_DISTANCE, false},  {"wavelength", ITEM_WAVELENGTH, false},
    {"startphi", ITEM_STARTPHI, false},  {"imsize", ITEM_IMSIZE1, false},
    {"imsize1", ITEM_IMSIZE1, false},    {"imsizef", ITEM_IMSIZE1, true},
    {"imsize2", ITEM_IMSIZE2, false},    {"imsizes", ITEM_IMSIZE2, true},
    {"deltaphi", ITEM_DELTAPHI, false},  {"lift", ITEM_LIFT, false},
    {"rastersize", ITEM_RASTER1, false}, {"rastersize1", ITEM_RASTER1, false},
    {"rastersizef", ITEM_RASTER1, true}, {"rastersize2", ITEM_RASTER2, false},
    {"rastersizes", ITEM_RASTER2, true}, {"twotheta", ITEM_TWOTHETA, false},
    {"beam_r", ITEM_BEAM_R, false},      {"beam_s", ITEM_BEAM_S, false},
    {"endphi", ITEM_ENDPHI, false},      {"type", ITEM_TYPE, false},
};

constexpr int kFail = 1;  // failures the caller must see
constexpr int kMarFail = 255;

// Reads up to n bytes of standard input (fewer at its end).
std::size_t read_stdin(std::vector<std::uint8_t>& buf, std::size_t n) {
  // New bytes go after those already in the buffer, so a caller can read the start of a header and
  // then extend it. The resize may move the storage, so take pointers and views into the buffer
  // only after the last read.
  std::size_t start = buf.size();
  buf.resize(start + n);
  std::size_t got = 0;
  while (got < n) {
    std::size_t r = std::fread(buf.data() + start + got, 1, n - got, stdin);
    if (r == 0) break;
    got += r;
  }
  // Cut back to what really arrived, so that buf.size() can serve as the limit in the callers'
  // bounds checks.
  buf.resize(start + got);
  return got;
}

// Gives -1 for a pipe, a terminal or a failed fstat. That matches neither of the R-AXIS sizes, so
// piped input goes on to the test of its leading bytes.
long long stdin_size() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

void read_error() { std::fprintf(stderr, "header_query: read error.\n"); }

// Both limits are excluded, and a NaN fails the comparisons too, so print_pixel turns it into
// 0.0000.
bool pixel_plausible(double p) { return p > 0.001 && p < 5; }

void print_pixel(double p) { std::printf("%.4f\n", pixel_plausible(p) ? p : 0.0); }

void print_size(int v) {
  // Sides from 501 to 4999 are printed as they are; 500 or 5000 prints 0.
  if (v >= 501 && v <= 4999) {
    std::printf("%d\n", v);
  } else {
    std::printf("0\n");
  }
}

// Reads the leading number and ignores what follows, so "1.54 A" gives 1.54. Empty or non-numeric
// text gives 0.
double number(const std::string& text) {
  double v = 0;
  if (std::sscanf(text.c_str(), "%lf", &v) != 1) v = 0;
  return v;
}

// Strips blanks only, not tabs or newlines. Once a first non-blank is found, the search for the
// last one must succeed too.
std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// ---- keyword header ----

int keyword_header(std::vector<std::uint8_t>& buf, int item, bool axis_aware,
                   const std::string& detector) {
  // The length is taken from the five bytes at offset 15: "{\nHEADER_BYTES" fills 14 bytes and one
  // separator follows. The sixth, zero byte ends the string for sscanf. With fewer than 20 bytes
  // the field stays empty and the parse below fails.
  char field[6] = {};
  if (buf.size() >= 20) std::memcpy(field, buf.data() + 15, 5);
  int len = 0;
  if (std::sscanf(field, "%d", &len) != 1 || len < kyp::HEADER_EMPTY_BYTES) {
    std::fprintf(stderr, "header_query: unreadable HEADER_BYTES in the keyword header\n");
    return kFail;
  }
  // The caller has read at most the first 2400 bytes. A header of 4096 bytes therefore needs 1696
  // more, which read_stdin appends to the same buffer. Reserving first lets a failed allocation be
  // reported with its own message.
  if (static_cast<std::size_t>(len) > buf.size()) {
    try {
      buf.reserve(static_cast<std::size_t>(len));
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr,
                   "header_query: cannot malloc %d bytes for header storage for SMV format\n", len);
      return kFail;
    }
    std::size_t want = static_cast<std::size_t>(len) - buf.size();
    if (read_stdin(buf, want) != want) {
      std::fprintf(stderr, "header_query: cannot read residual of SMV header (%d bytes)\n",
                   static_cast<int>(want));
      return kFail;
    }
  }
  // Made only now that the buffer has its final size, since an earlier view could point at
  // released storage. It ends at len, so pixel bytes already read after the header are not
  // searched for keys.
  std::string_view hv(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(len));
  // An absent key reads as empty text, so the cases below treat a missing key and an empty value
  // alike.
  auto get = [&](const char* key) { return kyp::header_find(hv, key).value_or(""); };
  // The items that read the image's size take it as every reader of
  // keyword-header images does, and from a file the header must describe
  // the file (a damaged image gives no size).
  if (item == ITEM_IMSIZE1 || item == ITEM_IMSIZE2 || item == ITEM_TYPE) {
    try {
      const kyp::SmvLayout l = kyp::smv_layout(hv, "standard input", kFail);
      if (l.dim != 2)
        throw kyp::ImageFileError("standard input", "DIM " + std::to_string(l.dim) +
                                                         ": an image has two dimensions (DIM 2)");
      const std::string type = trimmed(get("TYPE"));
      const int bits = kyp::smv_element_bits(type);
      // Without a positive element width there is no expected byte count to hold against the file,
      // so the size comparison is left out.
      if (bits > 0)
        kyp::check_smv_file_size(l, kyp::smv_data_bytes(l.elements, bits), stdin_size(),
                                 "standard input", kFail);
    } catch (const kyp::ImageFileError& e) {
      std::fprintf(stderr, "header_query: %s\n", e.what());
      return kFail;
    }
  }
  // The first key wins whenever it has a value; the second is only a fallback.
  auto either = [&](const char* a, const char* b) {
    std::string v = get(a);
    return v.empty() ? get(b) : v;
  };
  // True only for the imsizef, imsizes, rastersizef and rastersizes spellings, and then only when
  // the detector is named Yw_. It exchanges the two axes in the size and raster cases.
  const bool yw = axis_aware && get("DETNAME") == "Yw_";
  // Selects the beam centre convention with the half pixel offset. NONE is also the default
  // detector, so another unrecognized detector word reaches the same keyword header but gets the
  // plain quotient.
  const bool centred = detector == "TORV_Lumeral" || detector == "NONE";
  // PIXEL_SIZE may hold one number or two: "0.1" gives 0.1 for both, "0.1 0.2" gives 0.1 and 0.2,
  // and unreadable text gives 0 for both.
  auto pixel_pair = [&](double* first, double* second) {
    std::string p = trimmed(get("PIXEL_SIZE"));
    double a = 0, b = 0;
    int n = std::sscanf(p.c_str(), "%lf %lf", &a, &b);
    if (n < 1) a = 0;
    if (p.find(' ') == std::string::npos || n < 2) b = a;
    *first = a;
    *second = b;
  };
  switch (item) {
    case ITEM_DISTANCE:
      std::printf("%.3f\n", number(either("DISTANCE", "DIST")));
      break;
    case ITEM_WAVELENGTH:
      std::printf("%.4f\n", number(either("WAVELENGTH", "WAVE")));
      break;
    case ITEM_STARTPHI:
      std::printf("%.3f\n", number(either("OSC_START", "PHIST")));
      break;
    case ITEM_IMSIZE1:
    case ITEM_IMSIZE2: {
      // The inequality acts as an exclusive or: imsizef normally reads SIZE1, but SIZE2 for a Yw_
      // detector, and imsizes does the reverse.
      bool first = (item == ITEM_IMSIZE1) != yw;
      std::string text = get(first ? "SIZE1" : "SIZE2");
      int v = 0;
      if (std::sscanf(text.c_str(), "%d", &v) != 1) v = 0;
      // The parsed value only decides whether the size is in range; what gets printed is the
      // header's own text.
      if (v < 501 || v > 4999) {
        std::printf("0\n");
      } else {
        std::printf("%s\n", text.c_str());
      }
      break;
    }
    case ITEM_DELTAPHI:
      std::printf("%.3f\n", number(either("OSC_RANGE", "PHIINC")));
      break;
    case ITEM_LIFT:
    case ITEM_TWOTHETA: {
      std::string v = either("TWOTHETA", "THETA");
      std::printf("%.3f\n", v.empty() ? 0.0 : number(v));
      break;
    }
    case ITEM_RASTER1:
    case ITEM_RASTER2: {
      if (get("PIXEL_SIZE").empty()) {
        std::printf("0.0000\n");
        break;
      }
      double a, b;
      pixel_pair(&a, &b);
      // Same exchange of axes as for the image size.
      bool take_first = (item == ITEM_RASTER1) != yw;
      print_pixel(take_first ? a : b);
      break;
    }
    case ITEM_BEAM_R:
    case ITEM_BEAM_S: {
      const bool r = item == ITEM_BEAM_R;
      // The r coordinate comes from the Y key and the s coordinate from the X key.
      std::string centre = get(r ? "BEAM_CENTER_Y" : "BEAM_CENTER_X");
      double value = 0;
      if (centre.empty()) {
        double a = 0, b = 0;
        // BEAM_POSITION is the fallback and its numbers are printed without division by the pixel
        // size, the first as beam_r and the second as beam_s. A number that is missing counts as
        // 0.
        int n = std::sscanf(get("BEAM_POSITION").c_str(), "%lf %lf", &a, &b);
        value = r ? (n >= 1 ? a : 0) : (n >= 2 ? b : 0);
      } else {
        double p, unused;
        pixel_pair(&p, &unused);
        double c = number(centre);
        // Guards the division; without a positive pixel size the result stays 0. With SIZE2 =
        // 2304, pixel 0.1 and a centre of 100, the quotient is 1000. The centred form then gives
        // beam_r = 2304 + 0.5 - 1000 = 1304.50, counted from the opposite edge, and beam_s =
        // 1000.50. Otherwise both print 1000.00.
        if (p > 0) {
          if (r) {
            value = centred ? number(get("SIZE2")) + 0.5 - c / p : c / p;
          } else {
            value = centred ? c / p + 0.5 : c / p;
          }
        }
      }
      std::printf("%.2f\n", value);
      break;
    }
    case ITEM_ENDPHI:
      // The header has no end angle that is read here, so it is start plus range: 30 and 0.5 print
      // 30.500.
      std::printf("%.3f\n",
                  number(either("OSC_START", "PHIST")) + number(either("OSC_RANGE", "PHIINC")));
      break;
    case ITEM_TYPE: {
      // The detector name takes precedence; otherwise SIZE1 alone picks the label, and a width not
      // in the list gives "Lu?".
      if (get("DETNAME") == "Yw_") {
        std::printf("Yw\n");
        break;
      }
      int s1 = static_cast<int>(number(get("SIZE1")));
      std::printf("%s\n", s1 == 1152 ? "Lu1" : s1 == 2304 ? "Lu4" : s1 == 4096 ? "Lu210" : "Lu?");
      break;
    }
  }
  return 0;
}

// ---- MAR image plate ----

std::int32_t host_int(const std::uint8_t* p) {
  // memcpy avoids an unaligned or wrongly typed access into the byte buffer. The result is in the
  // host's byte order, so any swapping is up to the caller.
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

float host_float(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// Needs the first 2400 bytes of the image; both calls make sure of that. Numbers are taken from
// the converted copy h, while the text lines are searched in the raw bytes.
int mar_plate(const std::vector<std::uint8_t>& raw, int item) {
  std::vector<std::uint8_t> h(raw);
  h.resize(2400, 0);
  kyp::convert_marheader(raw.data(), h.data());
  const std::int32_t w0 = host_int(h.data());
  // The first word doubles as the format test: it is either the marker 1234 of the newer layout or
  // the first side of an older image, and both must lie in 1000..5000.
  if (w0 < 1000 || w0 > 5000) return kMarFail;
  // Indices count four-byte words, not bytes: word(6) starts at byte 24.
  auto word = [&](int n) { return host_int(h.data() + 4 * n); };
  auto real = [&](int n) { return static_cast<double>(host_float(h.data() + 4 * n)); };
  double distance, wavelength, start, end, px, py, beam1, beam2, lift;
  int size1, size2;
  const bool newer = w0 == 1234;
  if (newer) {
    // One side length serves both axes here, and the other values are scaled integers: word(9) =
    // 150000 gives a distance of 150.000, and word(8) = 1541800 a wavelength of 1.5418.
    size1 = size2 = word(1);
    px = word(6) * 0.001;
    py = word(7) * 0.001;
    wavelength = word(8) * 0.000001;
    distance = word(9) * 0.001;
    start = word(10) * 0.001;
    end = word(11) * 0.001;
    lift = word(12) * 0.001;
    // The image centre is the default until a CENTER line replaces it. The division is an integer
    // one, so 2345 gives 1172.
    beam1 = beam2 = size1 / 2;
    // The header text after the integer words: a "CENTER" line gives the
    // beam centre, "END" ends the search.
    std::string text(reinterpret_cast<const char*>(raw.data()) + 52, raw.size() - 52);
    // The text begins at byte 52, right after word 12, the last integer used above.
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      // Advanced before the line is examined, so that the continue for a blank line cannot loop on
      // the same spot.
      pos = nl == std::string::npos ? text.size() : nl + 1;
      char first[64] = {};
      if (std::sscanf(line.c_str(), "%63s", first) != 1) continue;
      if (std::strcmp(first, "END") == 0) break;
      if (std::strcmp(first, "CENTER") == 0) {
        float a = 0, b = 0;
        // Skipped words are not counted in n. A line "CENTER X 600.5 Y 598.2" gives a = 600.5, b =
        // 598.2 and n = 2.
        int n = std::sscanf(line.c_str(), "%*s %*s %f %*s %f", &a, &b);
        // Each coordinate is accepted on its own; one that is missing or outside 0..10000 leaves
        // its default in place.
        if (n >= 1 && a > 0 && a < 10000) beam1 = a;
        if (n >= 2 && b > 0 && b < 10000) beam2 = b;
        break;
      }
    }
  } else {
    // In the older layout the sides are integers in words 0 and 1, and the remaining values are
    // floats used without scaling.
    size1 = word(0);
    size2 = word(1);
    distance = real(20);
    wavelength = real(19);
    start = real(21);
    end = real(22);
    px = real(15);
    py = real(16);
    beam1 = real(17);
    beam2 = real(18);
    lift = real(23);
  }
  switch (item) {
    case ITEM_DISTANCE:
      std::printf("%.3f\n", distance);
      break;
    case ITEM_WAVELENGTH:
      std::printf("%.4f\n", wavelength);
      break;
    case ITEM_STARTPHI:
      std::printf("%.3f\n", start);
      break;
    case ITEM_IMSIZE1:
      print_size(size1);
      break;
    case ITEM_IMSIZE2:
      print_size(size2);
      break;
    case ITEM_DELTAPHI:
      std::printf("%.3f\n", end - start);
      break;
    case ITEM_LIFT:
      std::printf("%.3f\n", lift);
      break;
    case ITEM_RASTER1:
      print_pixel(px);
      break;
    case ITEM_RASTER2:
      print_pixel(py);
      break;
    case ITEM_TWOTHETA:
      std::printf("0.000\n");
      break;
    case ITEM_BEAM_R:
      // beam_r pairs the second beam coordinate with the second pixel size, and beam_s the first
      // with the first. An implausible pixel size makes the matching coordinate print as 0.
      std::printf("%.2f\n", pixel_plausible(py) ? beam2 : 0.0);
      break;
    case ITEM_BEAM_S:
      std::printf("%.2f\n", pixel_plausible(px) ? beam1 : 0.0);
      break;
    case ITEM_ENDPHI:
      std::printf("%.3f\n", end);
      break;
    case ITEM_TYPE:
      std::printf("%s\n", newer ? "pck" : "image");
      break;
  }
  return 0;
}

// ---- MAR CCD ----

int mar_ccd(int item) {
  std::vector<std::uint8_t> buf;
  // All offsets used below lie inside this one block, so a short read is refused and the accessors
  // need no bounds checks.
  if (read_stdin(buf, 4096) != 4096) {
    read_error();
    return kFail;
  }
  // The word at 1104 is the image width, which doubles as the byte order test. A width of 2048 in
  // the other order reads as 524288, above 5000, so every field is then swapped.
  const bool reverse = [&] {
    std::int32_t v = host_int(buf.data() + 1104);
    return v < 0 || v > 5000;
  }();
  // The swap is done on the unsigned value and the sign restored afterwards, so negative angles
  // survive: -30000 scaled by 0.001 gives -30.000.
  auto at = [&](int off) {
    std::uint32_t v;
    std::memcpy(&v, buf.data() + off, 4);
    if (reverse) v = __builtin_bswap32(v);
    return static_cast<double>(static_cast<std::int32_t>(v));
  };
  const double distance = at(1664) * 0.001, start_distance = at(1720) * 0.001;
  const double start = at(1708) * 0.001, end = at(1740) * 0.001;
  switch (item) {
    case ITEM_DISTANCE:
      // A distance below 0.001, zero included, is replaced by the start distance.
      std::printf("%.3f\n", distance < 0.001 ? start_distance : distance);
      break;
    case ITEM_WAVELENGTH:
      std::printf("%.4f\n", at(1932) * 0.00001);
      break;
    case ITEM_STARTPHI:
      std::printf("%.3f\n", start);
      break;
    case ITEM_IMSIZE1:
      std::printf("%d\n", static_cast<int>(at(1104)));
      break;
    case ITEM_IMSIZE2:
      std::printf("%d\n", static_cast<int>(at(1108)));
      break;
    case ITEM_DELTAPHI:
      std::printf("%.3f\n", end - start);
      break;
    case ITEM_LIFT:
    case ITEM_TWOTHETA:
      std::printf("%.3f\n", at(1692) * 0.001);
      break;
    case ITEM_RASTER1:
      // The stored integer is scaled by a millionth before the plausibility test: 80000 prints
      // 0.0800.
      print_pixel(at(1796) * 0.000001);
      break;
    case ITEM_RASTER2:
      print_pixel(at(1800) * 0.000001);
      break;
    case ITEM_BEAM_R:
      std::printf("%.2f\n", at(1672) * 0.001);
      break;
    case ITEM_BEAM_S:
      std::printf("%.2f\n", at(1668) * 0.001);
      break;
    case ITEM_ENDPHI:
      std::printf("%.3f\n", end);
      break;
    case ITEM_TYPE:
      std::printf("ccd\n");
      break;
  }
  return 0;
}

// ---- R-AXIS ----

int raxis(int item) {
  std::vector<std::uint8_t> buf;
  if (read_stdin(buf, 1024) != 1024) {
    read_error();
    return kFail;
  }
  auto real = [&](int off) { return host_float(buf.data() + off); };
  int from = 0, to = 0;
  // Four header floats are handed over to find out which number format they are in; differing from
  // and to codes mean that the floats have to be converted.
  kyp::get_cvt_args(real(776), real(544), real(292), real(344), &from, &to);
  if (from != to) {
    // These are exactly the ten float offsets the switch below reads. A new float item must have
    // its offset added here, or it would be printed unconverted. The conversion is done in place.
    for (int off : {292, 344, 524, 528, 540, 544, 548, 556, 776, 780}) {
      kyp::cvt_ftof(buf.data() + off, from, buf.data() + off, to, 0);
    }
  }
  std::int32_t lrecl = host_int(buf.data() + 784), nrec = host_int(buf.data() + 788);
  // The integers have their own byte order test, apart from the floats. The record length decides
  // for both words: 4000 read in the wrong order comes out negative, so it and the record count
  // are swapped together.
  if (lrecl < 0 || lrecl > 5000) {
    lrecl = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(lrecl)));
    nrec = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(nrec)));
  }
  auto d = [&](int off) { return static_cast<double>(real(off)); };
  switch (item) {
    case ITEM_DISTANCE:
      std::printf("%.3f\n", d(344));
      break;
    case ITEM_WAVELENGTH:
      std::printf("%.4f\n", d(292));
      break;
    case ITEM_STARTPHI:
      std::printf("%.3f\n", d(524));
      break;
    case ITEM_IMSIZE1:
      // The record length is in bytes and a pixel takes two, so 4000 prints 2000. The range check
      // applies to the length before halving.
      std::printf("%d\n", lrecl >= 501 && lrecl <= 4999 ? lrecl / 2 : 0);
      break;
    case ITEM_IMSIZE2:
      print_size(nrec);
      break;
    case ITEM_DELTAPHI:
      std::printf("%.3f\n", d(528) - d(524));
      break;
    case ITEM_LIFT:
      std::printf("%.3f\n", d(548));
      break;
    case ITEM_RASTER1:
      print_pixel(d(776));
      break;
    case ITEM_RASTER2:
      print_pixel(d(780));
      break;
    case ITEM_TWOTHETA:
      std::printf("%.3f\n", d(556));
      break;
    case ITEM_BEAM_R:
      std::printf("%.2f\n", d(544));
      break;
    case ITEM_BEAM_S:
      std::printf("%.2f\n", d(540));
      break;
    case ITEM_ENDPHI:
      std::printf("%.3f\n", d(528));
      break;
    case ITEM_TYPE:
      // Only the leading mark "R-AXIS2" is tested; anything else is reported as RAXIS4.
      std::printf("%s\n", std::memcmp(buf.data(), "R-AXIS2", 7) == 0 ? "RAXIS2" : "RAXIS4");
      break;
  }
  return 0;
}

// ---- Princeton CCD (TIFF) ----

int princeton(int item) {
  std::vector<std::uint8_t> buf;
  // A frame shorter than 4096 bytes is accepted here, so each later access is checked against the
  // bytes actually read.
  read_stdin(buf, 4096);
  if (buf.size() < 8 || buf[0] != 'I' || buf[1] != 'I') {
    std::fprintf(stderr, "header_query: not a Princeton CCD frame (no \"II\" TIFF mark)\n");
    return kFail;
  }
  std::uint32_t dir = static_cast<std::uint32_t>(buf[4] | buf[5] << 8);
  // A directory offset above 256 is taken as a sign of swapped bytes: offset 8 stored high byte
  // first reads as 2048. The decision then applies to all 16-bit and 32-bit values of the file.
  const bool reverse = dir > 256;
  auto u16 = [&](std::size_t off) {
    std::uint16_t v = static_cast<std::uint16_t>(buf[off] | buf[off + 1] << 8);
    return reverse ? __builtin_bswap16(v) : v;
  };
  auto u32 = [&](std::size_t off) {
    // Built byte by byte, so the result does not depend on the host. The top byte is widened to
    // unsigned before the shift to keep it out of an int's sign bit.
    std::uint32_t v = static_cast<std::uint32_t>(buf[off] | buf[off + 1] << 8 | buf[off + 2] << 16 |
                                                 static_cast<std::uint32_t>(buf[off + 3]) << 24);
    return reverse ? __builtin_bswap32(v) : v;
  };
  if (reverse) dir = __builtin_bswap16(static_cast<std::uint16_t>(dir));
  // The two bytes of the entry count must be in the buffer before they are read.
  if (dir + 2 > buf.size()) {
    std::fprintf(stderr, "header_query: TIFF directory at %u lies outside the first %zu bytes\n",
                 dir, buf.size());
    return kFail;
  }
  const std::size_t entries = u16(dir);
  int size1 = 0, size2 = 0;
  std::uint32_t text_offset = 0, text_length = 0;
  for (std::size_t k = 0; k < entries; ++k) {
    // Entries are 12 bytes each after the two-byte count: with the directory at 8, entry 1 starts
    // at 22. Within an entry the tag is at 0, the count at 4 and the value at 8, all covered by
    // the one check below.
    std::size_t e = dir + 2 + 12 * k;
    if (e + 12 > buf.size()) {
      std::fprintf(stderr, "header_query: TIFF directory runs past the first %zu bytes\n",
                   buf.size());
      return kFail;
    }
    const unsigned tag = u16(e);
    // Tag 256 is the TIFF image width and 257 its length, so imsize1 reports the number of rows
    // and imsize2 the pixels per row.
    if (tag == 256) size2 = static_cast<int>(u32(e + 8));
    if (tag == 257) size1 = static_cast<int>(u32(e + 8));
    if (tag == 36870) {
      text_length = u32(e + 4);
      text_offset = u32(e + 8);
    }
  }
  double chip = 0, range = 0;
  int binning = 1;
  if (text_length > 0) {
    // The text may lie beyond the first block: read on to its end.
    const std::uint64_t text_end = std::uint64_t{text_offset} + text_length;
    // The end is computed in 64 bits because offset plus length could wrap in 32. The second
    // comparison catches input that ended before the text did.
    if (text_end > buf.size()) read_stdin(buf, static_cast<std::size_t>(text_end - buf.size()));
    if (text_end > buf.size()) {
      std::fprintf(stderr,
                   "header_query: TIFF text of %u bytes at %u runs past the end of the file\n",
                   text_length, text_offset);
      return kFail;
    }
    std::string text(reinterpret_cast<const char*>(buf.data()) + text_offset, text_length);
    // Every position is tried, not just line starts, so a keyword is found after other text on its
    // line as well. The first-letter test avoids copying a line for each character. If a keyword
    // occurs twice, the later one counts.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c0 = text[i];
      if (c0 != 'C' && c0 != 'H' && c0 != 'R') continue;
      std::string rest = text.substr(i, text.find('\n', i) - i);
      if (rest.compare(0, 4, "CHIP") == 0) {
        char a[64], b[64], c[64];
        if (std::sscanf(rest.c_str(), "%63s %63s %63s", a, b, c) == 3) {
          // The third word of the CHIP line selects the unbinned pixel size.
          chip = std::strcmp(c, "TH1K") == 0 ? 0.0509 : 0.04095;
        }
      } else if (rest.compare(0, 4, "HBIN") == 0) {
        char a[64], b[64];
        int n = 0;
        // A zero, negative or unreadable bin count is ignored and the earlier value, at first 1,
        // stays.
        if (std::sscanf(rest.c_str(), "%63s %63s %d", a, b, &n) == 3 && n > 0) binning = n;
      } else if (rest.compare(0, 6, "Range=") == 0) {
        float r = 0;
        if (std::sscanf(rest.c_str(), "Range=%f", &r) == 1) range = r;
      }
    }
  }
  // Without a CHIP line the pixel size is unknown and prints as 0.
  const double pixel = binning * chip;
  switch (item) {
    case ITEM_IMSIZE1:
      print_size(size1);
      break;
    case ITEM_IMSIZE2:
      print_size(size2);
      break;
    case ITEM_DELTAPHI:
      std::printf("%.3f\n", range);
      break;
    case ITEM_RASTER1:
    case ITEM_RASTER2:
      // Both axes share one size: binning 2 on a TH1K chip gives 2 * 0.0509 = 0.1018.
      print_pixel(pixel);
      break;
    default:
      break;  // not held by these frames
  }
  return 0;
}

// Checks the item first, then picks a reader. Standard input is read forward only, so the order
// matters: raxis, mar_ccd and princeton read from the first byte themselves and must be called
// before anything is consumed, while keyword_header and mar_plate take the bytes already read.
int header_query_main(int argc, char** argv) {
  const std::string item_word = argc > 1 ? argv[1] : "distance";
  const std::string detector = argc > 2 ? argv[2] : "NONE";
  int item = ITEM_NONE;
  bool axis_aware = false;
  for (const auto& w : kItems) {
    if (item_word == w.word) {
      item = w.code;
      axis_aware = w.axis_aware;
    }
  }
  if (item == ITEM_NONE) {
    std::fprintf(stderr, "header_query: unrecognized argument: %s\n", item_word.c_str());
    return kFail;
  }
  std::vector<std::uint8_t> buf;
  if (detector == "R-axis") return raxis(item);
  if (detector == "MAR_CCD") return mar_ccd(item);
  if (detector == "MAR" || detector == "MAR_IP") {
    if (read_stdin(buf, 2400) != 2400) {
      read_error();
      return kMarFail;
    }
    return mar_plate(buf, item);
  }
  if (detector == "Princeton_CCD") return princeton(item);
  if (detector == "TORV_Lumeral") {
    // A short image is acceptable as long as the first 20 bytes, which include the header length
    // field, are there.
    if (read_stdin(buf, 2400) != 2400 && buf.size() < 20) {
      read_error();
      return kMarFail;
    }
    return keyword_header(buf, item, axis_aware, detector);
  }
  const long long size = stdin_size();
  // R-AXIS images are recognized by exact file size, before any byte is read, because raxis does
  // its own reading.
  if (size == 7786496 || size == 18006000) return raxis(item);
  const std::size_t got = read_stdin(buf, 2400);
  const bool keyword = got >= 14 && std::memcmp(buf.data(), "{\nHEADER_BYTES", 14) == 0;
  // A small keyword-header image may be shorter than 2400 bytes.
  if (got < 2400 && !keyword) {
    read_error();
    return kFail;
  }
  if (keyword) return keyword_header(buf, item, axis_aware, detector);
  // What is not a keyword header is tried as a MAR plate, whose first word decides whether it is
  // accepted.
  const int st = mar_plate(buf, item);
  if (st != 0) std::fprintf(stderr, "header_query: not a keyword header or MAR image plate\n");
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  kyp::check_output_at_exit("header_query");
  // Exceptions that the readers do not handle, such as a failed allocation, end here as a message
  // and a status of 1.
  try {
    return header_query_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "header_query: %s\n", e.what());
    return 1;
  }
}
