// Small shared routines: byte-order reversal of 4-byte words, word exchange,
// left-justification of a text, copying of a real array, and a detector
// position in mm to image pixel coordinates for the display.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rav::core {

// Reverses the four bytes of each of the first n words of buf in place.
void BYTSWP4(std::span<std::uint8_t> buf, int n);
void SWAPW(std::int32_t& a, std::int32_t& b);
// Moves the text between its first and last non-blank characters to the
// front, blanks the freed places up to the old last non-blank, and returns
// its length in len (0 for an all-blank text, which is left as it is).
void LJUST(std::string& text, int& len);
void COPYINT(std::span<const float> src, std::span<float> dst, int n);

// The image geometry MMDISP needs: pixel size (mm), the slow-to-fast pixel
// size ratio, the pixels per record and the number of records.
struct ImageGeometry {
  float PIXEL = 0.15f;
  float YSCALE = 1.0f;
  int IYLEN = 0;
  int NREC = 0;
};

// (x, y) in mm -> (px, py) in pixels; status 0 inside the image, else -1.
void MMDISP(const ImageGeometry& g, float& px, float& py, float x, float y, int& status);

}  // namespace rav::core
