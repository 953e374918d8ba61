// Readers of MAR image plates stored with packed pixels and of "CCD1" (TIFF)
// record images, writing pixel words straight into a slot of the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rav::core {
struct Units;
}

namespace rav::images {

// Reads a MAR plate file whose pixels are a version-1 packed image. `image`
// must hold side x side words; messages go to u's standard output. Returns
// the side length (0 when nothing was decoded). Damaged files give a message
// and leave the image as far as it was filled; nothing outside `image` is
// ever written.
int mar_plate_read(const std::string& name, std::span<std::int16_t> image, rav::core::Units& u);
// Turns a square n x n image by 90 degrees in place: new (r, c) = old (n-1-c, r).
void rotate90_words(std::int16_t* image, int n);
// Reads nrec rows of iylen 16-bit little-endian values from the image data of
// a TIFF file; returns 0, or 3 on a read error. `image` must hold nrec * iylen.
int TIFF(const std::string& name, std::span<std::int16_t> image, int nrec, int iylen,
         rav::core::Units& u);

}  // namespace rav::images
