// Geometry of the marks drawn over the image and the magnifier: the
// digital line, the profile band's outline and the outlined-glyph masks.
// Pure functions, so that the shapes are tested without a server.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

struct Point16 {
  std::int16_t x = 0, y = 0;
  bool operator==(const Point16&) const = default;
};

struct Segment {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const Segment&) const = default;
};

// Appends the points of the digital line from (x1, y1) to (x2, y2), both
// ends included (Bresenham on doubled differences); returns their count.
int digline(int x1, int y1, int x2, int y2, std::vector<Point16>& out);

// The line a profile of `width` pixels is drawn with: one segment for
// widths up to 2, else the outline of the band (two sides and two caps).
std::vector<Segment> xline_segments(int x1, int y1, int x2, int y2, int width);

// Outline and mask of a glyph bitmap (w x h, row-major, 1 = lit): outline
// holds the unlit pixels with a lit neighbour, mask the lit ones and the
// outline; cells 20 or more pixels wide count diagonal neighbours too.
void outline_glyph(const std::vector<std::uint8_t>& glyph, int w, int h,
                   std::vector<std::uint8_t>& outline, std::vector<std::uint8_t>& mask);

// Where the character at `index` of an outlined text starts, in cells of
// `advance` pixels: " " and other characters take a cell, "^" half one.
int outline_offset(const std::string& text, std::size_t index, int advance);

// The first position at which two texts differ (the shorter's length when
// one begins the other, the length when equal).
std::size_t first_difference(const std::string& a, const std::string& b);

}  // namespace viewer
