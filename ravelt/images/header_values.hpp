// Detector values carried by image headers and tail records, reconciled with
// the keyword input: a value given by keyword is kept (and a disagreement
// warned about), a value not given is taken from the header with a note.
//
// How to use (the run set-up, after OPENODS has read the first image):
//   rav::images::KeywordValues& k = img.keys;   // filled from the keywords
//   if (!take_header_values(k, img.hdr, img.pel, units, HeaderVariant::run, first_pack, npacks,
//                           img.IMAGENAME)) refuse the run;
// RDTAIL reads the tail record of a "DIP2" image (OPENODS calls it) and
// reconciles its distance, wavelength and phi with the same values.
#pragma once

#include <string>
#include <vector>

#include "gethdr.hpp"

namespace rav::core {
struct Units;
}

namespace rav::images {

// Degree of polarisation a synchrotron beam is taken to have unless one is
// given (POLARISATION SYNCHROTRON p): p = (I_e - I_perp) / (I_e + I_perp),
// the electric vector lying in the plane of the storage ring, along the
// spindle. Undulator and bending-magnet beams behind a monochromator are
// polarised close to 0.99; a lower value (0.86 was taken once) leaves
// intensities a few per cent apart between the detector's sectors along the
// spindle and across it at high scattering angles.
inline constexpr double kSynchrotronPolarisation = 0.99;

// Keyword values compared with header values, with their given-markers.
struct KeywordValues {
  double DIST = 0.0;        // crystal to detector distance, 0.01 mm
  bool DISTSET = false;     // DISTANCE given (or taken from a header)
  bool DISTKEY = false;     // DISTANCE given by keyword (DISTSET says so for a header too)
  double WAVELENGTH = 0.0;  // Angstrom
  int WAVESET = 0;          // 0 not given, 1 taken from a header, 2 given by keyword
  double PIXEL = 0.0;       // mm
  bool PIXSET = false;      // given or taken
  double POLARISATION = 0.0;
  bool POLARSET = false;
  int NULLPIX = 0;
  bool NULLSET = false;
  double OSCANGLE = 0.0;  // degrees (ANGLE on PROCESS or IMAGE)
  bool ANGLESET = false;
  double PHISTART = 0.0;  // degrees (START on PROCESS)
  bool STARTSET = false;
  bool IMAGESET = false;              // an IMAGE keyword was given (display variant)
  double PHIBEG = 0.0, PHIEND = 0.0;  // phi of the current image, degrees
  // The first autoindex image: phi start and middle phi, degrees.
  double AUTOSTART = 0.0, AUTOMIDDLE = 0.0;
  bool HEADERVALUES = false, TAILVALUES = false;  // the scanner's header flags
  // Phi range of every pack of the run (1-based), filled by the run variant.
  std::vector<double> PACKPHISTART = std::vector<double>(1, 0.0);
  std::vector<double> PACKPHIEND = std::vector<double>(1, 0.0);
  bool tail_first_call = true;  // the tail's notes are written once
};

// The ranges of the detector values, checked alike where a keyword gives
// one and where an image header does: "" for a value in range, else what is
// wrong with it, as the end of a sentence ("is not greater than zero").
// A wavelength (Angstrom) must lie above 0 and at most MAXWAVELENGTH, a
// distance (mm) above 0 and at most MAXDISTANCEMM, a pixel size (mm) above 0
// and at most MAXPIXELMM (a larger one was given in microns), an
// oscillation angle (degrees) be finite and not negative.
inline constexpr double MAXWAVELENGTH = 100.0;
inline constexpr double MAXDISTANCEMM = 100000.0;
inline constexpr double MAXPIXELMM = 1.0;
std::string wavelength_fault(double angstrom);
std::string distance_fault(double mm);
std::string pixel_fault(double mm);
std::string oscillation_fault(double degrees);

enum class HeaderVariant { display, run };

// Takes the values of the header of image `image` (its file name, for the
// messages) that no keyword gave. A value out of its range is not taken: the
// message names the image and the value, and false is returned (the run
// set-up then refuses the run before it writes anything).
bool take_header_values(KeywordValues& k, const HDR& h, const PEL& pel, rav::core::Units& u,
                        HeaderVariant variant, int first_pack, int npacks, const std::string& image);

struct ImageState;
// Reads the 1024-byte tail record after the pixels of a "DIP2" image: the
// ADC model, wavelength, distance and phi. Returns false on a read error
// (after its message).
bool RDTAIL(ImageState& s, rav::core::Units& u);

}  // namespace rav::images
