// The notice panel "Output" (handle 6): what is known about the picked
// position (pixel, millimetres, resolution, nearest predicted reflection
// with its class, phi, intensity and sigma), the picked rectangle's
// statistics, the resolution circles, the rotation range and the missetting
// angles. PIXWIN lists the pixel values around a pick in text window 2;
// PIXTOMM and SCANTOMM turn pixels and scanner positions into millimetres.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ravelt/core/program.hpp"

namespace rav::display {

// What the notice panel shows.
struct Notice {
  int px = 0, py = 0;            // picked pixel (X record, Y position in the record)
  float resolution = 0.0f;       // at the pick (Angstrom)
  float spacing = 0.0f;          // last measured spacing (Angstrom)
  float average = 0.0f, rms = 0.0f;
  int npix = 0;                  // pixels of the picked rectangle
  int zoom = 0;                  // zoom factor
  std::vector<float> circles;    // resolutions of the circles drawn (Angstrom)
  std::array<int, 5> record{0, 0, 0, 0, 1000};  // h, k, l, (not used), status code
  int reflection = -1;           // reflection-list entry of the record (-1: none)
  bool intensities = false;      // show the reflection's intensity and sigma
};

// The 18 rows of the notice panel, each 23 characters (tests read them).
std::array<std::string, 18> notice_rows(core::Program& p, const Notice& n);

// Creates the panel on its first call; rewrites all 18 rows on every call.
void VQZNOT(core::Program& p, const Notice& n);

// The lines PIXWIN writes (header, marks, one line per row from the top).
// `pixels` holds `across` records of `down` words; rect = (centre down,
// centre across, extent down, extent across).
std::vector<std::string> pixwin_lines(core::Program& p, const std::int16_t* pixels, int across,
                                      int down, const std::array<int, 4>& rect, int& columns,
                                      int& rows);
void PIXWIN(core::Program& p, const std::int16_t* pixels, int across, int down,
            const std::array<int, 4>& rect, int x, int y);

// Pixel (X, Y) to millimetres: X * pixel size, Y * pixel size / Y scale.
void PIXTOMM(core::Program& p, float& xmm, float& ymm, float px, float py);

// Scanner position (pixels) to detector millimetres, undoing the detector's
// rotation, scale, Y scale, beam position and offsets. The outputs are left
// as they are when the distance scale times the Y scale is 0.
void SCANTOMM(core::Program& p, float xs, float ys, float& xmm, float& ymm);

}  // namespace rav::display
