/*
 * Fills a spot list from four file formats and turns a spot raster into text or an outline. The
 * plain-pair, peaks and generate readers append to the entries already there, while the .x reader
 * resets the list first. Peaks for a turned display take two steps, read_peaks and then
 * turn_peaks. The generate and .x readers can return true after stopping early, so the caller has
 * to look at the counts, the trailer and the error text as well.
 */
#include "spots/spot_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace viewer {

namespace {

// Lines of a text, without their line feeds.
class Lines {
 public:
  // Holds only a view, so the text must outlive this object. A last line without a line feed is
  // still returned, and a trailing line feed adds no empty line.
  explicit Lines(std::string_view t) : t_(t) {}
  bool next(std::string& line) {
    if (pos_ >= t_.size()) return false;
    std::size_t nl = t_.find('\n', pos_);
    if (nl == std::string_view::npos) nl = t_.size();
    line.assign(t_.substr(pos_, nl - pos_));
    pos_ = nl + 1;
    return true;
  }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
};

std::uint32_t u32(const unsigned char* p, bool swap) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}
std::int16_t s16(const unsigned char* p, bool swap) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return static_cast<std::int16_t>(swap ? __builtin_bswap16(v) : v);
}

}  // namespace

// Casting an out-of-range double to int is undefined, so values are clamped to the int limits and
// NaN gives 0. In range the fraction is dropped toward zero: 7.9 gives 7, -0.7 gives 0.
int truncate_position(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : -2147483647 - 1;
  if (v >= 2147483647.0) return 2147483647;
  return static_cast<int>(v);
}

void SpotList::reset(int side) {
  spot_ellipse = {};
  background_ellipse = {};
  raster_nx = raster_ny = side;
  raster.clear();
  entries.clear();
}

// The copy supplies the terminator strtof needs. Line breaks are plain white space here, so a pair
// may span lines; the first text that is no number ends the reading, and an unpaired last number
// is dropped.
void read_lrp(std::string_view text, SpotList& list) {
  const std::string t(text);
  const char* p = t.c_str();
  for (;;) {
    char* end;
    const float x = std::strtof(p, &end);
    if (end == p) break;
    p = end;
    const float y = std::strtof(p, &end);
    if (end == p) break;
    p = end;
    SpotEntry e;
    e.x = x;
    e.y = y;
    list.entries.push_back(e);
  }
}

// The first line is dropped unread as the heading. Lines without two leading numbers are skipped,
// and the file's row-then-column order is swapped into y and x.
void read_peaks(std::string_view text, SpotList& list) {
  Lines lines(text);
  std::string line;
  if (!lines.next(line)) return;
  while (lines.next(line)) {
    float row, col;
    if (std::sscanf(line.c_str(), "%f%f", &row, &col) != 2) continue;
    SpotEntry e;
    e.x = col;
    e.y = row;
    list.entries.push_back(e);
  }
}

// A quarter turn in place, to be applied once per load. The column loses its fraction: with width
// 3000, (700.6, 120) becomes (120, 2300).
void turn_peaks(SpotList& list, int file_width) {
  for (SpotEntry& e : list.entries) {
    const float x = e.x;
    e.x = e.y;
    e.y = static_cast<float>(static_cast<double>(file_width) - truncate_position(x));
  }
}

bool read_generate(const std::vector<unsigned char>& file, const GenerateFrame& f, SpotList& list,
                   GenerateCounts& counts, std::string& error) {
  constexpr std::size_t head = 4 * GENERATE_HEADER_WORDS, pack = 4 * GENERATE_PACK_WORDS,
                        rec = 2 * GENERATE_RECORD_SHORTS;
  counts = {};
  if (file.size() < head + pack) {
    error = "too short for the generate-file header";
    return false;
  }
  // The record count must fit the file: host order first, then swapped.
  bool swap = false;
  std::int32_t n = static_cast<std::int32_t>(u32(file.data() + head + 4, false));
  const std::size_t room = (file.size() - head - pack) / rec;
  const auto fits = [&](std::int32_t c) { return c < 0 || static_cast<std::size_t>(c) <= room; };
  if (!fits(n)) {
    const auto m = static_cast<std::int32_t>(u32(file.data() + head + 4, true));
    if (!fits(m)) {
      error = "reflection count " + std::to_string(n) + " does not fit the file in either byte order";
      return false;
    }
    n = m;
    swap = true;
  }
  counts.swapped = swap;
  if (n < 0) return true;
  std::uint32_t sw = u32(file.data() + 4 * 58, swap);
  float units;
  std::memcpy(&units, &sw, 4);
  if (!(units != 0) || !std::isfinite(units)) {
    error = "coordinate units per pixel not set";
    return false;
  }
  const float s = 1.0f / units;
  static constexpr int table[4][2][2][4] = {
      {{{-1, 0, 0, -1}, {0, -1, 1, 0}}, {{0, -1, -1, 0}, {1, 0, 0, -1}}},
      {{{-1, 0, 0, 1}, {0, -1, -1, 0}}, {{0, 1, -1, 0}, {-1, 0, 0, -1}}},
      {{{1, 0, 0, -1}, {0, 1, 1, 0}}, {{0, -1, 1, 0}, {1, 0, 0, 1}}},
      {{{1, 0, 0, 1}, {0, 1, -1, 0}}, {{0, 1, 1, 0}, {-1, 0, 0, 1}}}};
  const int o = std::clamp(f.scan_origin, 1, 4) - 1;
  // Picks a 2 x 2 matrix of 0, 1 and -1 that takes p and q to display x and y. Origin 1 with
  // fast_scan_hor false and spindle_hor true gives -1 0 0 -1, so x = beam_x - s * p and y = beam_y
  // - s * q.
  const int* t = table[o][f.fast_scan_hor ? 1 : 0][f.spindle_hor ? 0 : 1];
  int A = t[0], B = t[1], C = t[2], D = t[3];
  if (f.spindle_rot_clock) {
    A = -A;
    B = -B;
    C = -C;
    D = -D;
  }
  // The same quarter turn as in turn_peaks: the new x offset is the old y offset, the new y offset
  // the negated old x offset. The beam is not turned here, so it must already be in display
  // coordinates.
  if (f.turned_mar) {
    const int a = A, b = B;
    A = C;
    B = D;
    C = -a;
    D = -b;
  }
  const unsigned char* r = file.data() + head + pack;
  for (std::int32_t i = 0; i < n; ++i, r += rec) {
    const int h = s16(r, swap), k = s16(r + 2, swap), l = s16(r + 4, swap);
    const int status = s16(r + 6, swap);
    const float p = s16(r + 8, swap), q = s16(r + 10, swap);
    // Status 640 gives u 5 and w 2, an overlap with partial_flag false; 700 gives the same w but
    // sets the flag. 384 to 639 give w 1 and are rejected.
    const int u = status / 128, w = (u - 1) / 2;
    if (w == 1 || w == 4) {
      ++counts.rejected;
      continue;
    }
    SpotEntry e;
    e.partial_flag = status != 256 * w + 128;
    e.overlap_flag = w == 2;
    if (w == 2) {
      ++counts.overlapped;
    } else {
      ++counts.good;
      (w < 21 ? counts.fulls : counts.partials)++;
    }
    // An h of 999 or more ends the list early; the entries so far stand, but complete is not set.
    if (h >= 999) return true;
    e.x = static_cast<float>(f.beam_x + s * (static_cast<float>(A) * p + static_cast<float>(B) * q));
    e.y = static_cast<float>(f.beam_y + s * (static_cast<float>(C) * p + static_cast<float>(D) * q));
    e.h = h;
    e.k = k;
    e.l = l;
    list.entries.push_back(e);
  }
  counts.complete = true;
  return true;
}

bool read_denzo_x(std::string_view text, int image_height, bool fuji, SpotList& list,
                  DenzoTrailer& tr, std::string& error) {
  Lines lines(text);
  std::string line;
  list.reset(0);
  tr = {};
  if (!lines.next(line)) return false;
  for (int i = 0; i < 3; ++i) {
    if (!lines.next(line)) return false;
    // Seven numbers are asked for so that a line with more than six fails too. These early returns
    // leave error untouched.
    float v[7];
    if (std::sscanf(line.c_str(), "%f%f%f%f%f%f%f", v, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6) !=
        6)
      return false;
  }
  if (!lines.next(line)) return false;
  bool raster_seen = false;
  while (lines.next(line)) {
    int a = 0, b = 0, c = 0;
    const int got = std::sscanf(line.c_str(), "%d%d%d", &a, &b, &c);
    if (got >= 1 && a == 999) {
      if (got < 3 || b < 0 || c < 0 || b > MAX_RASTER_SIDE || c > MAX_RASTER_SIDE) {
        error = "spot raster size outside 0.." + std::to_string(MAX_RASTER_SIDE) +
                " (MAX_RASTER_SIDE)";
        return false;
      }
      list.raster_nx = b;
      list.raster_ny = c;
      list.raster.assign(static_cast<std::size_t>(b) * c, 9);
      for (int r = 0; r < c; ++r) {
        if (!lines.next(line)) break;
        // Character 0 of the line is skipped, missing digits stay 9 and the row is then mirrored:
        // with b = 4, a blank followed by 12 fills 1 2 9 9 and ends as 9 9 2 1.
        for (int i = 0; i < b; ++i) {
          const std::size_t at = static_cast<std::size_t>(i) + 1;
          if (at < line.size() && line[at] >= '0' && line[at] <= '9')
            list.raster[static_cast<std::size_t>(r) * b + i] = line[at] - '0';
        }
        std::reverse(list.raster.begin() + static_cast<std::ptrdiff_t>(r) * b,
                     list.raster.begin() + static_cast<std::ptrdiff_t>(r + 1) * b);
      }
      raster_seen = true;
      tr.raster_read = true;
      break;
    }
    float x, y;
    // The position is taken from character 49 on, so the length is tested before the pointer is
    // formed. A bad line keeps the earlier spots, and the function still returns true with error
    // set.
    if (line.size() <= 49 || std::sscanf(line.c_str() + 49, "%f%f", &x, &y) != 2) {
      error = "error reading .x file";
      raster_seen = true;  // the spots read so far stand
      break;
    }
    SpotEntry e;
    if (fuji) {
      e.x = static_cast<float>(truncate_position(y));
      e.y = x;
    } else {
      e.x = x;
      e.y = static_cast<float>(image_height) - y;
    }
    // The half-pixel shift comes after the flip: height 2000 and file position (100.5, 300.25)
    // give (100, 1699.25).
    e.x -= 0.5f;
    e.y -= 0.5f;
    list.entries.push_back(e);
  }
  if (!raster_seen) return false;
  tr.beam_x = tr.beam_y = -10000.0f;
  while (lines.next(line)) {
    char w1[64] = "", w2[64] = "";
    std::sscanf(line.c_str(), "%63s %63s", w1, w2);
    float v;
    if (!std::strcmp(w1, "wavelength") && std::sscanf(line.c_str(), "%*s%f", &v) == 1) {
      tr.wavelength = v;
    } else if (!std::strcmp(w1, "distance") && std::sscanf(line.c_str(), "%*s%f", &v) == 1) {
      tr.distance = v;
    } else if (line.rfind("x beam", 0) == 0) {
      float bx, by;
      if (std::sscanf(line.c_str(), "%*s%*s%f%*s%*s%f", &bx, &by) == 2) {
        tr.beam_x = bx;
        tr.beam_y = by;
        tr.have_beam = true;
      }
    } else if (line.rfind("spot elliptical", 0) == 0) {
      auto& s = list.spot_ellipse;
      std::sscanf(line.c_str(), "%*s%*s%f%f%f", &s[0], &s[1], &s[2]);
    } else if (line.rfind("background elliptical", 0) == 0) {
      auto& s = list.background_ellipse;
      std::sscanf(line.c_str(), "%*s%*s%f%f%f", &s[0], &s[1], &s[2]);
    }
  }
  return true;
}

std::string print_raster(const std::vector<int>& raster, int nx, int ny) {
  std::string out;
  if (nx > 0 && ny > 0 && raster.size() >= static_cast<std::size_t>(nx) * ny) {
    out.reserve(static_cast<std::size_t>(nx + 1) * ny + 1);
    for (int r = 0; r < ny; ++r) {
      for (int i = 0; i < nx; ++i) out += std::to_string(raster[static_cast<std::size_t>(r) * nx + i]);
      out += '\n';
    }
  }
  out += '\n';
  return out;
}

// Walks the boundary of the marked cells from corner to corner, one unit per segment, and returns
// a closed loop: a lone cell at (0, 0) gives (0,0), (1,0), (1,1), (0,1) and back. Only the figure
// holding the first marked cell is traced.
std::vector<std::array<std::int16_t, 4>> outline_raster2(const std::vector<int>& raster, int nx,
                                                         int ny, int value) {
  std::vector<std::array<std::int16_t, 4>> seg;
  if (nx <= 0 || ny <= 0 || raster.size() < static_cast<std::size_t>(nx) * ny) return seg;
  std::vector<int> r(raster.begin(), raster.begin() + static_cast<std::ptrdiff_t>(nx) * ny);
  // Closes gaps in the copy, along rows first and then along columns of that result: 1 0 0 1
  // becomes 1 1 1 1 for value 1. Larger rasters are traced unfilled.
  if (nx <= 128 && ny <= 128) {
    for (int j = 0; j < ny; ++j) {
      int a = -1, b = -1;
      for (int i = 0; i < nx; ++i)
        if (r[j * nx + i] == value) {
          if (a < 0) a = i;
          b = i;
        }
      for (int i = a + 1; a >= 0 && i < b; ++i) r[j * nx + i] = value;
    }
    for (int i = 0; i < nx; ++i) {
      int a = -1, b = -1;
      for (int j = 0; j < ny; ++j)
        if (r[j * nx + i] == value) {
          if (a < 0) a = j;
          b = j;
        }
      for (int j = a + 1; a >= 0 && j < b; ++j) r[j * nx + i] = value;
    }
  }
  const auto cell = [&](int i, int j) {
    return i >= 0 && j >= 0 && i < nx && j < ny && r[j * nx + i] == value;
  };
  int sx = -1, sy = -1;
  for (int j = 0; j < ny && sx < 0; ++j)
    for (int i = 0; i < nx; ++i)
      if (r[j * nx + i] == value) {
        sx = i;
        sy = j;
        break;
      }
  if (sx < 0) return seg;
  // The start corner touches one marked cell, with none above or to the left, so the walk passes
  // it once and reaching it again means the loop is closed.
  int x = sx, y = sy, dx = 1, dy = 0;
  constexpr std::size_t kMaxSegments = 1001;
  for (;;) {
    int mx, my;
    // For each heading the turn away from the figure is tried first, so cells that touch only at a
    // corner share one outline.
    if (dx == 1) {
      if (cell(x, y - 1)) { mx = 0; my = -1; }
      else if (cell(x, y)) { mx = 1; my = 0; }
      else { mx = 0; my = 1; }
    } else if (dx == -1) {
      if (cell(x - 1, y)) { mx = 0; my = 1; }
      else if (cell(x - 1, y - 1)) { mx = -1; my = 0; }
      else { mx = 0; my = -1; }
    } else if (dy == -1) {
      if (cell(x - 1, y - 1)) { mx = -1; my = 0; }
      else if (cell(x, y - 1)) { mx = 0; my = -1; }
      else { mx = 1; my = 0; }
    } else {
      if (cell(x, y)) { mx = 1; my = 0; }
      else if (cell(x - 1, y)) { mx = 0; my = 1; }
      else { mx = -1; my = 0; }
    }
    const int nx2 = x + mx, ny2 = y + my;
    if (nx2 == sx && ny2 == sy) break;
    seg.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                   static_cast<std::int16_t>(nx2), static_cast<std::int16_t>(ny2)});
    x = nx2;
    y = ny2;
    dx = mx;
    dy = my;
    // The limit bounds the walk; the closing segment then runs straight from the last corner to
    // the start.
    if (seg.size() >= kMaxSegments) break;
  }
  seg.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                 static_cast<std::int16_t>(sx), static_cast<std::int16_t>(sy)});
  return seg;
}

}  // namespace viewer
