// Beam, resolution and detector-area keywords.
#include "keywords_beam.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/limits.hpp"
#include "ravelt/images/header_values.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/limits.hpp"
#include "ravelt/integrate/setmask.hpp"

namespace rav::control {

namespace {

// Turns the beam, resolution, detector-area and measurement-box keywords into stored settings. A
// handler reads the tokens of the current line, checks the numbers and writes them to blocks
// shared through the Program, often with a "given" switch beside the value so that the run set-up
// can tell a typed value from a default. Many values are also converted on the way, to hundredths
// of the unit typed or to half-angles in radians. A refused number makes the handler return
// input_error, while an unknown sub-keyword is reported and the rest of the line is still read.
// beam_defaults puts most of these values back when a new keyword input starts, so it has to stay
// in step with the handlers.
constexpr float kDtor = 0.017453292519943295f;
constexpr int kPostrefWarning = 26;  // the end-of-run warning "CANNOT PERFORM POST-REFINEMENT"

KeywordInput& kin(KeywordCall& c) { return c.prog.block<KeywordInput>(); }
geometry::Orient& orient(KeywordCall& c) { return c.prog.block<geometry::Orient>(); }
images::KeywordValues& keys(KeywordCall& c) { return c.prog.block<images::ImageState>().keys; }

// Drops the warning together with the generation's two flags, so that a finding made with the old
// beam values is not carried over to the new ones. The mosaic and divergence keywords call it, as
// does DIVH of SYNC. Clearing the warning alone would leave the generation's record of it
// standing.
void clear_postref_warning(KeywordCall& c) {
  c.prog.warn.on[kPostrefWarning] = false;
  c.prog.block<geometry::GenPar>().FEWPARTIALS = false;  // the generation's own record of it
  c.prog.block<geometry::GenPar>().WIDEPARTIALS = false;
}

// Orient holds the half-angle in radians, KeywordInput the full angle in degrees as typed. For
// 0.15 degrees DIVH becomes 0.5 * 0.15 * 0.01745 = 0.00131, while DIVHDEG stays 0.15. Both copies
// and the switch are written here together so that they cannot disagree.
void set_divh(KeywordCall& c, float deg) {
  orient(c).DIVH = 0.5f * deg * kDtor;
  kin(c).DIVHDEG = deg;
  kin(c).DIVHSET = true;
}
void set_divv(KeywordCall& c, float deg) {
  orient(c).DIVV = 0.5f * deg * kDtor;
  kin(c).DIVVDEG = deg;
  kin(c).DIVVSET = true;
}

// A keyword value out of its range: the keyword and the value named.
KeyResult refused_value(KeywordCall& c, const std::string& what) {
  c.units().msg("");
  c.units().msg(" ***** ERROR *****");
  c.units().msg(" " + what);
  // Handing back the result lets a caller report and leave in one return statement. Callers use it
  // before they store the refused value, so the earlier setting stays.
  return KeyResult::input_error;
}

// A beam divergence (degrees) must not be negative: none at all is 0.
bool divergence_ok(float deg) { return deg >= 0.0f; }

// One number after the keyword into v; false on a refused number.
bool one_number(KeywordCall& c, float& v) {
  // The arguments are the count of numbers wanted and the first token to check; token 1 is the
  // keyword itself. In batch a bad number ends the program inside KEYNUM, so the false return
  // matters for online input, where the line is asked for again.
  if (!core::KEYNUM(c.units(), 1, 2, c.tok())) return false;
  v = c.tok().VALUE[2];
  return true;
}

}  // namespace

KeyResult KEY_DISTANCE(KeywordCall& c) {
  auto& k = keys(c);
  const float d = c.tok().VALUE[2];  // the table passes only a number here
  // An empty text from the fault function means the value is acceptable; otherwise the text is the
  // middle of the message. Wavelength and pixel size are checked in the same manner.
  if (const std::string fault = images::distance_fault(d); !fault.empty())
    return refused_value(c, core::strf("The crystal to detector distance %s (DISTANCE%10.2f)",
                                       fault.c_str(), static_cast<double>(d)));
  // Stored in hundredths of the unit typed: DISTANCE 150 gives 15000.
  k.DIST = 100.0 * d;
  k.DISTSET = k.DISTKEY = true;
  return KeyResult::next_line;
}

KeyResult KEY_WAVELENGTH(KeywordCall& c) {
  float v = 0;
  // The test below is written as !(v > 0) rather than v <= 0 so that a NaN, for which every
  // comparison is false, is refused as well.
  if (!one_number(c, v)) return KeyResult::input_error;
  // a wavelength of zero or less has no Ewald sphere: refused before the
  // run integrates anything with it
  if (!(v > 0.0f)) {
    c.units().msg("");
    c.units().msg(" ***** ERROR *****");
    c.units().msg(core::strf(" The wavelength must be greater than zero (WAVELENGTH%10.4f)", v));
    return KeyResult::input_error;
  }
  if (const std::string fault = images::wavelength_fault(v); !fault.empty())
    return refused_value(c, core::strf("The wavelength %s (WAVELENGTH%14.4f)", fault.c_str(), static_cast<double>(v)));
  keys(c).WAVELENGTH = v;
  keys(c).WAVESET = 2;
  kin(c).WAVESET2 = true;
  return KeyResult::next_line;
}

KeyResult KEY_DSTA(KeywordCall& c) {
  float v = 0;
  if (!one_number(c, v)) return KeyResult::input_error;
  // RESOLUTION sets DSTMAX back to zero, so a DSTA line has an effect only when it comes after the
  // last RESOLUTION line.
  orient(c).DSTMAX = v;
  return KeyResult::next_line;
}

KeyResult KEY_RESOLUTION(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = kin(c);
  auto& scan = c.prog.block<geometry::ScanPar>();
  // step 1
  in.RESSET = true;
  // Any limit set earlier by DSTA is dropped here, even when the line goes on to give nothing but
  // sub-keywords.
  orient(c).DSTMAX = 0.0f;
  ItemReader it(c);
  // steps 2 to 4
  if (!(t.NTOK >= 2 && t.ITYP[2] != core::TOK_NUMBER)) {
    // a limit is a spacing in Angstrom: 0 gives none, a negative one is refused
    auto negative = [&](float a, float b) {
      // A caller with a single limit passes it twice, and equal values are printed once.
      return refused_value(c, core::strf("A resolution limit cannot be negative (RESOLUTION%8.2f%s)",
                                         static_cast<double>(a),
                                         b == a ? "" : core::strf("%8.2f", static_cast<double>(b)).c_str()));
    };
    // One number stands alone or is followed by a word, as in "RESOLUTION 2.0 CUTOFF 3"; it sets
    // the high limit and leaves RESLOW as it was. A line that starts with a word, such as
    // "RESOLUTION EXCLUDE 3.6 3.7", has skipped this block and goes straight to the loop below.
    if ((t.NTOK == 2 && t.is_number(2)) || (t.NTOK >= 3 && !t.is_number(3))) {
      float v = 0;
      if (!it.number(v)) return KeyResult::input_error;
      if (v < 0.0f) return negative(v, v);
      in.RESHIGH = v;
      in.RESHIGHSET = true;
    } else {
      float a = 0, b = 0;
      // both numbers are checked at once ("0 Found when 2 Expected" for a
      // lone RESOLUTION)
      if (!core::KEYNUM(u, 2, 2, t) || !it.number(a) || !it.number(b)) return KeyResult::input_error;
      if (a < 0.0f || b < 0.0f) return negative(a, b);
      // The limits may come in either order: both "20 2" and "2 20" give RESHIGH 2 and RESLOW 20,
      // since the smaller spacing is the higher resolution.
      in.RESHIGH = std::min(a, b);
      in.RESLOW = std::max(a, b);
      in.RESHIGHSET = in.RESLOWSET = true;
    }
  }
  // step 5
  while (it.next()) {
    const std::string w = it.word(4);
    float a = 0, b = 0;
    if (w == "CUTO") {
      if (!it.number(a)) return KeyResult::input_error;
      c.prog.block<geometry::IntegrationSettings>().RESCUTOFF = a;
    } else if (w == "EXCL") {
      // The count runs over all lines of this input, since the list is emptied only by
      // beam_defaults. Once it is full the whole rest of the line is dropped, later sub-keywords
      // included.
      if (static_cast<int>(scan.RESEXCL.size()) >= geometry::MAXEXCL) {
        u.msg(" *** ERROR ***");
        u.msg(core::strf(" A maximum of %d resolution ranges can be excluded.", geometry::MAXEXCL));
        u.msg(" The remainder will be ignored");
        return KeyResult::next_line;
      }
      if (!it.number(a) || !it.number(b)) return KeyResult::input_error;
      if (a < 0.0f || b < 0.0f)
        return refused_value(c, core::strf("A resolution cannot be negative (RESOLUTION EXCLUDE%8.2f%8.2f)",
                                           static_cast<double>(a), static_cast<double>(b)));
      // The larger spacing is stored first whatever the order typed: "EXCLUDE 3.6 3.7" becomes
      // {3.7, 3.6}. Code that reads the list can rely on this order.
      scan.RESEXCL.push_back({std::max(a, b), std::min(a, b)});
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_SYNC(KeywordCall& c) {
  auto& in = kin(c);
  auto& o = orient(c);
  auto& k = keys(c);
  in.SYNCSET = true;
  o.SYNCHROTRON = true;
  // These synchrotron defaults must be set before the items are read, so that a POLARISATION item
  // on the same line can replace the standard value.
  in.POLMODE = 2;
  k.POLARISATION = images::kSynchrotronPolarisation;
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    if (w == "PX72" || w == "PX96") {
      const bool p72 = w == "PX72";
      in.STATION = p72 ? "KORL-PX7.2" : "KORL-PX9.6";
      in.STATIONSET = true;
      // The station's full angles in degrees; set_divh and set_divv halve and convert them. They
      // replace any DIVH or DIVV given earlier on the line.
      set_divh(c, p72 ? 0.15f : 0.06f);
      set_divv(c, p72 ? 0.05f : 0.02f);
      o.DISPERSION = 0.0015f;
      o.DELCOR = 0.0f;
      return KeyResult::next_line;  // later items are ignored
    }
    // Looks ahead at the next item without moving the reader, so a negative angle is refused
    // before it is stored. An item that is no number passes this test and is caught by it.number
    // below.
    if ((w == "DIVH" || w == "DIVV") && it.next_is_number() && !divergence_ok(c.tok().VALUE[it.pos() + 1]))
      return refused_value(c, core::strf("A beam divergence cannot be negative (SYNC %s%8.3f)", w.c_str(),
                                         static_cast<double>(c.tok().VALUE[it.pos() + 1])));
    if (w == "DIVH") {
      if (!it.number(v)) return KeyResult::input_error;
      set_divh(c, v);
      clear_postref_warning(c);
    } else if (w == "POLA") {
      if (!it.number(v)) return KeyResult::input_error;
      k.POLARISATION = v;
      k.POLARSET = true;
    } else if (w == "DIVV") {
      if (!it.number(v)) return KeyResult::input_error;
      set_divv(c, v);
    } else if (w == "DELC") {
      if (!it.number(v)) return KeyResult::input_error;
      o.DELCOR = v;
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_INTE(KeywordCall& c) {
  float v = 0;
  if (!one_number(c, v)) return KeyResult::input_error;
  // Rounded to the nearest integer, halves away from zero, so 2.5 is stored as 3.
  c.prog.block<geometry::IntegrationSettings>().MINT = nint(v);
  return KeyResult::next_line;
}

KeyResult KEY_SEPARATION(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  auto& box = c.prog.block<geometry::IntegrationSettings>().raster;
  // SEPSET tells how the keyword was used: 1 with options alone, 2 once two distances were read,
  // and 0 when an unknown sub-keyword turned up, although the distances themselves stay stored.
  box.SEPSET = 1;
  ItemReader it(c);
  if (t.NTOK >= 3 && t.is_number(2)) {
    float x = 0, y = 0;
    if (!it.number(x) || !it.number(y)) return KeyResult::input_error;
    // Kept as whole hundredths of the unit typed: 0.8 becomes 80.
    box.SEPARATION = {nint(100.0 * x), nint(100.0 * y)};
    box.SEPSET = 2;
  }
  while (it.next()) {
    const std::string w = it.word(4);
    int n = 0;
    if (w == "TRIM") {
      if (!it.integer(n)) return KeyResult::input_error;
      box.TRIM = n;
    } else if (w == "OVER") {
      if (!it.integer(n)) return KeyResult::input_error;
      box.NOVERLAP = n;
    } else if (w == "CLOS") {
      box.CLOSE = box.CLOSEPEAK = true;
    } else {
      subkeyword_not_recognised(c, w);
      box.SEPSET = 0;
    }
  }
  // in display mode the separations go into the image's pixel frame at once
  if (c.args.CALLMODE == 3) {
    const auto& d = c.prog.block<geometry::DetPar>();
    auto& scan = c.prog.block<geometry::ScanPar>();
    const auto sx = static_cast<float>(box.SEPARATION[0]);
    const auto sy = static_cast<float>(box.SEPARATION[1]);
    // Turns the two separations by the angle whose cosine and sine are COSOM and SINOM. With COSOM
    // 0 and SINOM 1, separations of 80 and 60 change places and give MINDTX 60 and MINDTY 80. The
    // absolute value keeps the minimum distance from becoming negative.
    scan.MINDTX = nint(std::fabs(sx * d.COSOM + sy * d.SINOM));
    scan.MINDTY = nint(std::fabs(sx * d.SINOM + sy * d.COSOM));
  }
  return KeyResult::next_line;
}

KeyResult KEY_RASTER(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& box = c.prog.block<geometry::IntegrationSettings>().raster;
  // step 1
  if (!core::KEYNUM(u, 5, 2, t)) return KeyResult::input_error;
  std::array<int, 5> r{};
  // Tokens 2 to 6 go into a local copy, so that the corrections and the size check below are done
  // before the stored box is touched.
  for (int i = 0; i < 5; ++i) r[static_cast<size_t>(i)] = nint(t.VALUE[2 + i]);
  box.RASTSET = box.RASTSET2 = true;
  // step 2
  auto values = [&r] { return core::strf("%4d%4d%4d%4d%4d", r[0], r[1], r[2], r[3], r[4]); };
  for (int i = 0; i < 5; ++i) {
    // A reference, so that the corrected number already shows in the message, which prints all
    // five values. With "10 -3 0 2 2" the first message shows 10 1 0 2 2 and the second 10 1 1 2
    // 2. A zero is corrected only for the corner parameter; elsewhere it passes.
    int& v = r[static_cast<size_t>(i)];
    if (i == 2 && v < 1) {
      v = 1;
      msg_and_brief(
          u, " Corner parameter (NC) must be greater than zero, new raster parameters" + values());
    } else if (v < 0) {
      v = 1;
      msg_and_brief(
          u, " *** Negative raster parameters not permitted, new raster parameters" + values());
    }
  }
  // a box larger than the measurement arrays is refused before it is stored
  // (its pixel count would not even fit an int for sizes such as 37E14)
  if (r[0] > integrate::MAXDIM || r[1] > integrate::MAXDIM) {
    u.msg(" ***** ERROR *****");
    u.msg(core::strf(" The raster box%4d x%4d is larger than MAXDIM (%d pixels a side)", r[0], r[1],
                     integrate::MAXDIM));
    return KeyResult::input_error;
  }
  box.set_box(geometry::Raster{r[0], r[1], r[2], r[3], r[4]});
  // The box is read back instead of using r, because the layout used by the run can differ from
  // the numbers typed. The mask and MAXR must have the size of that layout.
  const geometry::Raster ras = box.box();
  box.MAXR = ras.npix();
  // step 3: the box must hold at least two peak pixels
  // the mask of the box as the run lays it out (an even size as the odd
  // size one above)
  std::vector<int> mask(static_cast<size_t>(ras.npix()), 0);
  // SETMASK gets a bare pointer and cannot check the length, so the mask must be allocated from
  // the same raster that is passed here. BOXSUMS then counts the peak pixels from the filled mask.
  integrate::SETMASK(u, mask.data(), ras);
  const integrate::BoxSums sums = integrate::BOXSUMS(mask.data(), ras);
  if (sums.npeak() < 2.0f) {
    u.msg("");
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(" The current raster parameters (" + values() + ") give only" +
          core::strf("%3.0f", sums.npeak()) + " peak pixels.");
    u.msg(" There must be at least 2.");
    return KeyResult::input_error;
  }
  // step 4: an obsolete pixel size
  if (t.NTOK == 7) {
    if (!core::KEYNUM(u, 1, 7, t)) return KeyResult::input_error;
    if (t.VALUE[7] < 1.0f || t.VALUE[7] > 50.0f) {
      u.msg(" **** WARNING ****");
      u.msg(" Pixel size must now be given in mm using a PIXEL keyword");
      u.msg(" The value given here has been ignored");
      return KeyResult::input_error;
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_PIXEL(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& k = keys(c);
  auto& in = kin(c);
  float p = 0;
  if (!one_number(c, p)) return KeyResult::input_error;
  // refused values are not kept (online the line is asked for again)
  if (p > 1.0f) {
    u.msg(" **** WARNING ****");
    u.msg(core::strf(
        " Pixel size must now be given in mm, NOT microns. Input value of%8.2fmm is unreasonable",
        p));
    return KeyResult::input_error;
  }
  if (const std::string fault = images::pixel_fault(p); !fault.empty())
    return refused_value(c, core::strf("The pixel size %s (PIXEL%10.4f)", fault.c_str(), static_cast<double>(p)));
  if (t.NTOK == 3) {
    if (!core::KEYNUM(u, 1, 3, t)) return KeyResult::input_error;
    if (const std::string fault = images::pixel_fault(t.VALUE[3]); !fault.empty())
      return refused_value(c, core::strf("The fast pixel size %s (PIXEL%10.4f%10.4f)", fault.c_str(),
                                         static_cast<double>(p), static_cast<double>(t.VALUE[3])));
  }
  // Nothing is stored until both sizes have passed, so a bad second value leaves the first one
  // unchanged too.
  k.PIXEL = p;
  k.PIXSET = true;
  if (t.NTOK == 3) {
    in.PIXELY = t.VALUE[3];
    in.PIXELYSET = true;
    // Slow size over fast size: "PIXEL 0.15 0.10" gives 1.5. The test for zero guards the
    // division.
    in.YSCALE = in.PIXELY != 0.0f ? p / in.PIXELY : 1.0f;
    in.YSCALEPIX = true;
    if (in.YSCALESET) {
      msg_and_brief(u, " ***** WARNING *****");
      msg_and_brief(u, " YSCAL calculated from the ratio of the pixel sizes in the slow and ");
      msg_and_brief(u, core::strf(" fast directions (%6.4f) will supercede the value given on by "
                                  "DISTORTION YSCAL keywords",
                                  in.YSCALE));
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_DISPERSION(KeywordCall& c) {
  float v = 0;
  if (!one_number(c, v)) return KeyResult::input_error;
  orient(c).DISPERSION = v;
  kin(c).DISPSET = true;
  return KeyResult::next_line;
}

KeyResult KEY_LIMITS(KeywordCall& c) {
  core::Units& u = c.units();
  auto& s = c.prog.block<geometry::ScanPar>();
  auto& in = kin(c);
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float a = 0, b = 0;
    // Reads one number and stores it times 100; on a bad number the target keeps its old value.
    // The result goes into ok, which is tested once after the whole chain of sub-keywords.
    auto one = [&](float& dst) {
      if (!it.number(a)) return false;
      dst = 100.0f * a;
      return true;
    };
    auto two = [&](std::array<float, 2>& dst) {
      if (!it.number(a) || !it.number(b)) return false;
      dst = {100.0f * a, 100.0f * b};
      return true;
    };
    bool ok = true;
    if (w == "RSCA") {
      ok = one(s.RSCAN);
      in.RSCANSET = true;
      // In the display's keyword window the square is renewed at once, so that it matches the new
      // radius.
      if (c.args.CALLMODE == 3) s.RSCANSQ = s.RSCAN * s.RSCAN;
    } else if (w == "XSCA") {
      ok = one(s.XSCAN);
      in.XSCANLSET = true;
    } else if (w == "YSCA") {
      ok = one(s.YSCAN);
      in.YSCANLSET = true;
    } else if (w == "CENT") {
      ok = two(s.CENTRE);
      // The set-up mirrors a centre once per value given. Clearing the mark makes it treat this
      // new value as not yet mirrored; without that, the new centre would be used as typed on a
      // reversed X axis. RCENTRE follows the same rule.
      in.CENTREMIRRORED = false;
    } else if (w == "RMAX") {
      ok = one(s.RMAX);
    } else if (w == "RMIN") {
      ok = one(s.RMIN);
    } else if (w == "RCEN") {
      ok = two(s.RCENTRE);
      in.RCENTREMIRRORED = false;
    } else if (w == "XMIN") {
      ok = one(s.XMIN);
    } else if (w == "XMAX") {
      ok = one(s.XMAX);
    } else if (w == "YMIN") {
      ok = one(s.YMIN);
    } else if (w == "YMAX") {
      ok = one(s.YMAX);
    } else if (w == "EXCL") {
      if (static_cast<int>(s.EXCLUDE.size()) >= geometry::MAXEXCL) {
        u.msg(" *** ERROR ***");
        u.msg(
            core::strf(" A maximum of %d rectangular regions can be excluded.", geometry::MAXEXCL));
        u.msg(" The remainder will be ignored");
        continue;
      }
      // All four numbers are checked in one call, which is why the loop below may take them from
      // VALUE directly while it moves the reader along.
      if (!core::KEYNUM(u, 4, it.pos() + 1, c.tok())) return KeyResult::input_error;
      float v[4];
      for (float& x : v) {
        it.next();
        x = c.tok().VALUE[it.pos()];
      }
      // Any two opposite corners will do: "50 60 40 20" is sorted to 40,20 and 50,60 and stored as
      // 4000, 2000, 5000, 6000. The message keeps the units typed.
      const float x1 = std::min(v[0], v[2]), x2 = std::max(v[0], v[2]);
      const float y1 = std::min(v[1], v[3]), y2 = std::max(v[1], v[3]);
      s.EXCLUDE.push_back({100.0f * x1, 100.0f * y1, 100.0f * x2, 100.0f * y2});
      u.msg(core::strf(" Exclude region with corners%7.2f,%7.2f and%7.2f,%7.2f", x1, y1, x2, y2));
    } else {
      subkeyword_not_recognised(c, w);
    }
    if (!ok) return KeyResult::input_error;
  }
  return KeyResult::next_line;
}

KeyResult KEY_DIVERGENCE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  float h = 0;
  if (!one_number(c, h)) return KeyResult::input_error;
  // A single number serves for both directions. Both are checked before either is stored.
  float v = h;
  if (t.NTOK >= 3) {
    if (!core::KEYNUM(c.units(), 1, 3, t)) return KeyResult::input_error;
    v = t.VALUE[3];
  }
  if (!divergence_ok(h) || !divergence_ok(v))
    return refused_value(c, core::strf("A beam divergence cannot be negative (DIVERGENCE%8.3f%8.3f)",
                                       static_cast<double>(h), static_cast<double>(v)));
  set_divh(c, h);
  set_divv(c, v);
  clear_postref_warning(c);
  return KeyResult::next_line;
}

KeyResult KEY_MOSAIC(KeywordCall& c) {
  float m = 0;
  if (!one_number(c, m)) return KeyResult::input_error;
  // Half the spread in radians, as for the divergences: 0.4 degrees gives 0.00349. MOSAICDEG keeps
  // the full angle as typed.
  orient(c).ETA = 0.5f * m * kDtor;
  kin(c).MOSAICSET = true;
  kin(c).MOSAICDEG = m;
  clear_postref_warning(c);
  return KeyResult::next_line;
}

// A DefaultsSetter, whose signature includes rptfirst; the values set are the same whether or not
// the first run is repeated. A "given" switch missed here would make a value from the previous
// input look as if it had been typed in the new one.
void beam_defaults(core::Program& p, bool /*rptfirst*/) {
  auto& in = p.block<KeywordInput>();
  in.RESHIGH = in.RESLOW = 0.0f;
  in.RESSET = in.RESHIGHSET = in.RESLOWSET = false;
  in.SYNCSET = in.STATIONSET = false;
  in.STATION.clear();
  in.POLMODE = -1;
  in.POLTYPESET = false;
  in.DIVHSET = in.DIVVSET = in.DISPSET = in.MOSAICSET = false;
  in.DIVHDEG = in.DIVVDEG = in.MOSAICDEG = 0.0f;
  in.WAVESET2 = false;
  in.PIXELY = 0.0f;
  in.PIXELYSET = false;
  in.RSCANSET = in.XSCANLSET = in.YSCANLSET = false;
  in.TWOTHETASET = false;
  auto& k = p.block<images::ImageState>().keys;
  k.DISTSET = k.DISTKEY = false;
  // There is a wavelength even when none was typed, so WAVESET, not the value, shows whether one
  // was given.
  k.WAVELENGTH = 1.5418;
  k.WAVESET = 0;
  k.POLARSET = false;
  auto& o = p.block<geometry::Orient>();
  o.DSTMAX = 0.0f;
  o.SYNCHROTRON = false;
  o.DIVH = o.DIVV = 0.0f;
  o.DISPERSION = 0.0025f;
  o.DELCOR = 0.0f;
  o.ETA = 0.0f;
  auto& s = p.block<geometry::ScanPar>();
  // Emptying both lists also starts the count against MAXEXCL afresh for the new input.
  s.RESEXCL.clear();
  s.EXCLUDE.clear();
}

}  // namespace rav::control
