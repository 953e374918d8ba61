/*
 * Stores calibration records as keyword headers and reads them back, and writes colour tables
 * behind such a header. Tables of key names and member pointers drive both wrcal and rdcal, so a
 * key and its field are paired in one place. wrcal turns the fields into text and leaves the file
 * writing to wrhead, while rdcal checks TYPE before it parses anything into the record. wrctbl
 * handles its output itself: it builds and pads the header, then sends interleaved colour bytes
 * through an OutputFile in blocks.
 */
#include "calibration.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "dskio.hpp"
#include "file_io.hpp"
#include "image_error.hpp"
#include "keyword_header.hpp"

namespace kyp {
namespace {

// The member pointer lets one loop serve all integer fields: with the X_SIZE entry, r.*f.field is
// r.x_size.
struct IntField {
  const char* key;
  std::int32_t CalibrationRecord::*field;
};
struct RealField {
  const char* key;
  float CalibrationRecord::*field;
  // Used for writing only; rdcal parses every real with %f, which accepts exponents too.
  const char* format;
};

using C = CalibrationRecord;
// The strings are the spelling in the file. If one is changed, rdcal no longer finds that key in
// files already written and the field keeps its earlier value.
constexpr IntField kInts[] = {{"X_SIZE", &C::x_size},         {"Y_SIZE", &C::y_size},
                              {"XINT_START", &C::xint_start}, {"YINT_START", &C::yint_start},
                              {"XINT_STEP", &C::xint_step},   {"YINT_STEP", &C::yint_step},
                              {"XINV_START", &C::xinv_start}, {"YINV_START", &C::yinv_start},
                              {"XINV_STEP", &C::xinv_step},   {"YINV_STEP", &C::yinv_step}};
constexpr RealField kAlways[] = {{"X_BEAM", &C::x_beam, "%f"},
                                 {"Y_BEAM", &C::y_beam, "%f"},
                                 {"SPACING", &C::spacing, "%f"},
                                 {"X_SCALE", &C::x_scale, "%f"},
                                 {"Y_SCALE", &C::y_scale, "%f"}};
// Zero stands for "not set" here and is not written. A reader whose record already holds a nonzero
// value therefore keeps it, so start from a fresh record to get the zeros back.
constexpr RealField kOptional[] = {{"X_CENTER", &C::x_center, "%f"},
                                   {"Y_CENTER", &C::y_center, "%f"},
                                   {"X_PT_CENTER", &C::x_pt_center, "%f"},
                                   {"Y_PT_CENTER", &C::y_pt_center, "%f"},
                                   {"RATIO", &C::ratio, "%f"},
                                   {"VER_SLOPE", &C::ver_slope, "%f"},
                                   {"HORZ_SLOPE", &C::horz_slope, "%f"},
                                   {"RADIAL_A", &C::radial_a, "%f"},
                                   {"RADIAL_A1", &C::radial_a1, "%f"},
                                   {"RADIAL_B", &C::radial_b, "%f"},
                                   {"RADIAL_C", &C::radial_c, "%f"}};

std::string fmt_real(const char* format, float v) {
  // The largest float takes 39 digits before the point, so with sign, point and six decimals %f
  // needs 47 characters and fits.
  char text[64];
  std::snprintf(text, sizeof text, format, static_cast<double>(v));
  return text;
}

}  // namespace

int wrcal(const char* filename, const CalibrationRecord& r) {
  KeywordHeader h;
  h.put("TYPE", "calibration_file");
  for (const auto& f : kInts) h.put(f.key, std::to_string(r.*f.field));
  // Nine significant digits restore a float exactly, and small values survive: %f would turn
  // 0.0000001 into 0.000000.
  h.put("PSCALE", fmt_real("%.8e", r.pscale));
  h.put("PIXEL_SIZE", fmt_real("%f", r.pixel_size));
  h.put("BAD_FLAG", std::to_string(r.bad_flag));
  for (const auto& f : kAlways) h.put(f.key, fmt_real(f.format, r.*f.field));
  for (const auto& f : kOptional) {
    if (r.*f.field != 0) h.put(f.key, fmt_real(f.format, r.*f.field));
  }
  return wrhead(filename, h.data_with_room(HEADER_BLOCK + 4));
}

int rdcal(const char* filename, CalibrationRecord* r) {
  KeywordHeader h;
  try {
    h = read_header_file(filename);
  } catch (const ImageFileError& e) {
    return e.status();
  }
  // Tested before the first assignment, so a refused file leaves the caller's record untouched.
  if (h.get("TYPE") != "calibration_file") return -1;
  for (const auto& f : kInts) {
    auto v = h.find(f.key);
    int x;
    // The field is assigned only when a number was parsed: "12 px" gives 12, while "none" leaves
    // the field as it was.
    if (v && std::sscanf(v->c_str(), "%d", &x) == 1) r->*f.field = x;
  }
  auto real = [&](const char* key, float CalibrationRecord::*field) {
    auto v = h.find(key);
    float x;
    if (v && std::sscanf(v->c_str(), "%f", &x) == 1) r->*field = x;
  };
  real("PSCALE", &C::pscale);
  real("PIXEL_SIZE", &C::pixel_size);
  auto bad = h.find("BAD_FLAG");
  int b;
  if (bad && std::sscanf(bad->c_str(), "%d", &b) == 1) r->bad_flag = b;
  for (const auto& f : kAlways) real(f.key, f.field);
  // Optional or not makes a difference to the writer only; here an absent key is skipped in both
  // tables.
  for (const auto& f : kOptional) real(f.key, f.field);
  return 0;
}

int wrctbl(const char* filename, const std::uint8_t* red, const std::uint8_t* green,
           const std::uint8_t* blue, int n, const int* points, int m, const int* mode) {
  const bool debug = filec_getdebug() != 0;
  KeywordHeader h;
  h.put("TYPE", "colortable");
  h.put("SIZE1", std::to_string(n));
  // With m below 1 neither points nor mode is read, so they may be null, and the header has no
  // MODE key.
  if (m >= 1) {
    if (debug) std::printf("Number of control points %d\n", m);
    h.put("NUM_CONTROL_POINTS", std::to_string(m));
    char key[48], value[64];
    for (int i = 0; i < m; ++i) {
      std::snprintf(key, sizeof key, "CONTROL_POINT_%d", i);
      std::snprintf(value, sizeof value, "%d %d %d", points[3 * i], points[3 * i + 1],
                    points[3 * i + 2]);
      if (debug) std::printf("%s %s\n", key, value);
      h.put(key, value);
    }
    std::snprintf(value, sizeof value, "%d %d %d", mode[0], mode[1], mode[2]);
    if (debug) std::printf("MODE %s\n", value);
    h.put("MODE", value);
  }
  h.put("COMMENT", "This colortable has 3 bytes for each element");
  h.pad(HEADER_BLOCK);
  if (debug) std::printf("Opening %s\n", filename);
  OutputFile out;
  if (!out.open(filename)) {
    if (debug) std::printf("Error opening %s\n", filename);
    return FILE_OPEN_FAILED;
  }
  auto bytes = h.bytes();
  if (debug) std::printf("Writing header %d\n", static_cast<int>(bytes.size()));
  int st = out.write(bytes.data(), bytes.size());
  if (debug && st == 0) std::printf("Writing colortable\n");
  // Room for 256 entries of 3 bytes; it must match the step of the loop below.
  std::uint8_t block[768];
  // The last block may be shorter: n = 600 gives 256, 256 and 88 entries. A failed header or block
  // write stops the loop.
  for (int start = 0; st == 0 && start < n; start += 256) {
    const int count = n - start < 256 ? n - start : 256;
    for (int i = 0; i < count; ++i) {
      block[3 * i] = red[start + i];
      block[3 * i + 1] = green[start + i];
      block[3 * i + 2] = blue[start + i];
    }
    if (debug) std::printf("Writing colortable %d\n", 3 * count);
    st = out.write(block, static_cast<std::size_t>(3 * count));
  }
  if (st != 0 && debug) std::printf("Error writing to file\n");
  if (debug) std::printf("Closing file\n");
  // Closed after a failed write as well, so that the output is dropped and the handle released.
  // The write error takes precedence over the close status.
  int cst = out.close();
  return st != 0 ? st : cst;
}

}  // namespace kyp
