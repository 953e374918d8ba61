// Export of a window's picture (8-bit colour-cell indices and the 256
// colours of the map) as Encapsulated PostScript, level 1 (hex run-length
// pairs decoded by a procedure) or level 2 (an indexed colour space with
// RunLengthDecode and ASCII85Decode), and the two level-2 encoders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

inline constexpr int PS_MAX_WIDTH = 5120;

struct Rgb16 {
  std::uint16_t red = 0, green = 0, blue = 0;
};
using ColourTable = std::array<Rgb16, 256>;

// Appends the RunLengthDecode form of `in` and its end-of-data byte; returns
// the bytes written without that byte.
std::size_t runlenencode(std::string& out, const std::uint8_t* in, std::size_t n);
// Appends the ASCII85 text of `in` with its closing "~>"; returns the
// characters written.
std::size_t ascii85encode(std::string& out, const std::uint8_t* in, std::size_t n);

// The whole EPS page; false with `error` when the picture is too wide
// (nothing produced).
bool postscript_page(const std::uint8_t* pixels, int width, int height, const ColourTable& colours,
                     const std::string& title, int level, std::string& page, std::string& error);

// Writes the page to `path` through a temporary file renamed over it; false
// with `error` (too wide, or a write failure: the older file stays).
bool write_postscript(const std::string& path, const std::uint8_t* pixels, int width, int height,
                      const ColourTable& colours, const std::string& title, int level,
                      std::string& error);

// Palette TIFF through libtiff, written to a temporary file renamed over
// `path`; false with `error`.
bool write_tiff(const std::string& path, const std::uint8_t* pixels, int width, int height,
                const ColourTable& colours, std::string& error);

}  // namespace viewer
