/*
 * Settles, for each detector value, whether the keyword's or the image's own is used, and leaves
 * the outcome in a KeywordValues that lives on from image to image. The range checks return an
 * empty string or the end of a sentence, which header_fault builds into its message.
 * take_header_values works from an HDR that is already filled, while RDTAIL first fills
 * wavelength, distance and phi from the tail record and then reconciles them itself. Values taken
 * are marked in the same struct, so what one image supplied affects how the next is treated. On a
 * value out of range the first carries on and returns false at its end, while the second stops at
 * once.
 */
#include "header_values.hpp"

#include <cmath>
#include <cstring>

#include "image_state.hpp"
#include "openods.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/small.hpp"
#include "ravelt/core/units.hpp"

namespace rav::images {
namespace {

using rav::core::strf;
using rav::core::Units;

void warning4(Units& u) {
  for (int i = 0; i < 4; ++i) u.msg(" ***** WARNING *****");
}

// Advice only: no value is changed and the caller carries on with an oscillation of zero.
void zero_oscillation(Units& u) {
  u.msg("");
  warning4(u);
  u.msg(" Oscillation angle derived from image header is zero. If this is an oscillation");
  u.msg("  image,then the header information is not correct. The phi values must be");
  u.msg(" given on the IMAGE (or PROCESS) keyword.");
  u.msg("");
  u.msg("");
}

// A header value out of its range: the image, the value and the keyword
// that gives it instead.
void header_fault(Units& u, const std::string& image, const char* what, const std::string& value,
                  const std::string& fault, const char* keyword) {
  // Writes the message and nothing more; what follows is the caller's choice: take_header_values
  // clears in_range, RDTAIL calls fatal_stop.
  u.msg("");
  u.msg(" ***** ERROR *****");
  u.msg(std::string(" The ") + what + " in the header of image " + image + " (" + value + ") " + fault);
  u.msg(std::string(" Give it by keyword (") + keyword + ") or mend the header");
}

// A value that must be finite, above 0 and at most `most`: "" or the fault,
// `above` telling the upper limit.
std::string positive_at_most(double v, double most, const std::string& above) {
  // Tested first so that NaN and the infinities get this wording; NaN would otherwise fail the
  // next test and be called not greater than zero.
  if (!std::isfinite(v)) return "is not a number";
  if (!(v > 0.0)) return "is not greater than zero";
  // The limit itself is accepted: a pixel size of exactly 1.0 mm passes, 1.01 does not.
  if (v > most) return "is above " + above;
  return "";
}
}  // namespace

std::string wavelength_fault(double angstrom) {
  return positive_at_most(angstrom, MAXWAVELENGTH, strf("%.1fA", MAXWAVELENGTH));
}

std::string distance_fault(double mm) {
  return positive_at_most(mm, MAXDISTANCEMM, strf("%.0fmm", MAXDISTANCEMM));
}

std::string pixel_fault(double mm) {
  // A size in microns is caught by the limit: 150 gives "is above 1.0mm (pixel sizes are in mm)".
  return positive_at_most(mm, MAXPIXELMM, strf("%.1fmm (pixel sizes are in mm)", MAXPIXELMM));
}

std::string oscillation_fault(double degrees) {
  if (!std::isfinite(degrees)) return "is not a number";
  // Zero passes here, unlike in the other three checks; take_header_values answers it with the
  // zero_oscillation warning instead of refusing it.
  if (degrees < 0.0) return "is negative";
  return "";
}

// A value out of range does not end the call: the later steps still run, so one call can report
// several faults. Values already taken stay in k when false is returned.
bool take_header_values(KeywordValues& k, const HDR& h, const PEL& pel, Units& u,
                        HeaderVariant variant, int first_pack, int npacks, const std::string& image) {
  const bool display = variant == HeaderVariant::display;
  bool in_range = true;
  // a value that would be taken is checked first: one out of range is not
  auto usable = [&](const std::string& fault, const char* what, const std::string& value,
                    const char* keyword) {
    // Callers put this last in their && conditions, so a message is written just for a value that
    // would otherwise be taken. A header value of 0 counts as absent and does not get this far,
    // except for the oscillation, where 0 is a legal value.
    if (fault.empty()) return true;
    header_fault(u, image, what, value, fault, keyword);
    in_range = false;
    return false;
  };
  // step 1
  const bool applies = display ? k.HEADERVALUES : (k.HEADERVALUES || k.TAILVALUES);
  // The display variant looks at HEADERVALUES alone. With no flag that applies, everything down to
  // step 10 is skipped and in_range stays true.
  if (applies) {
    // step 2: distance
    if (k.DISTSET) {
      // DIST is held in units of 0.01 mm: 15000 is 150.00 mm, so a header value of 150.05 passes
      // without a word and 150.20 is warned about.
      if (std::fabs(k.DIST / 100.0 - h.HDRDIST) > 0.1) {
        warning4(u);
        u.msg(
            strf(" Input crystal to detector distance (%6.2fmm) does NOT agree with value in "
                 "the image header (%6.2fmm)",
                 k.DIST / 100.0, h.HDRDIST));
        u.msg(" The input distance will be used.");
      }
    } else if (h.HDRDIST != 0.0 &&
               usable(distance_fault(h.HDRDIST), "crystal to detector distance",
                      strf("%.2fmm", h.HDRDIST), "DISTANCE")) {
      k.DIST = 100.0 * h.HDRDIST;
      // From now on the distance counts as given, so a later call with the same k compares its
      // header with this value and does not replace it.
      k.DISTSET = true;
      u.msg("");
      u.msg(strf(" Crystal to detector distance of%8.2fmm taken from image header", h.HDRDIST));
    }
    // step 3: wavelength
    if (k.WAVESET == 2) {
      if (std::fabs(k.WAVELENGTH - h.HDRWAVE) > 0.001) {
        warning4(u);
        u.msg(
            strf(" Input wavelength (%6.4fA) does NOT agree with value in the image header "
                 "(%6.4fA)",
                 k.WAVELENGTH, h.HDRWAVE));
        u.msg(" The input wavelength will be used.");
      }
    } else if (k.WAVESET == 0 && h.HDRWAVE != 0.0 &&
               usable(wavelength_fault(h.HDRWAVE), "wavelength", strf("%.5fA", h.HDRWAVE),
                      "WAVELENGTH")) {
      u.msg("");
      u.msg(strf(" Wavelength of%8.5fA taken from image header", h.HDRWAVE));
      k.WAVELENGTH = h.HDRWAVE;
      // State 1 meets neither branch of this step, so a later call keeps this wavelength without
      // comparing it; the comparison above is for keyword values (2).
      k.WAVESET = 1;
    }
    // step 4: pixel size taken
    bool pixel_taken = false;
    if (!k.PIXSET && h.HDRPIXEL != 0.0 &&
        usable(pixel_fault(h.HDRPIXEL), "pixel size", strf("%.4fmm", h.HDRPIXEL), "PIXEL")) {
      u.msg("");
      u.msg(strf(" Pixel size of %6.4fmm taken from image header.", h.HDRPIXEL));
      k.PIXEL = h.HDRPIXEL;
      k.PIXSET = true;
      pixel_taken = true;
    }
    // step 5: polarisation (display variant)
    if (display && pel.SCANNER == "SBC1" && !k.POLARSET) {
      u.msg("");
      u.msg(strf(" Beam polarisation of %6.4f taken from image header.", h.HDRPOLAR));
      k.POLARISATION = h.HDRPOLAR;
      k.POLARSET = true;
    }
    // step 6: pixel size check
    if (k.PIXSET && !pixel_taken && h.HDRPIXEL != 0.0 && std::fabs(k.PIXEL - h.HDRPIXEL) > 0.001) {
      warning4(u);
      u.msg(
          strf(" Input pixel size (%6.4fmm) does NOT agree with value in the image header "
               "(%6.4fmm)",
               k.PIXEL, h.HDRPIXEL));
      u.msg(" The input value will be used.");
    }
    // step 7: null pixels
    if (!k.NULLSET && h.HDRNULLPIX >= 1) {
      // NULLSET is left false, so a later header with a value of 1 or more replaces this one.
      k.NULLPIX = h.HDRNULLPIX;
      u.msg(strf(" Nullpix value from header:%5d", h.HDRNULLPIX));
    }
    // A signed difference: 10.0 to 10.5 gives 0.5, and an end below the start gives a negative H,
    // which oscillation_fault rejects where the header's phi is to be taken.
    const double H = h.HDRPHIEND - h.HDRPHIBEG;
    // the header's oscillation is taken where no ANGLE was given (by the
    // display only for an IMAGE keyword)
    const bool phi_taken = !k.ANGLESET && (!display || k.IMAGESET);
    // Phi values that will not be taken are not checked, so a bad header range cannot make the
    // call return false when ANGLE was given.
    const bool phi_usable =
        !phi_taken || usable(oscillation_fault(H), "oscillation angle",
                             strf("%.3f to %.3f degrees", h.HDRPHIBEG, h.HDRPHIEND), "PROCESS ... ANGLE");
    if (!phi_usable) {
      // the phi values stay as the keywords gave them
    } else if (display) {
      // step 8
      if (k.IMAGESET) {
        if (!k.ANGLESET) {
          k.PHIBEG = h.HDRPHIBEG;
          k.PHIEND = h.HDRPHIEND;
          // Start and middle together carry the oscillation: 10.0 to 11.0 gives a middle of 10.5,
          // and twice (10.5 - 10.0) gives back 1.0. The comparison below and the one in RDTAIL
          // rely on this, so the two must be set together.
          k.AUTOMIDDLE = 0.5 * (k.PHIBEG + k.PHIEND);
          k.AUTOSTART = k.PHIBEG;
          u.msg("");
          u.msg(
              strf(" Start and end phi values for image%3d from image header are %8.2f and"
                   "%8.2f degrees.",
                   1, k.PHIBEG, k.PHIEND));
          if (k.PHIEND - k.PHIBEG == 0.0) zero_oscillation(u);
        } else if (std::fabs(2.0 * (k.AUTOMIDDLE - k.AUTOSTART) - H) > 0.01) {
          warning4(u);
          u.msg(
              strf(" Input oscillation angle of %8.3f degrees does not agree with value from "
                   "image header",
                   2.0 * (k.AUTOMIDDLE - k.AUTOSTART)));
          u.msg(strf(" which gives%8.3f degrees", H));
          u.msg(" The input values will be used");
          u.msg("");
          u.msg("");
        }
      }
    } else {
      // step 9
      if (H > 0.0 && k.ANGLESET && std::fabs(k.OSCANGLE - H) > 0.01) {
        warning4(u);
        u.msg(
            strf(" Input oscillation angle (%6.2f degrees) does NOT agree with value in the "
                 "image header (%6.2f degrees)",
                 k.OSCANGLE, H));
        u.msg(" The input oscillation angle will be used.");
      }
      // With both ANGLE and START given, the pack table is not touched here. With one of them
      // missing, the header fills that one and the table is built from the mixture.
      if (!(k.ANGLESET && k.STARTSET)) {
        // ANGLESET stays false, so a later call takes the oscillation from its own header again.
        if (!k.ANGLESET) k.OSCANGLE = H;
        if (k.OSCANGLE == 0.0) zero_oscillation(u);
        if (!k.STARTSET) k.PHISTART = h.HDRPHIBEG;
        // Packs are numbered from 1; an empty range (npacks below first_pack) leaves the table as
        // it is.
        if (npacks >= first_pack && first_pack >= 1) {
          // One more than npacks because element 0 is unused. The resize keeps entries below
          // first_pack, and the length of PACKPHISTART stands for both vectors, so they must be
          // kept equally long.
          const auto n = static_cast<std::size_t>(npacks) + 1;
          if (k.PACKPHISTART.size() < n) {
            k.PACKPHISTART.resize(n, 0.0);
            k.PACKPHIEND.resize(n, 0.0);
          }
          for (int p = first_pack; p <= npacks; ++p) {
            // Worked from the pack number, not from the previous pack, so rounding does not add
            // up. With PHISTART 10, OSCANGLE 0.5 and first_pack 3, pack 3 covers 10.0 to 10.5 and
            // pack 5 covers 11.0 to 11.5.
            k.PACKPHISTART[p] = k.PHISTART + (p - first_pack) * k.OSCANGLE;
            k.PACKPHIEND[p] = k.PACKPHISTART[p] + k.OSCANGLE;
          }
        }
      }
    }
  }
  // step 10: R-AXIS IV pixel size from the image size
  if (pel.MODEL == "RAXISIV ") {
    // Runs whatever the header flags say and replaces a PIXEL set earlier, PIXSET being left
    // alone. The three sizes describe the same width, 300 mm (1500 x 0.2, 3000 x 0.1, 6000 x
    // 0.05); with another NREC the pixel size stays.
    if (pel.NREC == 1500) k.PIXEL = 0.2;
    if (pel.NREC == 3000) k.PIXEL = 0.1;
    if (pel.NREC == 6000) k.PIXEL = 0.05;
  }
  return in_range;
}

namespace {

// The debug listing of a tail record: its 100 words as integers and as
// reals, ten to a line, then its bytes as characters (unprintable ones as
// blanks), 100 to a line.
void list_tail(Units& u, const std::uint8_t* tail) {
  u.msg(" Tail record as integers elements 1-NITEM");
  for (int k = 0; k < 100; k += 10) {
    std::string line;
    for (int j = k; j < k + 10; ++j) line += strf("%12d", int_at(tail, 4 * static_cast<std::size_t>(j)));
    u.msg(line);
  }
  u.msg(" Tail record as reals elements 1-NITEM");
  for (int k = 0; k < 100; k += 10) {
    std::string line;
    for (int j = k; j < k + 10; ++j)
      line += strf("%12.3f", static_cast<double>(real_at(tail, 4 * static_cast<std::size_t>(j))));
    u.msg(line);
  }
  u.msg(" Tail record as characters 1-NITEM");
  for (int k = 0; k < 400; k += 100) {
    std::string line = " ";
    for (int j = k; j < k + 100; ++j) {
      const unsigned char c = tail[j];
      // The byte is held unsigned, so codes of 128 and above fail the upper test and print as
      // blanks.
      line += (c >= 32 && c < 127) ? static_cast<char>(c) : ' ';
    }
    u.msg(line);
  }
}

}  // namespace

// Reads at the current file position, so the pixels must have been passed before the call. False
// is also returned for a distance or wavelength out of range, and s.hdr then already holds the
// tail's values.
bool RDTAIL(ImageState& s, Units& u) {
  std::uint8_t tail[1024] = {};
  if (s.file.read(tail, sizeof tail) != sizeof tail) {
    u.msg(" Error trying to read tail record in image file.");
    u.msg(" Check that the file is the correct length");
    s.fatal_stop();
    return false;
  }
  // Must come before the first word() or real(), which read in native order. The count of 100
  // words covers everything used below (the highest is 50) and all that list_tail prints.
  if (s.hdr.BYTESWAP != 0) rav::core::BYTSWP4(tail, 100);
  // k counts words from 1: word(4) lies at byte 12 and real(31) at byte 120.
  auto word = [&](int k) { return int_at(tail, 4 * static_cast<std::size_t>(k - 1)); };
  auto real = [&](int k) {
    return static_cast<double>(real_at(tail, 4 * static_cast<std::size_t>(k - 1)));
  };
  HDR& h = s.hdr;
  if (h.IMGDEBUG) list_tail(u, tail);
  if (word(4) > 100) s.pel.set_scanner(s.pel.SCANNER, "16BIT   ");
  h.HDRWAVE = real(31);
  h.HDRDIST = real(32);
  h.HDRPHIBEG = real(49);
  h.HDRPHIEND = real(50);
  if (h.IMGDEBUG)
    u.msg(strf(
        " ADC type: %s No of pixels in X,Y%6d%6d wavelength%10.5f  distance%10.3f"
        " start phi%10.3f  end phi%10.3f",
        s.pel.MODEL.c_str(), word(8), word(8), h.HDRWAVE, h.HDRDIST, h.HDRPHIBEG, h.HDRPHIEND));
  KeywordValues& k = s.keys;
  const bool first = k.tail_first_call;
  // Cleared before the checks, so a call that fails uses it up too. It governs the distance and
  // wavelength notes; the phi note below does not depend on it.
  k.tail_first_call = false;
  // step 4: distance
  if (k.DIST != 0.0) {
    // The test is on DIST itself, not DISTSET, so a distance taken from an earlier tail is
    // compared here as an input value as well.
    if (std::fabs(k.DIST * 0.01 - h.HDRDIST) > 0.1) {
      warning4(u);
      u.msg(
          strf(" Input crystal to detector distance (%6.2fmm) does NOT agree with value in the "
               "image header (%6.2fmm)",
               k.DIST * 0.01, h.HDRDIST));
      u.msg(" The input distance will be used");
    }
  } else {
    // (a tail without the value holds 0: taken as ever)
    if (const std::string fault = distance_fault(h.HDRDIST); h.HDRDIST != 0.0 && !fault.empty()) {
      header_fault(u, s.IMAGENAME, "crystal to detector distance", strf("%.2fmm", h.HDRDIST), fault,
                   "DISTANCE");
      s.fatal_stop();
      return false;
    }
    // A tail distance of 0 leaves DIST at 0, so the next tail comes through this branch again.
    k.DIST = h.HDRDIST * 100.0;
    k.DISTSET = true;
    if (first) u.msg(strf(" Detector distance from image tailer %7.2fmm", h.HDRDIST));
  }
  // step 5: wavelength
  if (k.WAVESET < 1) {
    if (const std::string fault = wavelength_fault(h.HDRWAVE); h.HDRWAVE != 0.0 && !fault.empty()) {
      header_fault(u, s.IMAGENAME, "wavelength", strf("%.5fA", h.HDRWAVE), fault, "WAVELENGTH");
      s.fatal_stop();
      return false;
    }
    k.WAVELENGTH = h.HDRWAVE;
    // Unlike in take_header_values, state 1 is compared on later calls: the next tail is checked
    // against this wavelength.
    k.WAVESET = 1;
    if (first) u.msg(strf(" Wavelength from image tailer %8.4f", h.HDRWAVE));
  } else if (std::fabs(k.WAVELENGTH - h.HDRWAVE) > 0.001) {
    warning4(u);
    u.msg(strf(" Input wavelength (%6.4fA) does NOT agree with value in the image header (%6.4fA)",
               k.WAVELENGTH, h.HDRWAVE));
    u.msg(" The input wavelength will be used");
  }
  // step 6: phi
  if (k.AUTOMIDDLE == 0.0) {
    // A nonzero AUTOMIDDLE means phi is already set, and PHIBEG and PHIEND are then left alone.
    // Later tails are compared by width, not position: 10 to 11 and 50 to 51 agree.
    k.PHIBEG = h.HDRPHIBEG;
    k.PHIEND = h.HDRPHIEND;
    k.AUTOSTART = h.HDRPHIBEG;
    k.AUTOMIDDLE = 0.5 * (h.HDRPHIBEG + h.HDRPHIEND);
    u.msg(
        strf(" Start and end phi values for this image from image header are %8.2f and%8.2f "
             "degrees.",
             h.HDRPHIBEG, h.HDRPHIEND));
  } else if (std::fabs(2.0 * (k.AUTOMIDDLE - k.AUTOSTART) - (h.HDRPHIEND - h.HDRPHIBEG)) > 0.01) {
    warning4(u);
    u.msg(
        strf(" Input oscillation angle of %8.3f degrees does not agree with value from image "
             "header",
             2.0 * (k.AUTOMIDDLE - k.AUTOSTART)));
    u.msg(strf(" which gives%8.3f degrees", h.HDRPHIEND - h.HDRPHIBEG));
    u.msg(" The input values will be used");
  }
  return true;
}

}  // namespace rav::images
