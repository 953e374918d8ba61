// The server-free core of the image view object: pixel decoders, the
// orientation composition and coordinate mappings, the creation steps that
// need no display, the renderer, overlay placement and the colour ramps.
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>

#include "image.hpp"

namespace qmv {

// --- decoders ------------------------------------------------------------------------
int qmv_decode_over8(std::int16_t w) { return w >= 0 ? w : -8 * static_cast<int>(w); }
// Words from 0 to 32767 stand for themselves; negative words carry larger values in steps of 8.
// For example -32768 gives 0 and -1 gives 32767 * 8 = 262136.
int qmv_decode_offset8(std::int16_t w) { return w >= 0 ? w : (w + 32768) * 8; }
// The same scheme with steps of 32, so -1 gives 32767 * 32 = 1048544.
int qmv_decode_offset32(std::int16_t w) { return w >= 0 ? w : (w + 32768) * 32; }
// Negative words continue the range just above 32767: -1 gives 32512 + 256 = 32768, and -32768
// gives 8421120.
int qmv_decode_shift256(std::int16_t w) { return w >= 0 ? w : 32512 - 256 * static_cast<int>(w); }

// --- orientations -----------------------------------------------------------------------
int qmv_compose_orientation(int scan, int view) {
  // Rows are indexed by scan orientation and columns by view, both less one. Scan 5 is the
  // identity row because there the caller's x already runs along a stored row. Scan 1 with view 1
  // gives 5: the caller's x runs down the storage, so the axes must be exchanged.
  static const int kTable[8][8] = {{5, 6, 7, 8, 1, 2, 3, 4}, {6, 5, 8, 7, 3, 4, 1, 2},
                                   {7, 8, 5, 6, 2, 1, 4, 3}, {8, 7, 6, 5, 4, 3, 2, 1},
                                   {1, 2, 3, 4, 5, 6, 7, 8}, {3, 4, 1, 2, 6, 5, 8, 7},
                                   {2, 1, 4, 3, 7, 8, 5, 6}, {4, 3, 2, 1, 8, 7, 6, 5}};
  // Codes outside 1 to 8 count as 1, which also keeps the table index in range.
  if (scan < 1 || scan > 8) scan = 1;
  if (view < 1 || view > 8) view = 1;
  return kTable[scan - 1][view - 1];
}

// Codes 1 to 4 keep the axes and 5 to 8 exchange them; within each four, the variants mirror Y, X
// or both. The constant c sets the index base of a mirrored axis: with c = 1, positions 1..W map
// to W..1, and with c = -1, positions 0..W-1 map to W-1..0.
void qmv_screen_to_user(int code, int c, int W, int H, int X, int Y, int& a, int& b) {
  switch (code) {
    default:
    case 1: a = X; b = Y; break;
    case 2: a = X; b = c + H - Y; break;
    case 3: a = c + W - X; b = Y; break;
    case 4: a = c + W - X; b = c + H - Y; break;
    case 5: a = Y; b = X; break;
    case 6: a = c + H - Y; b = X; break;
    case 7: a = Y; b = c + W - X; break;
    case 8: a = c + H - Y; b = c + W - X; break;
  }
}

// The exact inverse of qmv_screen_to_user for every code (views 6 to 8
// included, so that overlays land where the read-out points).
void qmv_user_to_screen(int code, int c, int W, int H, int a, int b, int& X, int& Y) {
  // Each case solves the matching case of qmv_screen_to_user for X and Y. Code 6 there sets a = c
  // + H - Y and b = X, hence X = b and Y = c + H - a here. A change to one switch needs the same
  // change in the other.
  switch (code) {
    default:
    case 1: X = a; Y = b; break;
    case 2: X = a; Y = c + H - b; break;
    case 3: X = c + W - a; Y = b; break;
    case 4: X = c + W - a; Y = c + H - b; break;
    case 5: X = b; Y = a; break;
    case 6: X = b; Y = c + H - a; break;
    case 7: X = c + W - b; Y = a; break;
    case 8: X = c + W - b; Y = c + H - a; break;
  }
}

// Storage column p and row q take the places of a and b. For code 1, p runs along X and q along Y,
// the convention the renderer's start position switch also follows.
void qmv_screen_to_store(int code, int c, int W, int H, int X, int Y, int& p, int& q) {
  qmv_screen_to_user(code, c, W, H, X, Y, p, q);
}

// Storage (p column, q row) to caller coordinates: the inverse of the
// read-out's caller-to-storage mapping of the scan orientation.
void qmv_store_to_user(int code, int c, int E1, int E2, int p, int q, int& a, int& b) {
  // E1 is the number of stored rows and mirrors q, while E2 is the number of stored columns and
  // mirrors p. With c = 1 and positions counted from 1, this undoes user_to_store.
  switch (code) {
    default:
    case 1: a = q; b = p; break;
    case 2: a = q; b = c + E2 - p; break;
    case 3: a = c + E1 - q; b = p; break;
    case 4: a = c + E1 - q; b = c + E2 - p; break;
    case 5: a = p; b = q; break;
    case 6: a = c + E2 - p; b = q; break;
    case 7: a = p; b = c + E1 - q; break;
    case 8: a = c + E2 - p; b = c + E1 - q; break;
  }
}

namespace {
// Caller pixel to storage column and row (both from 1) by scan orientation.
void user_to_store(int scan, int E1, int E2, int x, int y, int& col, int& row) {
  // For scans 1 to 4 the caller's x selects the stored row, for 5 to 8 the stored column. Mirrored
  // axes use 1 + extent, so position 1 maps to the last element. Nothing is range checked here;
  // the caller tests col and row before using them.
  switch (scan) {
    default:
    case 1: col = y; row = x; break;
    case 2: col = 1 + E2 - y; row = x; break;
    case 3: col = y; row = 1 + E1 - x; break;
    case 4: col = 1 + E2 - y; row = 1 + E1 - x; break;
    case 5: col = x; row = y; break;
    case 6: col = 1 + E2 - x; row = y; break;
    case 7: col = x; row = 1 + E1 - y; break;
    case 8: col = 1 + E2 - x; row = 1 + E1 - y; break;
  }
}

// The index counts pixels, not bytes. The decoder is called only in the default branch, so it may
// be null for types 1 to 3, as qmv_image_setup leaves it.
inline long long raw_value(const void* base, int type, PixelDecoder dec, long index) {
  switch (type) {
    case 1: return static_cast<const std::uint8_t*>(base)[index];
    case 2: return static_cast<const std::uint16_t*>(base)[index];
    case 3: return static_cast<const std::int32_t*>(base)[index];
    default: return dec(static_cast<const std::int16_t*>(base)[index]);
  }
}
}  // namespace

int qmv_level(long long v, int disp_min, int disp_max) {
  // The two end tests come first, so the division runs only for disp_min < v < disp_max and its
  // divisor is at least 2. For a range of 0 to 100, v = 50 gives 3150 / 100 = 31 and v = 99 gives
  // 62; level 63 needs v at or above the maximum. The 64-bit arithmetic keeps wide ranges from
  // overflowing.
  if (v <= disp_min) return 0;
  if (v >= disp_max) return 63;
  return static_cast<int>((v - disp_min) * 63 / (static_cast<long long>(disp_max) - disp_min));
}

// Picks one of the patterns 0 to 9 in the same way. The result equals qmv_level(...) / 7, which
// the renderer uses: for a range of 0 to 100, v = 50 gives 450 / 100 = 4, and 31 / 7 is 4 as well.
int qmv_dither_level(long long v, int disp_min, int disp_max) {
  if (v <= disp_min) return 0;
  if (v >= disp_max) return 9;
  return static_cast<int>((v - disp_min) * 9 / (static_cast<long long>(disp_max) - disp_min));
}

namespace {
// The ten 3 x 3 grey patterns of a one-bit screen: pattern k has k cells
// black; [k][row][column].
const unsigned char kDither[10][3][3] = {
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0, 0, 0}, {1, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
    {{0, 0, 0}, {1, 1, 1}, {0, 1, 0}}, {{0, 0, 1}, {1, 1, 1}, {0, 1, 0}},
    {{0, 0, 1}, {1, 1, 1}, {1, 1, 0}}, {{1, 0, 1}, {1, 1, 1}, {1, 1, 0}},
    {{1, 0, 1}, {1, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}};
}  // namespace

// The pattern repeats every three screen pixels. dx and dy must not be negative, since the
// remainder is used directly as an index; only the pattern number is clamped.
bool qmv_dither_black(int pattern, int dx, int dy) {
  return kDither[std::clamp(pattern, 0, 9)][dy % 3][dx % 3] != 0;
}

// --- creation (server-free steps) ----------------------------------------------------------
void qmv_image_setup(ImageRecord& r, const ImageArgs& a) {
  // step 1: normalisation.
  int type = a.pixel_type;
  if (type < 1 || type > 7) type = 1;
  // Types 4 to 7 all store signed 16-bit words and differ only in decoding, so they collapse to 4.
  // decoder_kind keeps the original number for the compile-time decoders of the fast path.
  r.pixel_type = type <= 3 ? type : 4;
  r.decoder_kind = type >= 4 ? type : 0;
  static const PixelDecoder kDecoders[4] = {qmv_decode_over8, qmv_decode_offset8,
                                            qmv_decode_offset32, qmv_decode_shift256};
  // The table order must match the type numbers 4 to 7. pixel_decoder serves raw_value and
  // decoder_kind serves fill_row_fast, so both have to name the same decoding or the two paths
  // would show different values.
  r.pixel_decoder = type >= 4 ? kDecoders[type - 4] : nullptr;
  int scan = (a.scan_orientation >= 1 && a.scan_orientation <= 8) ? a.scan_orientation : 1;
  int view = (a.view_orientation >= 1 && a.view_orientation <= 8) ? a.view_orientation : 1;
  r.grey_step = std::clamp(a.grey_step, 1, 1024);
  r.bg_allowed = a.bg_allowed == 1 ? 1 : 0;
  r.overlay_sets = a.overlay_sets == 2 ? 2 : 1;
  r.display_on = a.display_on ? 1 : 0;
  long long vmin = a.value_min, vmax = a.value_max;
  // An empty or reversed value range is widened to one step, which gives the display limits below
  // a valid interval to sit in.
  if (vmax <= vmin) vmax = vmin + 1;
  long long dmin = a.disp_min, dmax = a.disp_max;
  // The order of these four steps yields vmin <= dmin < dmax <= vmax. Capping dmin at vmax - 1
  // first leaves room for dmax = dmin + 1. With values 0 to 100 and display limits 120 and 50,
  // dmin becomes 99 and dmax becomes 100.
  if (dmin >= vmax) dmin = vmax - 1;
  if (dmin < vmin) dmin = vmin;
  if (dmax > vmax) dmax = vmax;
  if (dmax <= dmin) dmax = dmin + 1;
  r.value_min = vmin;
  r.value_max = vmax;
  r.disp_min = static_cast<int>(dmin);
  r.disp_max = static_cast<int>(dmax);
  // step 2: binning below 1 counts as 1.
  int t = std::abs(a.binning);
  // The sign of the binning selects the method: -2 shows one pixel of each 2 x 2 block, 2 shows
  // the block average. Zero keeps the flag at 1, which has no effect because the renderer averages
  // only when the binning exceeds 1.
  r.average_flag = a.binning < 0 ? 0 : 1;
  if (t < 1) t = 1;
  r.scan_orientation = scan;
  r.view_orientation = view;
  r.orientation = qmv_compose_orientation(scan, view);
  r.section_x = a.section_x;
  r.section_y = a.section_y;
  r.section_width = a.section_width;
  r.section_height = a.section_height;
  // Only whole blocks are shown: a width of 101 at binning 2 is trimmed to 100 and gives 50 screen
  // pixels. The untrimmed width stays in section_width.
  r.section_width_t = (a.section_width / t) * t;
  r.section_height_t = (a.section_height / t) * t;
  // Views 5 to 8 exchange the axes, so the section height runs across the screen. This depends on
  // the view alone, because the section is given in caller coordinates.
  if (view <= 4) {
    r.disp_width = r.section_width_t / t;
    r.disp_height = r.section_height_t / t;
  } else {
    r.disp_width = r.section_height_t / t;
    r.disp_height = r.section_width_t / t;
  }
  // A section smaller than one block would give 0; at least one pixel keeps the buffers and the
  // renderer's cell counts non-zero.
  r.disp_width = std::max(r.disp_width, 1);
  r.disp_height = std::max(r.disp_height, 1);
  // step 6
  r.handle = a.handle;
  r.binning = r.home_binning = t;
  r.zoom = 1;
  r.pixels = a.pixels;
  r.extent1 = a.extent1;
  r.extent2 = a.extent2;
  // The pitch counts pixels, not bytes. A pitch of zero or less means that the stored rows follow
  // each other without a gap.
  r.row_pitch = a.row_pitch > 0 ? a.row_pitch : a.extent2;
  r.colour_table = a.colour_table;
  // The composed orientation decides here, not the view: codes 1 to 4 run stored columns across
  // the screen, so the width is extent2.
  if (r.orientation <= 4) {
    r.oriented_width = r.extent2;
    r.oriented_height = r.extent1;
  } else {
    r.oriented_width = r.extent1;
    r.oriented_height = r.extent2;
  }
  // Origins count from 1. In a mirrored axis the section's last pixel comes first: with W = 100,
  // sx = 11 and cx = 20 the section covers 11 to 30, and its mirrored start is 100 - 11 - 20 + 2 =
  // 71, which is 101 - 30.
  int sx = a.section_x, sy = a.section_y, cx = a.section_width, cy = a.section_height;
  int W = r.oriented_width, H = r.oriented_height;
  // Home origin; views 6 to 8 flip with the extent their screen axis runs
  // along (W' and H' exchanged), so the section asked for is the one shown.
  switch (view) {
    default:
    case 1: r.home_origin_x = sx; r.home_origin_y = sy; break;
    case 2: r.home_origin_x = sx; r.home_origin_y = H - sy - cy + 2; break;
    case 3: r.home_origin_x = W - sx - cx + 2; r.home_origin_y = sy; break;
    case 4: r.home_origin_x = W - sx - cx + 2; r.home_origin_y = H - sy - cy + 2; break;
    case 5: r.home_origin_x = sy; r.home_origin_y = sx; break;
    case 6: r.home_origin_x = sy; r.home_origin_y = H - sx - cx + 2; break;
    case 7: r.home_origin_x = W - sy - cy + 2; r.home_origin_y = sx; break;
    case 8: r.home_origin_x = W - sy - cy + 2; r.home_origin_y = H - sx - cx + 2; break;
  }
  r.origin_x = r.home_origin_x;
  r.origin_y = r.home_origin_y;
  // step 7
  r.mag_follow = 1;
  r.threshold = 32;
  r.colour_scheme = 1;
  r.mag_size = 64;
  r.mag_size_index = 1;
  r.mag_x = r.mag_y = -1;
  r.show_set1 = r.show_set2 = 1;
  r.offset_on = 0;
  r.overlay_mode = 1;
  r.overlay_offset[0] = -4;
  r.overlay_offset[1] = 4;
  r.show_values = 1;
  r.readout_live = 1;
  // The width depends on the largest value's digit count and on char_width, which is read from the
  // record rather than the arguments and so has to be set before this call.
  r.digits_zoom = qmv_digit_count(static_cast<long>(r.value_max)) * r.char_width + 4;
  // Default user colour map.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k)
      for (int l = 0; l < 4; ++l) {
        // The 64 entries form a 4 x 4 x 4 cube with blue changing fastest. Entry 27 = 16 + 2 * 4 +
        // 3 has i = 1, k = 2, l = 3, giving red 32000, green 48000 and blue 64000.
        int j = 16 * i + 4 * k + l;
        r.user_red[static_cast<size_t>(j)] = static_cast<unsigned short>((i + 1) * 16000);
        r.user_green[static_cast<size_t>(j)] = static_cast<unsigned short>((k + 1) * 16000);
        r.user_blue[static_cast<size_t>(j)] = static_cast<unsigned short>((l + 1) * 16000);
      }
  // The accumulators of one binned row (the inner loop runs along a stored
  // row for at most the larger of the two screen extents).
  size_t row = static_cast<size_t>(std::max(r.disp_width, r.disp_height) + 1);
  // These sizes are a precondition of the renderer: it returns without drawing if the buffers are
  // too short for the current display size. Code that enlarges disp_width or disp_height must
  // therefore enlarge them too.
  r.row_sums.assign(row, 0);
  r.row_values.assign(row * QMV_RENDER_GROUP, 0);
  // The level table covers the value range at most; reserved here so that a
  // render never allocates.
  long long span = r.value_max - r.value_min + 1;
  // The cap of 1 << 22 entries matches ensure_lut, which builds no table for a wider display
  // range.
  r.lut.pixel.reserve(static_cast<size_t>(std::min<long long>(span, 1LL << 22)));
}

// Must follow qmv_image_setup, whose disp_width and disp_height set the buffer size. A positive
// bytes_per_line is taken as given and may include padding; otherwise the lines are packed. The
// image starts zero filled.
void qmv_image_buffers(ImageRecord& r, int bits_per_pixel, int bytes_per_line) {
  r.bits_per_pixel = bits_per_pixel;
  r.bytes_per_pixel = bits_per_pixel <= 8 ? 1 : bits_per_pixel <= 16 ? 2 : 4;
  r.bytes_per_line = bytes_per_line > 0 ? bytes_per_line : r.disp_width * r.bytes_per_pixel;
  r.ximage_data.assign(static_cast<size_t>(r.bytes_per_line) * static_cast<size_t>(r.disp_height), 0);
}

// Steps towards a magnification of s times the current one, first by reducing the binning, then by
// raising the zoom. g is the factor reached so far. One step is taken unconditionally, so even a
// small s changes the scale. Binning 4 with s = 2.5 goes to 3 (g = 1.33) and 2 (g = 2), and stops
// because binning 1 would give 4.
void qmv_zoom_steps(float s, bool dithered, int& binning, int& zoom) {
  float g = 1;
  if (binning > 1) {
    g = static_cast<float>(binning) / static_cast<float>(binning - 1);
    --binning;
    while (binning > 1 && static_cast<float>(binning) * g / static_cast<float>(binning - 1) <= s) {
      g = static_cast<float>(binning) * g / static_cast<float>(binning - 1);
      --binning;
    }
  } else {
    g = static_cast<float>(zoom + 1) * g / static_cast<float>(zoom);
    ++zoom;
  }
  // Starting from zoom 1, this loop adds nothing while the binning is still above 1: doubling the
  // zoom enlarges at least as much as the binning step just refused. Binning 2 with s = 4 crosses
  // over: binning 1 gives g = 2, then zoom 2 gives g = 4.
  while (static_cast<float>(zoom + 1) * g / static_cast<float>(zoom) <= s) {
    g = static_cast<float>(zoom + 1) * g / static_cast<float>(zoom);
    ++zoom;
  }
  // Rounds up to a multiple of 3 so that whole 3 x 3 grey patterns fit in each magnified pixel: 10
  // becomes 12, while 9 stays.
  if (dithered && zoom > 8) zoom = ((zoom + 2) / 3) * 3;
}

// --- renderer -------------------------------------------------------------------------------
namespace {

void ensure_lut(ImageRecord& r) {
  LevelTable& L = r.lut;
  // The table is reused while these four keys are unchanged. Code that alters level_pixels must
  // also change level_generation, otherwise the old pixels stay in use.
  if (L.lo == r.disp_min && L.hi == r.disp_max && L.generation == r.level_generation && L.bytes == r.bytes_per_pixel)
    return;
  L.lo = r.disp_min;
  L.hi = r.disp_max;
  L.generation = r.level_generation;
  L.bytes = r.bytes_per_pixel;
  long long n = L.hi - L.lo + 1;
  L.pixel.clear();
  L.pixel8.clear();
  // A display range of more than 4194304 values gets no table. Both vectors stay empty, and
  // PixelOf then works out the level for each pixel.
  if (n > (1LL << 22)) return;
  if (r.bytes_per_pixel == 1) {
    L.pixel8.resize(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i)
      L.pixel8[static_cast<size_t>(i)] = static_cast<std::uint8_t>(
          r.level_pixels[static_cast<size_t>(qmv_level(L.lo + i, r.disp_min, r.disp_max))]);
  } else {
    L.pixel.resize(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i)
      L.pixel[static_cast<size_t>(i)] = static_cast<std::uint32_t>(
          r.level_pixels[static_cast<size_t>(qmv_level(L.lo + i, r.disp_min, r.disp_max))]);
  }
}

// The pixel of a value: a table lookup with the index clamped (values below
// the display minimum show level 0, above the maximum level 63).
template <typename P>
struct PixelOf {
  // Points into the record's table, so ensure_lut must run before construction and must not
  // rebuild the table while this object is in use. A null pointer means that the table is empty.
  const P* table = nullptr;
  long long lo = 0;
  long long last = 0;
  const ImageRecord* r = nullptr;
  explicit PixelOf(const ImageRecord& rec) : lo(rec.lut.lo), r(&rec) {
    if constexpr (sizeof(P) == 1) {
      table = rec.lut.pixel8.empty() ? nullptr : rec.lut.pixel8.data();
      last = static_cast<long long>(rec.lut.pixel8.size()) - 1;
    } else {
      table = rec.lut.pixel.empty() ? nullptr : reinterpret_cast<const P*>(rec.lut.pixel.data());
      last = static_cast<long long>(rec.lut.pixel.size()) - 1;
    }
  }
  P operator()(std::int32_t v) const {
    if (table) {
      // The subtraction is done in 64 bits because v - lo can exceed the 32-bit range when the two
      // have opposite signs.
      long long i = static_cast<long long>(v) - lo;
      i = i < 0 ? 0 : i;
      i = i > last ? last : i;
      return table[i];
    }
    return static_cast<P>(r->level_pixels[static_cast<size_t>(qmv_level(v, r->disp_min, r->disp_max))]);
  }
};

// The decoder is chosen at compile time, so the pixel loops contain neither a branch on the type
// nor a call through a pointer. Dec = 0 stands for plain values.
template <int Dec, typename T>
inline long long decode(T w) {
  if constexpr (Dec == 4) return qmv_decode_over8(static_cast<std::int16_t>(w));
  else if constexpr (Dec == 5) return qmv_decode_offset8(static_cast<std::int16_t>(w));
  else if constexpr (Dec == 6) return qmv_decode_offset32(static_cast<std::int16_t>(w));
  else if constexpr (Dec == 7) return qmv_decode_shift256(static_cast<std::int16_t>(w));
  else return static_cast<long long>(w);
}

// Limits instead of wrapping: a background difference may lie outside 32 bits, and a wrapped value
// would jump to the other end of the colour scale.
inline std::int32_t to32(long long v) {
  return static_cast<std::int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Fills vals[0..n) with the block values of one binned row, in bounds,
// without background: the fast path.
template <typename T, int Dec>
void fill_row_fast(ImageRecord& r, std::int32_t* vals, int n, int p0, int q, int t, bool avg) {
  const T* base = static_cast<const T*>(r.pixels);
  const long pitch = r.row_pitch;
  if (!avg) {
    // Without averaging a block is represented by the pixel at offset t / 2 in both directions:
    // offset 1 for t = 2 and for t = 3. The checked path picks the same pixel, so both paths
    // agree.
    const T* row = base + static_cast<long>(q + t / 2) * pitch + p0 + t / 2;
    if (t == 1) {
      for (int k = 0; k < n; ++k) vals[k] = to32(decode<Dec>(row[k]));
    } else if (t == 2) {
      for (int k = 0; k < n; ++k) vals[k] = to32(decode<Dec>(row[2 * k]));
    } else {
      for (int k = 0; k < n; ++k) vals[k] = to32(decode<Dec>(row[static_cast<long>(k) * t]));
    }
    return;
  }
  // Dec = 0 with at most two bytes means unsigned data, so the sum of four is at most 4 * 65535 =
  // 262140 and the shift by 2 is an exact replacement for dividing by 4.
  if (t == 2 && sizeof(T) <= 2 && Dec == 0) {
    // Two rows of 16-bit values: sums fit 32 bits.
    const T* a = base + static_cast<long>(q) * pitch + p0;
    const T* b = a + pitch;
    for (int k = 0; k < n; ++k)
      vals[k] = (static_cast<std::int32_t>(a[2 * k]) + a[2 * k + 1] + b[2 * k] + b[2 * k + 1]) >> 2;
    return;
  }
  // Sums are gathered one stored row at a time, so the data is read in storage order rather than
  // block by block. row_sums must hold at least n entries, which the renderer checks beforehand.
  long long* sums = r.row_sums.data();
  for (int k = 0; k < n; ++k) sums[k] = 0;
  for (int j = 0; j < t; ++j) {
    const T* row = base + static_cast<long>(q + j) * pitch + p0;
    for (int k = 0; k < n; ++k) {
      long long s = 0;
      const T* b = row + static_cast<long>(k) * t;
      for (int i = 0; i < t; ++i) s += decode<Dec>(b[i]);
      sums[k] += s;
    }
  }
  const long long tt = static_cast<long long>(t) * t;
  for (int k = 0; k < n; ++k) vals[k] = to32(sums[k] / tt);
}

// The checked path: pixels outside the array count as 0; the background is
// applied at the block centre.
void fill_row_checked(const ImageRecord& r, std::int32_t* vals, int n, int p0, int q, int t, bool avg) {
  for (int k = 0; k < n; ++k) {
    int pb = p0 + k * t;
    long long v = 0;
    if (avg) {
      long long s = 0;
      for (int j = 0; j < t; ++j)
        for (int i = 0; i < t; ++i) {
          int p = pb + i, qq = q + j;
          if (p >= 0 && p < r.extent2 && qq >= 0 && qq < r.extent1)
            s += raw_value(r.pixels, r.pixel_type, r.pixel_decoder, static_cast<long>(qq) * r.row_pitch + p);
        }
      // The divisor stays t * t even when part of the block lies outside the array, so edge blocks
      // fade towards 0: at t = 2 with two inside pixels of 100 the result is 50.
      v = s / (static_cast<long long>(t) * t);
    } else {
      int p = pb + t / 2, qq = q + t / 2;
      if (p >= 0 && p < r.extent2 && qq >= 0 && qq < r.extent1)
        v = raw_value(r.pixels, r.pixel_type, r.pixel_decoder, static_cast<long>(qq) * r.row_pitch + p);
    }
    if (r.bg_mode != 0 && r.bg_defined && r.bg_pixels) {
      int pc = pb + t / 2, qc = q + t / 2;
      long long bgv = 0;
      if (pc >= 0 && pc < r.extent2 && qc >= 0 && qc < r.extent1) {
        // The background is stored with its own binning: with bg_binning 4, image column 7 reads
        // background column 1. It is decoded with the image's pixel type and decoder, so both must
        // share one format.
        long idx = static_cast<long>(qc / r.bg_binning) * r.bg_row_pitch + pc / r.bg_binning;
        bgv = raw_value(r.bg_pixels, r.pixel_type, r.pixel_decoder, idx);
      }
      // Mode 1 subtracts the background and may give a negative value; the other non-zero modes
      // show the background itself.
      v = r.bg_mode == 1 ? v - bgv : bgv;
    }
    vals[k] = to32(v);
  }
}

// Maps position k within binned row `row` to a screen cell: x = xa * k + xb * row + xc, and y
// likewise with ya, yb and yc. Cells are counted before zooming.
struct Affine {
  int xa, xb, xc, ya, yb, yc;
};

// across and down are the numbers of cells on the screen axes. Exactly one of xa and xb is
// non-zero, so xa == 0 identifies exchanged axes. Code 6 gives x = row and y = down - 1 - k: a
// stored row becomes a screen column drawn from the bottom up.
Affine screen_affine(int o, int across, int down) {
  switch (o) {
    default:
    case 1: return {1, 0, 0, 0, 1, 0};
    case 2: return {1, 0, 0, 0, -1, down - 1};
    case 3: return {-1, 0, across - 1, 0, 1, 0};
    case 4: return {-1, 0, across - 1, 0, -1, down - 1};
    case 5: return {0, 1, 0, 1, 0, 0};
    case 6: return {0, 1, 0, -1, 0, down - 1};
    case 7: return {0, -1, across - 1, 1, 0, 0};
    case 8: return {0, -1, across - 1, -1, 0, down - 1};
  }
}

// Writes `g` binned rows (row0 ..) whose values lie in vals, `stride` apart.
template <typename P>
void write_rows(ImageRecord& r, const std::int32_t* vals, int stride, int n, int row0, int g, const Affine& af,
                int z) {
  std::uint8_t* data = r.ximage_data.data();
  const long bpl = r.bytes_per_line;
  const PixelOf<P> pix(r);
  // At zoom 1 one cell is one screen pixel, and the cell counts equal the display size, so these
  // loops need no clipping.
  if (z == 1) {
    if (af.xa != 0) {
      // The binned row runs along a screen row.
      for (int j = 0; j < g; ++j) {
        int row = row0 + j;
        const std::int32_t* v = vals + static_cast<long>(j) * stride;
        P* line = reinterpret_cast<P*>(data + (af.yb * row + af.yc) * bpl);
        if (af.xa == 1) {
          for (int k = 0; k < n; ++k) line[k] = pix(v[k]);
        } else {
          P* end = line + af.xc;
          for (int k = 0; k < n; ++k) end[-k] = pix(v[k]);
        }
      }
      return;
    }
    // Exchanged axes: the binned rows are screen columns; write the group
    // along each screen row.
    for (int k = 0; k < n; ++k) {
      P* line = reinterpret_cast<P*>(data + (af.ya * k + af.yc) * bpl);
      P* at = line + af.xb * row0 + af.xc;
      if (af.xb == 1) {
        for (int j = 0; j < g; ++j) at[j] = pix(vals[static_cast<long>(j) * stride + k]);
      } else {
        for (int j = 0; j < g; ++j) at[-j] = pix(vals[static_cast<long>(j) * stride + k]);
      }
    }
    return;
  }
  // A cell covers z x z screen pixels, and the last one may overrun the image. With width 100 and
  // zoom 3 there are 34 cells, the last covering 99 to 101, of which only 99 is written. Columns
  // are clipped once per cell, rows inside the loop.
  for (int j = 0; j < g; ++j) {
    int row = row0 + j;
    const std::int32_t* v = vals + static_cast<long>(j) * stride;
    for (int k = 0; k < n; ++k) {
      int x = (af.xa * k + af.xb * row + af.xc) * z;
      int y = (af.ya * k + af.yb * row + af.yc) * z;
      P px = pix(v[k]);
      bool dither = r.dither_mono && z > 8;
      // Dividing the levels 0 to 63 by 7 gives the pattern numbers 0 to 9.
      int level = dither ? qmv_level(v[k], r.disp_min, r.disp_max) / 7 : 0;
      int x0 = std::max(x, 0), x1 = std::min(x + z, r.disp_width);
      for (int dy = 0; dy < z; ++dy) {
        int yy = y + dy;
        if (yy < 0 || yy >= r.disp_height) continue;
        P* line = reinterpret_cast<P*>(data + yy * bpl);
        if (dither) {
          for (int xx = x0; xx < x1; ++xx)
            line[xx] = static_cast<P>(qmv_dither_black(level, xx - x, dy) ? r.mono_black : r.mono_white);
        } else {
          for (int xx = x0; xx < x1; ++xx) line[xx] = px;
        }
      }
    }
  }
}

// Used when the image memory may not be written directly: XPutPixel handles the image's own byte
// and bit layout, at the cost of one call per pixel.
void write_rows_put(ImageRecord& r, const std::int32_t* vals, int stride, int n, int row0, int g, const Affine& af,
                    int z) {
  // For one-byte images ensure_lut fills only the byte table, so the 32-bit table is empty here
  // and the pixel comes from the level calculation.
  const PixelOf<std::uint32_t> pix(r);
  for (int j = 0; j < g; ++j) {
    int row = row0 + j;
    for (int k = 0; k < n; ++k) {
      int x = (af.xa * k + af.xb * row + af.xc) * z;
      int y = (af.ya * k + af.yb * row + af.yc) * z;
      const std::int32_t v = vals[static_cast<long>(j) * stride + k];
      unsigned long px = pix(v);
      // A one-bit screen shows large zooms as dithered grey.
      const bool dither = r.dither_mono && z > 8;
      const int pattern = dither ? qmv_level(v, r.disp_min, r.disp_max) / 7 : 0;
      for (int dy = 0; dy < z; ++dy)
        for (int dx = 0; dx < z; ++dx) {
          int xx = x + dx, yy = y + dy;
          if (dither) px = qmv_dither_black(pattern, dx, dy) ? r.mono_black : r.mono_white;
          if (xx >= 0 && xx < r.disp_width && yy >= 0 && yy < r.disp_height) XPutPixel(r.image_ximage, xx, yy, px);
        }
    }
  }
}

}  // namespace

// Reads the data as binned rows running forwards through storage; mirroring and axis exchange are
// applied only when the pixels are written. It needs qmv_image_setup and qmv_image_buffers first,
// and returns without drawing if there is no image memory or no pixel data.
void qmv_image_render(ImageRecord& r) {
  if (r.ximage_data.empty() || !r.pixels) return;
  // Averaging is dropped when value_max exceeds 2147483647 / (t * t), which is 134217727 for
  // binning 4. Each block then shows its centre pixel.
  const int t = r.binning, z = r.zoom;
  // step 1: no averaging when block sums could overflow.
  bool avg = r.average_flag == 1 && t > 1 && !(r.value_max > 2147483647LL / (static_cast<long long>(t) * t));
  // step 2
  const int across = (r.disp_width - 1) / z + 1;
  const int down = (r.disp_height - 1) / z + 1;
  const int o = r.orientation;
  // inner counts the blocks along a stored row and outer the binned rows. With exchanged axes a
  // stored row runs down the screen, so the two change places.
  const int inner = o <= 4 ? across : down;
  const int outer = o <= 4 ? down : across;
  // step 3
  const int ox = r.origin_x - 1, oy = r.origin_y - 1;
  const int W = r.oriented_width, H = r.oriented_height;
  int p0 = 0, q0 = 0;
  // p0 and q0 are the lowest stored column and row of the visible area, counted from 0. On a
  // mirrored axis the area is measured from the far end: W = 100, ox = 10, across = 20 and t = 2
  // give p0 = 100 - 10 - 40 = 50.
  switch (o) {
    default:
    case 1: p0 = ox; q0 = oy; break;
    case 2: p0 = ox; q0 = H - oy - down * t; break;
    case 3: p0 = W - ox - across * t; q0 = oy; break;
    case 4: p0 = W - ox - across * t; q0 = H - oy - down * t; break;
    case 5: p0 = oy; q0 = ox; break;
    case 6: p0 = H - oy - down * t; q0 = ox; break;
    case 7: p0 = oy; q0 = W - ox - across * t; break;
    case 8: p0 = H - oy - down * t; q0 = W - ox - across * t; break;
  }
  ensure_lut(r);
  // With exchanged axes each binned row is a screen column. Collecting several before writing lets
  // each screen line receive a run of neighbouring pixels instead of one at a time.
  const int group = (o >= 5 && z == 1) ? QMV_RENDER_GROUP : 1;
  if (static_cast<int>(r.row_sums.size()) < inner ||
      static_cast<long>(r.row_values.size()) < static_cast<long>(inner) * group)
    return;  // sized at creation
  // Tests the whole area at once, which is what allows fill_row_fast to work without checks. A
  // single block outside the array sends the entire render through the checked path.
  const bool in_bounds = p0 >= 0 && q0 >= 0 && p0 + inner * t <= r.extent2 &&
                         q0 + outer * t <= r.extent1 && r.extent2 <= r.row_pitch;
  const bool fast = in_bounds && !(r.bg_mode != 0 && r.bg_defined && r.bg_pixels);
  const Affine af = screen_affine(o, across, down);
  std::int32_t* vals = r.row_values.data();
  // Needs the byte table, zoom 1 and binning 1 or 2, because the loops below handle just those
  // cases and clamp only the table index.
  if (fast && r.direct_write && z == 1 && r.pixel_type == 2 && r.bytes_per_pixel == 1 && !r.lut.pixel8.empty() &&
      t <= 2) {
    // The common case fused: 16-bit data into an 8-bit image, each binned
    // row straight into its screen row.
    const std::uint16_t* base = static_cast<const std::uint16_t*>(r.pixels);
    const std::uint8_t* table = r.lut.pixel8.data();
    const long lo = static_cast<long>(r.lut.lo), last = static_cast<long>(r.lut.pixel8.size()) - 1;
    auto px = [&](long v) {
      long i = v - lo;
      i = i < 0 ? 0 : i;
      i = i > last ? last : i;
      return table[i];
    };
    // Exchanged axes: a group of binned rows goes into a byte tile (kept in
    // the row values buffer), then each screen row takes its part of the
    // group in one run.
    std::uint8_t* tile = reinterpret_cast<std::uint8_t*>(r.row_values.data());
    // Four times as many rows fit because the tile holds bytes in a buffer of 32-bit values.
    // Exchanged axes at zoom 1 had the buffer checked for inner * QMV_RENDER_GROUP values, exactly
    // the inner * group8 bytes used here.
    const int group8 = af.xa == 0 ? QMV_RENDER_GROUP * 4 : 1;
    for (int row0 = 0; row0 < outer; row0 += group8) {
      int g = std::min(group8, outer - row0);
      for (int jj = 0; jj < g; ++jj) {
      int row = row0 + jj;
      int q = q0 + row * t;
      std::uint8_t* line = af.xa == 0 ? tile + static_cast<long>(jj) * inner
                                      : r.ximage_data.data() + static_cast<long>(af.yb * row + af.yc) * r.bytes_per_line;
      // Mirrored rows run from the right end leftwards.
      const long step = af.xa == -1 ? -1 : 1;
      if (af.xa == -1) line += af.xc;
      if (t == 1) {
        const std::uint16_t* a = base + static_cast<long>(q) * r.row_pitch + p0;
        for (int k = 0; k < inner; ++k) line[k * step] = px(a[k]);
      } else if (!avg) {
        // The start offset of one row and one column is t / 2 for t = 2, the same centre pixel as
        // in fill_row_fast.
        const std::uint16_t* a = base + static_cast<long>(q + 1) * r.row_pitch + p0 + 1;
        for (int k = 0; k < inner; ++k) line[k * step] = px(a[2 * k]);
      } else {
        const std::uint16_t* a = base + static_cast<long>(q) * r.row_pitch + p0;
        const std::uint16_t* b = a + r.row_pitch;
        for (int k = 0; k < inner; ++k)
          line[k * step] = px((static_cast<long>(a[2 * k]) + a[2 * k + 1] + b[2 * k] + b[2 * k + 1]) >> 2);
      }
      }
      if (af.xa != 0) continue;
      // Turns the tile: k selects the screen line, and stepping by inner through the tile moves
      // from one binned row to the next. For code 7, xb is -1 and xc is across - 1, so the first
      // binned row lands in the rightmost column and later ones to its left.
      for (int k = 0; k < inner; ++k) {
        std::uint8_t* out = r.ximage_data.data() + static_cast<long>(af.ya * k + af.yc) * r.bytes_per_line +
                            af.xb * row0 + af.xc;
        const std::uint8_t* in = tile + k;
        if (af.xb == 1) {
          for (int jj = 0; jj < g; ++jj) out[jj] = in[static_cast<long>(jj) * inner];
        } else {
          for (int jj = 0; jj < g; ++jj) out[-jj] = in[static_cast<long>(jj) * inner];
        }
      }
    }
    return;
  }
  for (int row0 = 0; row0 < outer; row0 += group) {
    // The last group may be shorter. All its rows are filled before writing, because the writers
    // read the group across its rows, with inner as the distance between them.
    int g = std::min(group, outer - row0);
    for (int j = 0; j < g; ++j) {
      int q = q0 + (row0 + j) * t;
      std::int32_t* v = vals + static_cast<long>(j) * inner;
      if (fast) {
        switch (r.pixel_type) {
          case 1: fill_row_fast<std::uint8_t, 0>(r, v, inner, p0, q, t, avg); break;
          case 2: fill_row_fast<std::uint16_t, 0>(r, v, inner, p0, q, t, avg); break;
          case 3: fill_row_fast<std::int32_t, 0>(r, v, inner, p0, q, t, avg); break;
          default:
            switch (r.decoder_kind) {
              case 5: fill_row_fast<std::int16_t, 5>(r, v, inner, p0, q, t, avg); break;
              case 6: fill_row_fast<std::int16_t, 6>(r, v, inner, p0, q, t, avg); break;
              case 7: fill_row_fast<std::int16_t, 7>(r, v, inner, p0, q, t, avg); break;
              default: fill_row_fast<std::int16_t, 4>(r, v, inner, p0, q, t, avg); break;
            }
        }
      } else {
        fill_row_checked(r, v, inner, p0, q, t, avg);
      }
    }
    if (!r.direct_write && r.image_ximage)
      write_rows_put(r, vals, inner, inner, row0, g, af, z);
    else if (r.bytes_per_pixel == 1)
      write_rows<std::uint8_t>(r, vals, inner, inner, row0, g, af, z);
    else if (r.bytes_per_pixel == 2)
      write_rows<std::uint16_t>(r, vals, inner, inner, row0, g, af, z);
    else
      write_rows<std::uint32_t>(r, vals, inner, inner, row0, g, af, z);
  }
}

// p and q count from 0, and positions outside the array read as 0. This returns a single stored
// pixel; binning of the display plays no part.
long long qmv_image_store_value(const ImageRecord& r, int p, int q, bool clamp_negative) {
  if (p < 0 || q < 0 || p >= r.extent2 || q >= r.extent1) return 0;
  long long v = raw_value(r.pixels, r.pixel_type, r.pixel_decoder, static_cast<long>(q) * r.row_pitch + p);
  if (r.bg_mode != 0 && r.bg_defined && r.bg_pixels) {
    long idx = static_cast<long>(q / r.bg_binning) * r.bg_row_pitch + p / r.bg_binning;
    long long b = raw_value(r.bg_pixels, r.pixel_type, r.pixel_decoder, idx);
    v = r.bg_mode == 1 ? v - b : b;
    // The clamp applies only when a background is in use, so a negative stored value without one
    // is returned as it is. With v = 40 and a background of 100, mode 1 gives -60, or 0 when
    // clamping is asked for.
    if (clamp_negative && v < 0) v = 0;
  }
  return v;
}

// x and y are caller coordinates counted from 1. Only the scan orientation enters, so changing the
// view leaves the value at a given position unchanged. Outside the array the result is 0.
long qmv_image_value_at(const ImageRecord& r, int x, int y) {
  int col, row;
  user_to_store(r.scan_orientation, r.extent1, r.extent2, x, y, col, row);
  if (col < 1 || row < 1 || col > r.extent2 || row > r.extent1) return 0;
  long long v = raw_value(r.pixels, r.pixel_type, r.pixel_decoder,
                          static_cast<long>(row - 1) * r.row_pitch + (col - 1));
  if ((r.bg_mode == 1 || r.bg_mode == 2) && r.bg_defined && r.bg_pixels) {
    long idx = static_cast<long>((row - 1) / r.bg_binning) * r.bg_row_pitch + (col - 1) / r.bg_binning;
    long long b = raw_value(r.bg_pixels, r.pixel_type, r.pixel_decoder, idx);
    // Unlike the rendered image, the read-out does not go below 0 after subtraction: 40 less a
    // background of 100 gives 0.
    v = r.bg_mode == 1 ? std::max<long long>(v - b, 0) : b;
  }
  return static_cast<long>(v);
}

void qmv_image_screen_oriented(const ImageRecord& r, int sx, int sy, int& X, int& Y) {
  // Zoomed pixels divide down: sx = 7 at zoom 4 with origin 11 gives 12. Binned pixels point at
  // the block centre: sx = 3 at binning 4 gives 12 + 2 + origin. The binned branch does not use
  // the zoom.
  if (r.binning == 1) {
    X = sx / r.zoom + r.origin_x;
    Y = sy / r.zoom + r.origin_y;
  } else {
    X = sx * r.binning + r.binning / 2 + r.origin_x;
    Y = sy * r.binning + r.binning / 2 + r.origin_y;
  }
}

// --- overlay placement ------------------------------------------------------------------------
int qmv_image_screen_offset(int d, int binning, int zoom) {
  // Any zoom other than 1 ignores the binning, so the two are expected not to be above 1 together.
  if (zoom != 1) return d * zoom;
  if (d >= 0) return d / binning;
  // Rounds down rather than towards zero. At binning 4, d = -1 gives -4 / 4 = -1 and d = -5 gives
  // -2; plain division would give 0 for -1 and draw an overlay just outside the image in its first
  // column.
  return (d - binning + 1) / binning;
}

// sx and sy follow from the origin, binning and zoom, so they have to be recomputed when one of
// these changes. Half the zoom moves the symbol to the middle of its magnified pixel.
void qmv_image_place_symbol(ImageRecord& r, Symbol& s) {
  s.sx = qmv_image_screen_offset(s.x - r.origin_x, r.binning, r.zoom) + r.zoom / 2;
  s.sy = qmv_image_screen_offset(s.y - r.origin_y, r.binning, r.zoom) + r.zoom / 2;
}

void qmv_image_place_text(ImageRecord& r, Text& t) {
  t.sx = qmv_image_screen_offset(t.x - r.origin_x, r.binning, r.zoom) + r.zoom / 2;
  t.sy = qmv_image_screen_offset(t.y - r.origin_y, r.binning, r.zoom) + r.zoom / 2;
}

// End points are placed at the corner of the magnified pixel, without the half-zoom shift used for
// symbols and texts.
void qmv_image_place_vector(ImageRecord& r, Vector& v) {
  v.sx1 = qmv_image_screen_offset(v.x1 - r.origin_x, r.binning, r.zoom);
  v.sy1 = qmv_image_screen_offset(v.y1 - r.origin_y, r.binning, r.zoom);
  v.sx2 = qmv_image_screen_offset(v.x2 - r.origin_x, r.binning, r.zoom);
  v.sy2 = qmv_image_screen_offset(v.y2 - r.origin_y, r.binning, r.zoom);
  // Keeps sy1 <= sy2. All coordinate pairs are swapped together so that each end still belongs to
  // its own position; the direction in which the vector was given is not kept.
  if (v.sy2 < v.sy1) {
    std::swap(v.x1, v.x2);
    std::swap(v.y1, v.y2);
    std::swap(v.sx1, v.sx2);
    std::swap(v.sy1, v.sy2);
    std::swap(v.px1, v.px2);
    std::swap(v.py1, v.py2);
  }
}

int qmv_image_band(const ImageRecord& r, int sy) {
  // Divides the display height into bands: at height 630, sy = 10 falls in band 1 and sy = 629 in
  // band 62. Band 63 collects positions at or below the lower edge, and the clamp puts those above
  // the image in band 0.
  int b = r.disp_height > 0 ? static_cast<int>(static_cast<long long>(sy) * 63 / r.disp_height) : 0;
  return std::clamp(b, 0, 63);
}

void qmv_image_rebuild_bands(ImageRecord& r) {
  // Entry k becomes the number of symbols in bands below k. Bands 2, 2 and 5 give 0 up to entry 2,
  // then 2 for entries 3 to 5 and 3 from entry 6. This is the index of a band's first symbol only
  // if the list is ordered by sy. The symbols must have been placed first.
  r.symbol_band_start.fill(0);
  for (const Symbol& s : r.symbols) {
    int b = qmv_image_band(r, s.sy);
    for (int k = b + 1; k < 64; ++k) ++r.symbol_band_start[static_cast<size_t>(k)];
  }
}

// --- colour ramps ---------------------------------------------------------------------------------
void qmv_grey_ramp(int step, int i, unsigned short& r, unsigned short& g, unsigned short& b) {
  // Entry 0 is white and each later one darker by step, stopping at black. A step of 1024, the
  // largest grey_step that setup accepts, leaves 65535 - 64512 = 1023 at entry 63.
  int v = std::max(0, 65535 - step * i);
  r = g = b = static_cast<unsigned short>(v);
}

void qmv_colour_ramp(int step, std::array<std::array<unsigned short, 3>, 64>& out) {
  const float R0 = 24000, dR = 500, G0 = 24000, dG = 1500, dB = 750;
  // The loop subtracts before use, so red, green and the total start one step high and entry 0
  // gets exactly R0, G0 and 148000.
  float rr = R0 + dR, gg = G0 + dG, bb = 0;
  float total = 148000.0f + static_cast<float>(step + 200);
  for (int i = 0; i < 64; ++i) {
    total -= static_cast<float>(step + 200);
    rr -= dR;
    gg -= dG;
    // Blue is added only in the upper half, reaching 32 * 750 = 24000 at entry 63. By then green
    // has been 0 since entry 16 and red since entry 48.
    if (i > 31) bb += dB;
    if (rr < 0) rr = 0;
    if (gg < 0) gg = 0;
    // a is the grey share that makes the three components add up to total, so brightness falls
    // evenly while the tint changes. Entry 0 gives a = (148000 - 48000) / 3 = 33333, hence red and
    // green 57333 and blue 33333.
    float a = (total - rr - gg - bb) / 3;
    auto clampu = [](float f) {
      int v = static_cast<int>(f);
      return static_cast<unsigned short>(std::clamp(v, 0, 65535));
    };
    out[static_cast<size_t>(i)] = {clampu(a + rr), clampu(a + gg), clampu(a + bb)};
  }
}

namespace {
// One state shared by all callers of qmv_random, starting at 1. Without a call to qmv_random_seed,
// each run of the program produces the same sequence.
unsigned& random_state() {
  static unsigned state = 1;
  return state;
}
}  // namespace

int qmv_random() {
  unsigned& s = random_state();
  // Relies on unsigned arithmetic wrapping around. The low 16 bits are dropped and the next 15
  // returned, so results lie in 0 to 32767; from state 1 the first is 16838.
  s = s * 1103515245u + 12345u;
  return static_cast<int>((s / 65536u) % 32768u);
}

void qmv_random_seed(unsigned value) { random_state() = value; }

}  // namespace qmv
