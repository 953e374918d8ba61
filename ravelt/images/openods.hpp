// Opening and reading numbered image files into the pixel store, and the
// routines around it: image names from identifier or template, the record
// reader, record flipping, MAR overload records, the unpacked copy.
#pragma once

#include <string>

#include "image_state.hpp"

namespace rav::core {
struct Units;
}

namespace rav::images {

inline constexpr int IMAGE_MISSING = -999;
inline constexpr int IMAGE_READ_ERROR = -1001;
inline constexpr int IMAGE_BAD_HEADER = -1002;

// Opens image n and reads it into a slot of the store (see the header of
// image_state.hpp). mode: 1 first image of a run, 2 size only, 3 image n + 1
// into the current slot, 0 any later image. On failure n becomes one of the
// IMAGE_* codes. packed and name are outputs; force rereads a file the slot
// already holds (cleared after the read); index > 0 stores the header's phi.
void OPENODS(ImageState& s, rav::core::Units& u, int& n, int pack, int& mode, bool& packed,
             std::string& name, bool& force, int index);

// name = trimmed tprefix + n with ndigit digits + trimmed tsuffix (ndigit 1:
// as many digits as needed, up to 9). err = true when n does not fit.
void TEMPLNAME(const std::string& tprefix, const std::string& tsuffix, int ndigit, int n,
               std::string& name, bool& err);
// n with exactly nd digits (1..9) and leading zeros; err when it does not fit;
// nd outside 1..9 writes nothing and clears err.
void FMTZERO(int nd, int n, std::string& text, bool& err);
// Replaces the three characters before the last "." of name by n (3 digits).
void IMGNAME(int n, std::string& name);
// The image file name of number n without a template: [dir] + ident + sep +
// three digits ("***" above 999) [+ the film letter B or C of a pack of
// several films] + "." + extension.
std::string plain_image_name(const std::string& dir, const std::string& ident, char sep, int n,
                             const std::string& ext, char film = 0);

// Reads the next record (nbytes) of the open image file into buf; after an
// "RAXI" record NEXTRA bytes are dropped; swaps bytes when BYTESWAP is set and
// iswap is not 1. Returns false on a read error (after its message).
bool RDREC(ImageState& s, rav::core::Units& u, void* buf, int nbytes, int irec, int iswap);
// Makes record irec of the current image available (SEPFILES 0 reads it).
void LOADREC(ImageState& s, rav::core::Units& u, int irec);
// Reverses the record order of an image in place and adds bias to every pixel.
void FLIPREC(std::int16_t* image, int nrec, int iylen, int bias);
// Applies the overload records of a MAR plate that follow the pixel records.
void RDOVFL(ImageState& s, rav::core::Units& u, std::int16_t* image, int nrec, int iylen, int novfl,
            int nrecovfl);
// Writes slot 1 as an unpacked ".image" file named from `name` (its extension
// replaced); the sizes come from the packed header of `name`.
void WRUNPK(ImageState& s, rav::core::Units& u, int n, const std::string& name);
// Suspends for n seconds through the state's (replaceable) sleep.
void SLEEPSEC(ImageState& s, int n);

}  // namespace rav::images
