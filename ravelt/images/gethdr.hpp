// GETHDR: the image header reader for every scanner type. It reads the
// header at the start of an opened image file (the file position is then at
// the first pixel record) and sets the image size, the byte order and the
// geometry values the header carries.
//
// How to use:
//   rav::images::HDR hdr;             // header values and switches
//   int novfl = 0, nrecovfl = 0;
//   int status = GETHDR(pel, hdr, file, units, novfl, nrecovfl);
//   // 0 ok, -1 a header record could not be read, -2 the header is not usable
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_file.hpp"
#include "limits.hpp"
#include "pel.hpp"

namespace rav::core {
struct Units;
}

namespace rav::images {

// Values taken from an image header, and the reading switches.
struct HDR {
  int BYTESWAP = 0;        // the pixel words of this file must be byte-swapped
  int NEXTRA = 0;          // bytes after each record ("RAXI" other than "RAXISIV ")
  int HEADBYTES = 0;       // length of the text header ("LIPS") or of each skipped record
  int NHEADREC = 0;        // header records at the start of the file
  double HDRDIST = 0;      // distance, mm
  double HDRWAVE = 0;      // wavelength, Angstrom
  double HDRPHIBEG = 0;    // start phi, degrees
  double HDRPHIEND = 0;    // end phi, degrees
  double HDRPIXEL = 0;     // pixel size, mm (X)
  double HDRPIXELY = 0;    // pixel size, mm (Y), where the format gives it
  double HDRTWOTHETA = 0;  // two-theta, degrees
  double HDRPOLAR = 0;     // beam polarisation ("SBC1")
  int HDRNULLPIX = 0;      // null pixel value ("MARC")
  int header_length = 0;   // text header length of "TORV"/"SBC1" (HEADER_BYTES)
  std::string beamline;    // "SBC1" beamline name
  std::string detector;    // "SBC1" detector name
  bool IMGDEBUG = false;   // debug switch of image reading
  std::vector<std::uint8_t> HEADER = std::vector<std::uint8_t>(MAXHEAD, 0);  // MAXHEAD bytes
};

int GETHDR(PEL& pel, HDR& hdr, ImageFile& file, rav::core::Units& u, int& novfl, int& nrecovfl);

// The first-record sizes that identify a MAR image plate (1234: new header).
bool mar_plate_size(std::int32_t word1);

}  // namespace rav::images
