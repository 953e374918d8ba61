// BEAM, GAIN, ADCOFFSET, ORIENT, FILM, SIZE, FIDUCIAL, DISTORTION,
// CAMCONSTANTS, OVERLOAD, ADDPART, THICKNESS and BACKGROUND.
#include "keywords_detector.hpp"

#include <algorithm>
#include <cmath>

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace rav::control {

namespace {

// Reads the keywords for beam, scanner, film, image size and distortion into blocks shared through
// the program. Handlers with a fixed layout check their numbers with KEYNUM before using them;
// those with subkeywords walk the line with ItemReader and store as they go, so values ahead of a
// bad item stay set when input_error is returned. Many lengths are typed in mm and kept in units
// of 10 microns, hence the factors of 100. The flags ending in SET record that a value came from
// the input, and detector_defaults clears several of them along with the values.
constexpr float kDtor = 0.017453292519943295f;

geometry::IntegrationSettings& settings(KeywordCall& c) {
  return c.prog.block<geometry::IntegrationSettings>();
}
KeywordInput& kin(KeywordCall& c) { return c.prog.block<KeywordInput>(); }

// The beam of the first image in the run's geometry at once (the display's
// update mode), as the set-up does after the input.
void beam_update(KeywordCall& c) {
  auto& pl = c.prog.block<ProcessList>();
  auto& img = c.prog.block<images::ImageState>();
  const auto& kin_ = kin(c);
  auto& det = c.prog.block<geometry::DetPar>();
  const auto& film = c.prog.block<geometry::FilmCon>();
  // detector_defaults puts -999 in YSCALE to mean that no scale was given; the test against -900
  // catches that without an exact float comparison, and 1 is used instead.
  const float yscale = kin_.YSCALE > -900.0f ? kin_.YSCALE : 1.0f;
  const float dist = static_cast<float>(img.keys.DIST);
  const float t = std::tan(film.TWOTHETA * kDtor);
  const float co = std::cos(film.OMEGAF), so = std::sin(film.OMEGAF);
  // Coordinates given with SWUN are taken to include the detector swing already, so the shift
  // below is left out for them.
  const bool swing = film.TWOTHETA != 0.0f && !pl.SWUNG;
  const float length = static_cast<float>(img.pel.NREC * img.keys.PIXEL);
  for (int k = 1; k <= core::MAXPAX; ++k) {
    auto& x = pl.XCENPACK[static_cast<size_t>(k)][0];
    auto& y = pl.YCENPACK[static_cast<size_t>(k)][0];
    y *= yscale;
    if (swing) {
      // The distance is in 10 micron units and x in mm, hence 0.01. With a distance of 10000 (100
      // mm), a swing of 10 degrees and OMEGAF 0, x grows by 100 * 0.1763, about 17.6 mm.
      x += co * 0.01f * dist * t;
      y += so * yscale * 0.01f * dist * t;
    }
    // Mirroring comes after the shift, because the shift is worked out in the unmirrored
    // direction. With a length of 180, an x of 80 becomes 100.
    if (img.set.INVERTX != 0) x = length - x;
  }
  det.XCEN = 100.0f * pl.XCENPACK[1][0];
  det.YCEN = 100.0f * pl.YCENPACK[1][0];
  float xh = 100.0f * pl.BEAMXF[0] - co * dist * t;
  // xh is already in 10 micron units, unlike x in the loop, so the length is multiplied by 100
  // before it is mirrored.
  if (img.set.INVERTX != 0) xh = 100.0f * length - xh;
  pl.XBEAMH = static_cast<float>(nint(xh));
  pl.YBEAMH = static_cast<float>(nint(100.0f * pl.BEAMYF[0] - so * dist * t));
}

}  // namespace

// Accepts one to three X, Y pairs, optionally led by an image number or SWUN, and stores them for
// that image alone or for every pack slot. In the display's call modes beam_update then applies
// them at once.
KeyResult KEY_BEAM(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& pl = c.prog.block<ProcessList>();
  // step 1
  pl.BEAMIMAGE = 99999;
  pl.SWUNG = false;
  pl.BEAMSOURCE = 2;
  int from = 2;
  bool have_image = false;
  int image = 0;
  // step 2
  if ((t.NTOK - 1) % 2 == 1) {
    // Coordinates come in pairs, so an odd number of items after the keyword means that the first
    // is something else. "BEAM 5 90.1 89.7" has three: 5 is the image, and the pair starts at item
    // 3.
    if (t.is_number(2)) {
      image = nint(t.VALUE[2]);
      have_image = true;
    } else if (t.key(2, 4) == "SWUN") {
      pl.SWUNG = true;
    } else {
      subkeyword_not_recognised(c, t.key(2, 4));
    }
    from = 3;
  }
  // step 3
  const int n = t.NTOK - from + 1;
  // A bare BEAM gives n = 0 and is turned away here too, so at least one pair exists below.
  if (n != 2 && n != 4 && n != 6) {
    u.msg(" *** ERROR IN Parameters on BEAM card ***");
    if (!u.ONLINE) core::STOPRUN(c.prog);
    return KeyResult::next_line;
  }
  if (!core::KEYNUM(u, n, from, t)) return KeyResult::input_error;
  std::array<float, 3> x{}, y{};
  for (int f = 0; f < 3; ++f) {
    // Missing pairs repeat the last one given. With two pairs (n = 4) the index runs 0, 1, 1; with
    // one pair it is 0 throughout.
    const int pair = std::min(f, n / 2 - 1);
    x[static_cast<size_t>(f)] = t.VALUE[from + 2 * pair];
    y[static_cast<size_t>(f)] = t.VALUE[from + 2 * pair + 1];
  }
  pl.BEAMXF = x;
  pl.BEAMYF = y;
  // step 4
  if (have_image) {
    pl.BEAMIMAGE = image;
    // The image is looked up in the list that PROCESS fills, so that keyword has to come first. A
    // BEAM line without an image number has no such condition.
    if (!c.run().PROCESS_GIVEN) {
      u.msg(" *** FATAL ERROR ***");
      u.msg(" If specifying different direct beam coordinates for different images, the PROCESS");
      u.msg(" keyword MUST be given before the BEAM keywords.");
      if (!u.ONLINE) core::STOPRUN(c.prog);
      return KeyResult::input_error;
    }
    int k = 0;
    // The search ends at the first match, and slots beyond NPACK do not count even if they hold
    // the same number.
    for (int i = 1; i <= core::MAXPAX && k == 0; ++i)
      if (pl.IMAGENUM[static_cast<size_t>(i)] == image && i <= c.run().NPACK) k = i;
    if (k == 0) {
      u.msg(core::strf(" *** ERROR, Image%6d Has not been specified on the PROCESS keyword ***",
                       image));
      if (!u.ONLINE) core::STOPRUN(c.prog);
      return KeyResult::next_line;
    }
    pl.XCENPACK[static_cast<size_t>(k)] = x;
    pl.YCENPACK[static_cast<size_t>(k)] = y;
    // Keeps the first pair as typed; beam_update changes XCENPACK and YCENPACK but not these.
    pl.XBEAM[static_cast<size_t>(k)] = x[0];
    pl.YBEAM[static_cast<size_t>(k)] = y[0];
  } else {
    // step 5
    for (int k = 1; k <= core::MAXPAX; ++k) {
      // All MAXPAX slots are filled, not just the NPACK in use, so the values do not depend on how
      // many images are known yet.
      pl.XCENPACK[static_cast<size_t>(k)] = x;
      pl.YCENPACK[static_cast<size_t>(k)] = y;
      pl.XBEAM[static_cast<size_t>(k)] = x[0];
      pl.YBEAM[static_cast<size_t>(k)] = y[0];
    }
  }
  // step 6
  if (c.args.CALLMODE >= 1 && c.args.CALLMODE <= 9) beam_update(c);
  return KeyResult::next_line;
}

KeyResult KEY_GAIN(KeywordCall& c) {
  if (!core::KEYNUM(c.units(), 1, 2, c.tok())) return KeyResult::input_error;
  auto& sc = c.prog.block<images::ScannerSettings>();
  sc.GAIN = c.tok().VALUE[2];
  // Set only after the number has passed KEYNUM, so a rejected line does not mark the gain as
  // given.
  sc.GAINSET = true;
  return KeyResult::next_line;
}

KeyResult KEY_ADCOFFSET(KeywordCall& c) {
  if (!core::KEYNUM(c.units(), 1, 2, c.tok())) return KeyResult::input_error;
  c.prog.block<images::ImageState>().set.ADCOFFSET = nint(c.tok().VALUE[2]);
  return KeyResult::next_line;
}

// ROTA and STAN are the two settings of one switch. Any other word leaves it unchanged; an online
// run then reads on, otherwise plain_stop is called.
KeyResult KEY_ORIENT(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  const std::string w = t.key(2, 4);
  if (w == "ROTA" || w == "STAN") {
    kin(c).AXISALONGY = w == "ROTA";
    return KeyResult::next_line;
  }
  const std::string text = " *** Subroutine " + w + " not recognised";
  if (u.ONLINE) u.term_line(text);
  u.log_line(text);
  if (!u.ONLINE) plain_stop(u);
  return KeyResult::next_line;
}

KeyResult KEY_FILM(KeywordCall& c) {
  auto& in = kin(c);
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    // The three float settings share one read through this pointer. ONEO is handled apart, since
    // it needs a whole number.
    float* dst = w == "BASE"   ? &in.BASEOD
                 : w == "SELW" ? &in.GRANULARITY
                 : w == "NONL" ? &in.NONLIN_FILM
                               : nullptr;
    if (w == "ONEO") {
      int n = 0;
      if (!it.integer(n)) return KeyResult::input_error;
      in.NGREY = n;
    } else if (dst != nullptr) {
      if (!it.number(v)) return KeyResult::input_error;
      *dst = v;
      // The film non-linearity is held in two blocks, and both must be given the same value.
      if (w == "NONL") c.prog.block<images::ImageState>().pel.NONLINEARITY = v;
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

// Sizes are checked before anything is stored, but NREC and IYLEN are set before HEAD and BYTE are
// read. An error in those later items therefore leaves the new image size in force.
KeyResult KEY_SIZE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& img = c.prog.block<images::ImageState>();
  if (!core::KEYNUM(u, 2, 2, t)) return KeyResult::input_error;
  const int nrec = nint(t.VALUE[2]), iylen = nint(t.VALUE[3]);
  // Stopping is put off until both dimensions have been tested, so one run reports both if both
  // are too large.
  bool stop = false;
  auto too_large = [&](const char* what, long long two_n) {
    u.msg(" ***** FATAL ERROR *****");
    u.msg(std::string(" The image is too large. Change the parameter ") + what + " in the code ");
    u.msg(core::strf(" to %6lld with a global edit and recompile.", two_n));
    u.msg(core::strf(" ie change all occurences of (%s=%d) to  (%s=%lld)", what, images::IXWDTH, what,
                     two_n));
    stop = true;
  };
  // sizes no image has (the pixel store would be sized from a negative
  // count) are refused, naming the keyword
  auto refuse = [&u](const std::string& text) {
    u.msg(" ***** ERROR *****");
    u.msg(text);
    return KeyResult::input_error;
  };
  if (nrec < 1 || iylen < 1)
    return refuse(core::strf(
        " SIZE %d %d: an image has at least one stripe of at least one pixel", nrec, iylen));
  // The number of stripes may be at most half of IXWDTH, while a stripe may have up to IXWDTH
  // pixels. The 2LL makes the doubling long long, so it cannot overflow int.
  if (nrec > images::IXWDTH / 2) too_large("IXWDTH", 2LL * nrec);
  if (iylen > images::IXWDTH) too_large("IYLENGTH", 2LL * iylen);
  if (stop) plain_stop(u);
  c.prog.block<images::ScannerSettings>().SIZESET = true;
  img.pel.NREC = nrec;
  img.pel.IYLEN = iylen;
  if (t.NTOK >= 4) {
    if (t.key(4, 4) != "HEAD") {
      subkeyword_not_recognised(c, t.key(4, 4));
      return KeyResult::next_line;
    }
    if (!core::KEYNUM(u, 1, 5, t)) return KeyResult::input_error;
    if (nint(t.VALUE[5]) < 0)
      return refuse(core::strf(
          " SIZE ... HEAD %d: the number of header records cannot be negative", nint(t.VALUE[5])));
    img.hdr.NHEADREC = nint(t.VALUE[5]);
    // BYTE is looked for only when the line has exactly seven items, as in "SIZE 2000 2000 HEAD 1
    // BYTE 4096".
    if (t.NTOK == 7) {
      if (t.key(6, 4) != "BYTE") {
        subkeyword_not_recognised(c, t.key(6, 4));
        return KeyResult::next_line;
      }
      if (!core::KEYNUM(u, 1, 7, t)) return KeyResult::input_error;
      if (nint(t.VALUE[7]) < 0)
        return refuse(core::strf(" SIZE ... BYTE %d: a header record cannot be shorter than 0 bytes",
                                 nint(t.VALUE[7])));
      img.hdr.HEADBYTES = nint(t.VALUE[7]);
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_FIDUCIAL(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& f = c.prog.block<geometry::FilmCon>();
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    if (w == "SEAR" || w == "THRE" || w == "BEAM") {
      if (!it.number(v)) return KeyResult::input_error;
      (w == "SEAR" ? f.FIDBOX : w == "THRE" ? f.FIDTHR : f.FIDBEAMBOX) = v;
    } else if (w == "POSI") {
      // The count starts again at each POSI, so a second list overwrites the first from fiducial
      // 1.
      int n = 0;
      while (it.next_is_number()) {
        it.next();
        // Surplus numbers are consumed here with a message; left in place, they would be handed to
        // the outer loop as subkeywords.
        if (n >= 6) {
          u.msg(" *** ERROR *** At most three fiducial positions (six numbers) can be given;");
          u.msg(core::strf(" the number %.2f has been ignored",
                           static_cast<double>(t.VALUE[it.pos()])));
          continue;
        }
        ++n;
        // the n-th number: X (n odd) or Y (n even) of fiducial (n + 1) / 2
        const int fid = (n + 1) / 2;
        // The three X values lie in elements 0 to 2 and the three Y values in 3 to 5. The fourth
        // number has n = 4 and fid = 2, so it goes to 3 + 2 - 1 = 4, the Y of fiducial 2.
        f.FIDXY[static_cast<size_t>((n % 2 == 1 ? 0 : 3) + fid - 1)] = t.VALUE[it.pos()];
        f.NFID = fid;
      }
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_DISTORTION(KeywordCall& c) {
  core::Units& u = c.units();
  // While a multi-segment run replays its input, the whole line is passed over, so the distortion
  // values it holds by then are kept.
  if (c.run().MULTISEG && c.frame().REPLAYING) return KeyResult::next_line;
  auto& d = c.prog.block<geometry::DetPar>();
  auto& in = kin(c);
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    if (w == "XTOF") {
      if (!it.number(v)) return KeyResult::input_error;
      in.XTOFRA = v;
    } else if (w == "YSCA") {
      if (!it.number(v)) return KeyResult::input_error;
      // The warning quotes the calculated scale, so it must come before YSCALE is overwritten.
      if (in.YSCALEPIX) {
        msg_and_brief(u, " ***** WARNING *****");
        msg_and_brief(u, " YSCAL calculated from the ratio of the pixel sizes in the slow and ");
        msg_and_brief(u, core::strf(" fast directions (%.4f) will be overwritten byvalue given by "
                                    "DISTORTION YSCAL keywords",
                                    in.YSCALE));
      }
      in.YSCALE = v;
      in.YSCALESET = true;
    } else if (w == "TILT" || w == "TWIS" || w == "BULG") {
      int n = 0;
      if (!it.integer(n)) return KeyResult::input_error;
      // The bulge is stored as typed, without the DISTUNIT factor used for tilt and twist. Since
      // ROFF writes the same field, whichever of the two comes last on the line wins.
      if (w == "BULG")
        d.ROFF = static_cast<float>(n);  // the bulge shares ROFF's refinement slot
      else
        (w == "TILT" ? d.TILT : d.TWIST) = static_cast<float>(n) * d.DISTUNIT;
    } else if (w == "ROFF" || w == "TOFF" || w == "RDRO" || w == "RDTO") {
      if (!it.number(v)) return KeyResult::input_error;
      // Only a warning: the offset is used whatever its size.
      if (std::fabs(v) > 1.0f) {
        u.msg(" ********************** WARNING **************");
        u.msg(" Offsets must be given in mm, NOT 10 micron units");
        u.msg(core::strf("  Is the offset really%.2fmm ?", v));
      }
      float& dst = w == "ROFF" ? d.ROFF : w == "TOFF" ? d.TOFF : w == "RDRO" ? d.RDROFF : d.RDTOFF;
      // An offset of 0.15 mm is stored as 15.
      dst = 100.0f * v;
    } else if (w == "NODE") {
      int n = 0;
      if (!it.integer(n)) return KeyResult::input_error;
      // Stored as one less than typed: 3 gives 2, and 1 gives 0, which equals the default and so
      // changes nothing.
      d.NODES = n - 1;
      in.NODESSET = true;
      if (n == 1) {
        u.msg(" *** WARNING *** A value of 1 for NODES will have NO EFFECT, only values of 2");
        u.msg(" or more are sensible");
      }
    } else if (w == "PHI ") {
      // Words are compared at four characters, so the three-letter name needs its trailing blank
      // to match.
      if (!it.number(v)) return KeyResult::input_error;
      // The cast drops the fraction instead of rounding, so 2.9 becomes phase 2. Values outside 0
      // to 3 are reported and replaced by 0.
      int n = static_cast<int>(v);
      if (n < 0 || n > 3) {
        u.msg(" *** ERROR *** NPHI can only have values 0 to 3");
        u.msg(" Corresponding to starting phases of NPHI*pi/4");
        u.msg(" NPHI will be reset to zero");
        n = 0;
      }
      d.IPHASE = n;
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_CAMCONSTANTS(KeywordCall& c) {
  core::Units& u = c.units();
  if (c.run().MULTISEG && c.frame().REPLAYING) return KeyResult::next_line;
  auto& f = c.prog.block<geometry::FilmCon>();
  auto& in = kin(c);
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    // CCX and CCY are told apart by their first three letters, so the fourth character does not
    // matter; the other names here use four.
    const bool ccx = it.word(3) == "CCX";
    if (ccx || it.word(3) == "CCY") {
      u.msg("");
      u.msg(" ***** WARNING *****");
      u.msg("");
      u.msg(" ***** WARNING *****");
      u.msg(" ***** WARNING *****");
      u.msg(" ***** WARNING *****The use of camera constants CCX and CCY is to be avoided.");
      u.msg(" Please input the CORRRECT direct beam coordinates and do not rely");
      u.msg(" on using CCX and CCY.");
      u.msg(" In addition, do NOT use CCOMEGA to allow for non-standard scanner");
      u.msg(" orientations (eg vertical rotation axis for Mar). ");
      u.msg(" Use the SCANNER OMEGA keyword for this. (Additional information in help library).");
      if (!it.number(v)) return KeyResult::input_error;
      // Like the offset check in DISTORTION this only warns, but its limit is 3 mm instead of 1
      // mm.
      if (std::fabs(v) > 3.0f) {
        u.msg(" ********************** WARNING **************");
        u.msg(" Camera constants must be in mm, NOT 10 micron units");
        u.msg(core::strf("  Is the camera constant really%.1fmm ?", v));
      }
      (ccx ? f.CCX[0] : f.CCY[0]) = nint(100.0f * v);
      (ccx ? in.CCXSET : in.CCYSET) = true;
      // A newly typed CCX has its sign as given, so a flag left from an earlier value must not
      // apply to it.
      if (ccx) in.CCXNEGATED = false;
    } else if (w == "CCOM") {
      if (!it.number(v)) return KeyResult::input_error;
      f.CCOMEGA[0] = v;
    } else if (w == "CBAR") {
      if (!it.number(v)) return KeyResult::input_error;
      // Rounded to whole 10 micron units: 0.123 mm becomes 12.
      c.prog.block<geometry::DetPar>().CBAR = static_cast<float>(nint(100.0f * v));
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_OVERLOAD(KeywordCall& c) {
  auto& o = settings(c).overload;
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    int n = 0;
    if (w == "CUTO") {
      if (!it.integer(n)) return KeyResult::input_error;
      o.CUTOFF = n;
      // Tells a cut-off given by the user from one that was merely there before.
      o.OVERCUTSET = true;
    } else if (w == "NOVE") {
      if (!it.integer(n)) return KeyResult::input_error;
      o.NOVPIX = n;
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_ADDPART(KeywordCall& c) {
  core::RunState& r = c.run();
  bool& sumpart = c.prog.block<images::ImageState>().set.SUMPART;
  // The saved copies are set together with the working switches, so that the two agree after this
  // keyword. The bare keyword turns partials on, and so does an unknown second word, which is only
  // reported.
  r.ADDPART = r.SAVED_ADDPART = true;
  sumpart = r.SAVED_SUMPART = true;
  if (c.tok().NTOK >= 2) {
    if (c.tok().key(2, 3) == "OFF")
      r.ADDPART = r.SAVED_ADDPART = false;
    else
      subkeyword_not_recognised(c, c.tok().key(2, 4));
  }
  return KeyResult::next_line;
}

KeyResult KEY_THICKNESS(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  // Without MODIFY the line changes nothing and the input goes on; the text is advice, not an
  // input error.
  if (t.key(2, 4) != "MODI") {
    msg_and_brief(u, " **** ERROR ****");
    msg_and_brief(u, " This keyword is now redundant. If you really want to use this");
    msg_and_brief(
        u, " option, you must include the subkeyord MODIFY (before numerical input, if any)");
    msg_and_brief(u,
                  " You are strongly advised NOT to do this unless you know what you are doing !!");
    return KeyResult::next_line;
  }
  if (!core::KEYNUM(u, 1, 3, t)) return KeyResult::input_error;
  // a thickness below zero shrinks the profile boxes below the measurement
  // box (to no pixels at all): refused, naming the keyword
  if (!(t.VALUE[3] >= 0.0f)) {
    // The condition is a negated >=, so a value that is not a number is refused along with
    // negative ones. Zero is accepted.
    u.msg(" ***** ERROR *****");
    u.msg(core::strf(" THICKNESS MODIFY %g: a detector thickness cannot be negative",
                     static_cast<double>(t.VALUE[3])));
    return KeyResult::input_error;
  }
  settings(c).THICKNESS = 100.0f * t.VALUE[3];
  return KeyResult::next_line;
}

KeyResult KEY_BACKGROUND(KeywordCall& c) {
  auto& b = settings(c).background;
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    if (w == "BGSI") {
      if (!it.number(v)) return KeyResult::input_error;
      b.BGSIG = v;
    } else if (w == "BGFR") {
      if (!it.number(v)) return KeyResult::input_error;
      b.BGFRAC = v;
    } else if (w == "RECO") {
      b.RECOVER = true;
      b.RECOVERSPOTS = true;
      // The level is optional: a bare RECO turns both recovery switches on and keeps the RECLEVEL
      // already held.
      if (it.next_is_number()) {
        it.next();
        b.RECLEVEL = c.tok().VALUE[it.pos()];
      }
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

// Resets the beam, distortion, camera constants and fiducials. Gain, image size, overload,
// thickness and background settings are not touched here, so their values carry over this call.
// The second argument has no effect.
void detector_defaults(core::Program& p, bool /*rptfirst*/) {
  auto& pl = p.block<ProcessList>();
  pl.BEAMXF = {};
  pl.BEAMYF = {};
  for (auto& v : pl.XCENPACK) v = {};
  for (auto& v : pl.YCENPACK) v = {};
  std::fill(pl.XBEAM.begin(), pl.XBEAM.end(), 0.0f);
  std::fill(pl.YBEAM.begin(), pl.YBEAM.end(), 0.0f);
  pl.SWUNG = false;
  pl.BEAMIMAGE = 99999;
  // KEY_BEAM sets this to 2, so 0 shows that no BEAM line has been read since the reset.
  pl.BEAMSOURCE = 0;
  auto& in = p.block<KeywordInput>();
  in.XTOFRA = -999.0f;
  // Must stay below -900, the limit beam_update uses to recognise a scale that was not given.
  in.YSCALE = -999.0f;
  in.YSCALESET = in.YSCALEPIX = in.NODESSET = in.CCXSET = in.CCYSET = false;
  in.AXISALONGY = false;
  auto& f = p.block<geometry::FilmCon>();
  f.FIDBOX = f.FIDBEAMBOX = f.FIDTHR = 0.0f;
  f.NFID = 0;
  f.FIDXY = {};
  f.CCX = {0, 0, 0};
  f.CCY = {0, 0, 0};
  f.CCOMEGA = {0, 0, 0};
  auto& d = p.block<geometry::DetPar>();
  d.TILT = d.TWIST = d.ROFF = d.TOFF = d.RDROFF = d.RDTOFF = 0.0f;
  d.NODES = 0;
  d.IPHASE = 0;
  d.CBAR = 0.0f;
}

}  // namespace rav::control
