// SITE and SCANNER.
#include "keywords_scanner.hpp"

#include <cmath>

#include "keyword_tools.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace rav::control {

namespace {

// Every home of a scanner value, reached once per line.
struct Scanner {
  // These members are references into blocks owned by the Program, so a write through them changes
  // the shared settings at once. Nothing is copied back at the end, and an error return does not
  // undo what was written before it.
  images::ImageState& img;
  images::ScannerSettings& sc;
  geometry::ScanPar& scan;
  geometry::IntegrationSettings& integ;
  geometry::RefinementSettings& ref;
  bool& posthoc;
  // Binding happens once here, so a Scanner must not outlive the Program it was built from.
  explicit Scanner(core::Program& p)
      : img(p.block<images::ImageState>()),
        sc(p.block<images::ScannerSettings>()),
        scan(p.block<geometry::ScanPar>()),
        integ(p.block<geometry::IntegrationSettings>()),
        ref(p.block<geometry::RefinementSettings>()),
        posthoc(p.block<geometry::PostrefSettings>().POSTHOC) {}

  // Type and model are stored through one call, so each setter passes the other's current value
  // back in. A model from an earlier line therefore survives a type change unless the caller sets
  // the model too.
  void type(const std::string& scanner) { img.pel.set_scanner(scanner, img.pel.MODEL); }
  void model(const std::string& model) { img.pel.set_scanner(img.pel.SCANNER, model); }
  // Does not raise SIZESET, so a later size_unless_given can still replace a size put in here.
  void size(int nrec, int iylen) {
    img.pel.NREC = nrec;
    img.pel.IYLEN = iylen;
  }
  void pixel(float p) { img.keys.PIXEL = p; }
  // PIXSET is tested but not raised, so of two calls on one line the later wins: DIP2030 first
  // gets 0.08 and then 0.1, while a size marked as given survives both.
  void pixel_unless_given(float p) {
    if (!img.keys.PIXSET) img.keys.PIXEL = p;
  }
  void size_unless_given(int n) {
    if (!sc.SIZESET) size(n, n);
  }
  // EXTSET is left alone as well, which lets a more specific choice replace a general one, as when
  // "tif" becomes "image" for the TO detector.
  void extension(const char* e) {
    if (!img.set.EXTSET) img.set.EXTENSION = e;
  }
  // The record count and the read flag belong together: with no header records to skip, the header
  // must not be read either.
  void no_header() {
    img.hdr.NHEADREC = 0;
    sc.READHEADER = false;
  }
  // INVERTX, SPIRAL, CIRCULAR, ORTHOG
  void layout(bool invertx, bool spiral, bool circular, bool orthog) {
    img.set.INVERTX = invertx ? 1 : 0;
    sc.SPIRAL = spiral;
    scan.CIRCULAR = circular;
    sc.ORTHOG = orthog;
  }
  // each flag marks a default put in (the set-up then takes the box margin
  // off it once); a limit kept from before is left alone
  void scan_limits_when_zero(float x, float y) {
    if (scan.XSCAN == 0.0f) {
      scan.XSCAN = x;
      sc.XSCANSET = true;
    }
    if (scan.YSCAN == 0.0f) {
      scan.YSCAN = y;
      sc.YSCANSET = true;
    }
  }
  // The radius is the distance to the corner of the x by y rectangle: 3820 and 3990 give about
  // 5524. Circular detectors do not use this, because their radius must equal the side limits.
  void defaults_max(float x, float y) {
    sc.DEFXMAX = x;
    sc.DEFYMAX = y;
    sc.DEFRMAX =
        static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
  }
  // LIMIT and LIMITR hold the same limit on two scales and must change together: 45.0 is stored as
  // 45.0 and 4500. A nonzero LIMIT leaves both untouched.
  void limit_when_zero(float mm) {
    if (ref.LIMIT == 0.0f) {
      ref.LIMIT = mm;
      ref.LIMITR = nint(mm * 100.0f);
    }
  }
  // The two cutoffs have separate flags, so giving one by keyword still lets the detector supply
  // the other.
  void cutoffs(int v) {
    if (!integ.overload.OVERCUTSET) integ.overload.CUTOFF = v;
    if (!integ.profile.CUTOFFSET) integ.profile.PROFCUTOFF = v;
  }
  void gain(float g) {
    if (!sc.GAINSET) sc.GAIN = g;
  }
  // The four-module tail.
  void torv_tail() {
    img.keys.NULLPIX = 0;
    img.set.ADCOFFSET = 0;
    sc.DEFRMIN = 300;
    scan_limits_when_zero(9400, 9400);
    defaults_max(9400, 9400);
    limit_when_zero(45.0f);
    cutoffs(65500);
    gain(0.5f);
  }
  // Callers set the type "TORV" themselves; this adds the model and geometry. OMEGA depends on the
  // site: 180 for CHESS, 0 for SSRL and ALS.
  void torv_layout(float omega) {
    model("QUAD");
    extension("img");
    layout(true, false, false, true);
    sc.MULTIMODULE = true;
    sc.SCANSET = true;
    sc.OMEGA = omega;
  }
};

// Items count from 1, the keyword itself being item 1. Comparisons with "MAR " or "MD  " rely on
// short words being filled with blanks to n letters.
std::string word(const core::Tokens& t, int i, int n) { return t.key(i, n); }

// The outcome "rejected or end": online the input-error path, in batch a stop.
KeyResult rejected_or_end(KeywordCall& c) {
  if (!c.units().ONLINE) plain_stop(c.units());
  return KeyResult::input_error;
}

}  // namespace

// ---------------------------------------------------------------- SITE

namespace {

KeyResult site_embl(KeywordCall& c, Scanner& s) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  s.sc.SCANSET = true;
  s.type("MAR ");
  // A bare SITE EMBL is handled exactly as SITE EMBL SCR3.
  const std::string version = t.NTOK >= 3 ? word(t, 3, 4) : "SCR3";
  s.sc.EMBLSCANNER = version;
  s.extension("corr");
  // Shared set-up for the three Hamburg versions, with k from 0 to 2 standing for SCR1 to SCR3.
  auto hamburg = [&](int k, const char* text) {
    // The flags live in the settings block, so they outlast this line. Repeating SCR1 passes, but
    // SCR2 after SCR1 finds flag 0 still raised and stops the run.
    s.sc.SCRUSED[static_cast<size_t>(k)] = true;
    for (int j = 0; j < 3; ++j)
      if (j != k && s.sc.SCRUSED[static_cast<size_t>(j)]) {
        u.msg(" MUST USE ONLY ONE OF SCR1,SCR2,SCR3 CARDS");
        plain_stop(u);
      }
    u.msg(std::string(" *** HAMBURG scanner ") + text + "***");
    u.msg("");
    s.size(1187, 1187);
    s.pixel(0.187f);
    s.sc.DEFXMAX = s.sc.DEFYMAX = s.sc.DEFRMAX = s.sc.DEFRSCAN = 11000;
    // SCR2 and SCR3 images are read without a header, while SCR1 keeps the header settings it had.
    // SCR3 also gets a larger inner radius limit.
    if (k > 0) s.no_header();
    if (k == 2) s.sc.DEFRMIN = 1000;
  };
  if (version == "SCR1") {
    hamburg(0, "V1.0");
  } else if (version == "SCR2") {
    hamburg(1, "V2.0");
  } else if (version == "SCR3") {
    hamburg(2, "V3.0");
  } else if (version != "MAR ") {
    if (display_keyword_mode(c)) c.frame().DISPERR = true;
    u.msg(" *** ERROR ***");
    u.msg(" Version \"" + version + "\" not known");
    u.msg(" Must be one of  SCR1,SCR2,SCR3");
    return rejected_or_end(c);
  }
  return KeyResult::next_line;
}

void chess_usage(core::Units& u) {
  u.msg(" *** ERROR ***");
  u.msg(" For CHESS, the station and type of detector must be specified");
  u.msg(" eg SITE CHESS (a1 or F1 or F2) (FUJI or CCD)if CCD then (1K or 2K or 2KBINNED)");
}

KeyResult site_chess(KeywordCall& c, Scanner& s) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  // Items 3 and 4 are read below without another check, so the run must end here when they are
  // absent.
  if (t.NTOK < 4) {
    chess_usage(u);
    core::STOPRUN(c.prog);
  }
  // the station, upper-cased so that "a1" is station A1
  const std::string station = t.upper(3).substr(0, 2);
  if (station != "A1" && station != "F1" && station != "F2") {
    u.msg(" *** ERROR ***");
    u.msg(" STATION " + std::string(t.text(3)) + "not recognised, must be A1, F1 or F2");
    u.msg(" eg:SITE CHESS A1 CCD 2KBINNED");
    core::STOPRUN(c.prog);
  }
  const std::string type = word(t, 4, 8);
  // Stored before the detector type is checked. The later type() calls carry this model along; the
  // LUMR branch replaces it with "QUAD".
  s.model(type);
  if (type.compare(0, 3, "CCD") == 0) {
    s.layout(false, false, false, true);
    s.sc.SCANSET = true;
    // Station F1 has the opposite orientation to A1 and F2. For FUJI further down the odd one out
    // is A1.
    s.sc.OMEGA = station == "F1" ? 0.0f : 180.0f;
    s.type("CCD1");
    s.img.keys.NULLPIX = 100;
    s.sc.DEFRMIN = 300;
    s.extension("tif");
    // The first count check lets four items through because FUJI needs no more; a CCD also needs
    // its detector name as item 5.
    if (t.NTOK < 5) {
      chess_usage(u);
      core::STOPRUN(c.prog);
    }
    const std::string det = word(t, 5, 4);
    // One row per detector. The letters field says how much of the word must match, so longer
    // spellings of the same name are accepted.
    struct Ccd {
      const char* word;
      size_t letters;
      int n;
      float pixel, xscan, yscan, xmax, ymax;
      int cutoff;
      float gain;
    };
    // Order matters: "2KBINNED" is cut to "2KBI", which matches both "2KB" and "2K", so the binned
    // row must come first. Binning halves the count and doubles the pixel, leaving the width
    // unchanged: 1024 x 0.0819 and 2048 x 0.04095 both give about 83.87.
    static constexpr Ccd kCcds[] = {
        {"1K", 2, 1024, 0.0508f, 2370, 2460, 2400, 2400, 59900, 0.5f},
        {"2KB", 3, 1024, 0.0819f, 3820, 3990, 3820, 3990, 59900, 0.5f},
        {"2K", 2, 2048, 0.04095f, 3820, 3990, 3820, 3990, 14900, 0.5f},
        {"TO", 2, 1200, 0.0707f, 3990, 3990, 3990, 3990, 65500, 1.0f},
    };
    for (const Ccd& k : kCcds) {
      if (det.compare(0, k.letters, k.word) != 0) continue;
      s.size(k.n, k.n);
      s.pixel(k.pixel);
      s.scan_limits_when_zero(k.xscan, k.yscan);
      s.defaults_max(k.xmax, k.ymax);
      s.cutoffs(k.cutoff);
      s.gain(k.gain);
      s.no_header();
      // The TO row is the one starting with T. It shares the table's sizes and limits but must
      // undo the CCD1 type, inversion, angle and null pixel set before the loop, so this has to
      // follow those settings.
      if (k.word[0] == 'T') {
        s.type("MAR ");
        s.img.set.INVERTX = 1;
        s.sc.OMEGA = 90.0f;
        s.img.keys.NULLPIX = 0;
        s.extension("image");
      }
      return KeyResult::next_line;
    }
    // Here the four-module set-up overrides the CCD values already put in: NULLPIX goes from 100
    // back to 0, and INVERTX is switched on.
    if (det == "LUMR") {
      s.type("TORV");
      s.torv_layout(180.0f);
      s.torv_tail();
      return KeyResult::next_line;
    }
    if (display_keyword_mode(c)) c.frame().DISPERR = true;
    u.msg(" *** ERROR ***");
    u.msg(" Detector " + det + " not recognised, current options are: 1K, 2KBINNED or 2K ");
    core::STOPRUN(c.prog);
  }
  if (type.compare(0, 4, "FUJI") == 0) {
    s.sc.OMEGA = station == "A1" ? 0.0f : 180.0f;
    s.sc.SCANSET = true;
    s.layout(false, false, false, true);
    s.posthoc = true;
    s.pixel(0.1f);
    s.no_header();
    // The one CHESS detector whose image is not square: NREC is 2560 and IYLEN is 2048.
    s.size(2560, 2048);
    s.type("FUJI");
    s.img.set.FUJILAT = 4.0;
    s.img.set.FUJIMAX = 1023.0;
    return KeyResult::next_line;
  }
  if (display_keyword_mode(c)) c.frame().DISPERR = true;
  u.msg(" *** ERROR ***");
  u.msg(" Detector type " + type + " not recognised, current options are: CCD, FUJI");
  // No return value follows, so this path, like the other fatal ones in this function, relies on
  // STOPRUN not coming back.
  core::STOPRUN(c.prog);
}

// SSRL and ALS: only the four-module detector.
KeyResult site_torv_only(KeywordCall& c, Scanner& s, const char* site) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  if (t.NTOK < 3) {
    u.msg(" *** ERROR ***");
    u.msg(std::string(" For ") + site + ", the type of detector must be specified");
    u.msg(std::string(" eg SITE ") + site + " TORV");
    core::STOPRUN(c.prog);
  }
  if (word(t, 3, 4) != "TORV") {
    // the scanner already set is kept
    u.msg(" *** ERROR ***");
    u.msg(std::string(" For ") + site + ", the only type of detector allowed is TORV");
    u.msg(" If using a Mar IP, do NOT use the SITE keyword.");
    // Returning next_line rather than an error means KEY_SITE still records the site name and
    // text.
    return KeyResult::next_line;
  }
  s.type("TORV");
  s.torv_layout(0.0f);
  s.torv_tail();
  return KeyResult::next_line;
}

void bad_scan_word(core::Units& u, const std::string& w) {
  u.msg(" ERROR, Scan " + w + " not recognised");
  u.msg(" must be FINE or COARSE");
  plain_stop(u);
}

KeyResult site_korl(KeywordCall& c, Scanner& s) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  // SITE KORL with no scanner named means a MAR.
  if (t.NTOK == 2) {
    s.type("MAR ");
    s.sc.SCANSET = true;
    return KeyResult::next_line;
  }
  const std::string sw = word(t, 3, 4);
  if (sw == "RAXI") {
    s.type("RAXI");
    s.layout(false, false, false, true);
    s.pixel(0.105f);
    s.sc.SCANSET = true;
    s.sc.OMEGA = 180.0f;
    if (t.NTOK >= 4) {
      const std::string scan = word(t, 4, 4);
      if (scan == "COAR") {
        // The fine value 0.105 is already in place, so COARSE doubles it and FINE needs no action.
        s.pixel(0.21f);
      } else if (scan != "FINE") {
        if (display_keyword_mode(c)) c.frame().DISPERR = true;
        bad_scan_word(u, scan);
      }
    }
  } else if (sw == "MAR ") {
    s.type("MAR ");
    s.sc.SCANSET = true;
  } else if (sw == "MD  ") {
    s.type("MD  ");
    s.sc.SCANSET = true;
    s.no_header();
    s.pixel(0.08585f);
    // The current INVERTX is passed back in so that an MD scanner keeps the inversion already
    // chosen.
    s.layout(s.img.set.INVERTX != 0, false, false, true);
    if (t.NTOK >= 4) {
      const std::string scan = word(t, 4, 4);
      if (scan == "COAR")
        s.pixel(0.172f);
      else if (scan != "FINE")
        bad_scan_word(u, scan);
    }
  } else {
    if (display_keyword_mode(c)) c.frame().DISPERR = true;
    u.msg(" *** ERROR ***");
    u.msg(" Scanner \"" + sw + "\" not known");
    u.msg(" Must be MAR or RAXIS");
    return rejected_or_end(c);
  }
  return KeyResult::next_line;
}

}  // namespace

KeyResult KEY_SITE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  Scanner s(c.prog);
  if (t.NTOK < 2) {
    u.msg(" *** ERROR *** No value given for Key_Word SITE ");
    return KeyResult::input_error;
  }
  // Four letters decide the site, so CHESS is compared as "CHES".
  const std::string site = word(t, 2, 4);
  const bool valid = site == "EMBL" || site.compare(0, 3, "QPT") == 0 || site == "KORL" ||
                     site == "IMPC" || site == "CHES" || site == "SSRL" || site == "ALS ";
  if (!valid) {
    u.msg(" The site \"" + site + "\" is not known, must be one of:");
    u.msg(" EMBL,QPT,KORL,IMPC,CHESS,SSRL,ALS");
    return KeyResult::input_error;
  }
  // IMPC has no branch below: it keeps this result, leaves the scanner settings alone and is
  // simply recorded.
  KeyResult res = KeyResult::next_line;
  if (site == "EMBL") {
    res = site_embl(c, s);
  } else if (site == "QPT ") {
    s.sc.SCANSET = true;
    s.no_header();
    s.size(1187, 1187);
    s.pixel(0.15f);
    s.sc.DEFRSCAN = s.sc.DEFRMAX = s.sc.DEFXMAX = s.sc.DEFYMAX = 8887;
    s.type("MAR ");
    s.extension("pck");
  } else if (site == "CHES") {
    res = site_chess(c, s);
  } else if (site == "SSRL") {
    res = site_torv_only(c, s, "SSRL");
  } else if (site == "ALS ") {
    res = site_torv_only(c, s, "ALS");
  } else if (site == "KORL") {
    res = site_korl(c, s);
  }
  // the site is recorded only for an accepted line
  if (res == KeyResult::next_line) {
    s.sc.SITESET = true;
    s.sc.SITETEXT = rest_of_line(t, 2).substr(0, 80);
    s.sc.SITEWORD = site;
    // SCANSET may come from an earlier line. A site that sets no scanner, such as IMPC, marks the
    // scanner as known just when one had been set before.
    if (s.sc.SCANSET) c.run().SCANNER_KNOWN = true;
  }
  return res;
}

// ---------------------------------------------------------------- SCANNER

namespace {

KeyResult scanner_unknown_word(KeywordCall& c, const std::string& w) {
  core::Units& u = c.units();
  if (display_keyword_mode(c)) c.frame().DISPERR = true;
  u.msg(" *** ERROR ***");
  u.msg(" Scanner \"" + w + "\" not known");
  u.msg(" Must be MAR, RAXIS, MD, DIP2000, MARCCD, TORV, LIPS, SBC1 or ");
  u.msg(" keywords OFFLINE, ORIGIN, or FAST");
  return rejected_or_end(c);
}

KeyResult rotation_error(KeywordCall& c) {
  c.units().msg(
      " *** ERROR *** ROTATION must be Horizontal or Vertical followed by Clockwise or "
      "Anticlockwise");
  return rejected_or_end(c);
}

KeyResult origin_error(KeywordCall& c) {
  c.units().msg(
      " *** ERROR *** ORIGIN must be given as one of: LL (lower left),LR (lower right),UL  (upper "
      "left), or UR (upper right)");
  return rejected_or_end(c);
}

// The orientation of a scanner described by ROTATION, ORIGIN, FAST and
// CIRCULAR/RECTANGULAR.
void unknown_orientation(Scanner& s) {
  auto& sc = s.sc;
  s.img.set.INVERTX = 0;
  const bool fv = sc.UNKFAST[1], fh = sc.UNKFAST[0];
  // origins in the order LR, LL, UR, UL: {omega fast V, invert V, omega fast H, invert H}
  struct Rule {
    // Index into UNKORIGIN, which follows the order of kOrigins in KEY_SCANNER (LL, LR, UL, UR).
    // Changing one order without the other would pair corners with the wrong angles.
    int origin;
    float omega_v;
    bool inv_v;
    float omega_h;
    bool inv_h;
  };
  static constexpr Rule kRules[] = {
      {1, 90, true, 0, false},     // LR
      {0, 90, false, 180, true},   // LL
      {3, 270, false, 0, true},    // UR
      {2, 270, true, 180, false},  // UL
  };
  for (const Rule& r : kRules) {
    if (!sc.UNKORIGIN[static_cast<size_t>(r.origin)] || !(fv || fh)) continue;
    if (fv) {
      sc.OMEGA = r.omega_v;
      s.img.set.INVERTX = r.inv_v ? 1 : 0;
    } else {
      sc.OMEGA = r.omega_h;
      s.img.set.INVERTX = r.inv_h ? 1 : 0;
    }
    break;
  }
  // UNKROT holds horizontal, vertical, anticlockwise, clockwise. Horizontal gives 0 or 180 and
  // vertical gives -90 or 90, the anticlockwise value first.
  if (sc.UNKROT[0])
    sc.ROTOFFSET = sc.UNKROT[2] ? 0.0f : 180.0f;
  else if (sc.UNKROT[1])
    sc.ROTOFFSET = sc.UNKROT[2] ? -90.0f : 90.0f;
  // ORIGIN UR with FAST H gives 0 and inverted; ROTATION V C adds 90, so OMEGA becomes 90.
  sc.OMEGA += sc.ROTOFFSET;
}

}  // namespace

// Reads the line item by item, each scanner word putting in its defaults and consuming its own
// options. Angles are completed after the loop, once all words are known. Settings made before a
// refused word stay in place.
KeyResult KEY_SCANNER(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  Scanner s(c.prog);
  auto& sc = s.sc;
  auto& keys = s.img.keys;
  sc.SCANTEXTSET = true;
  if (t.NTOK >= 2) sc.SCANTEXT = rest_of_line(t, 2).substr(0, 80);
  // The reversal and the count of layout words belong to one line, so they start afresh; otherwise
  // words from an earlier SCANNER line would count towards the four required.
  sc.REVOFFSET = 0.0f;
  sc.NUNKSUB = 0;
  sc.SCANSET = true;
  c.run().SCANNER_KNOWN = true;
  ItemReader it(c);
  // It does not test whether an item is left, so callers check has_next first.
  auto next_word = [&](int n) -> std::string {  // the next item's letters, consumed
    it.next();
    return it.word(n);
  };
  while (it.next()) {
    // Four letters choose the branch. Scanners that differ later in the name, such as RAXIS and
    // RAXISIV, need the full item looked at again.
    const std::string w8 = it.word(8);
    const std::string w = w8.substr(0, 4);
    float v = 0;
    if (w == "ERRO") {
      msg_and_brief(u, " **** ERROR ****");
      msg_and_brief(u, " This keyword is now redundant.");
      msg_and_brief(
          u, " You are strongly advised NOT to do this unless you know what you are doing !!");
      if (!it.number(v)) return KeyResult::input_error;
      s.integ.ERRFACTOR = v;
      s.integ.ERRFACTOR_GIVEN = true;
    } else if (w == "OFFL") {
      s.posthoc = true;
    } else if (w == "RAXI") {
      s.type("RAXI");
      s.layout(false, false, false, true);
      keys.HEADERVALUES = false;
      s.pixel_unless_given(0.105f);
      s.size_unless_given(1900);
      s.extension("osc");
      const std::string whole = it.upper_item();
      // Both spellings of the newer model are tested here, since "RAXI" alone cannot tell them
      // apart. The general 1900 and 0.105 put in above are then replaced, because those calls
      // raised no flags.
      if (whole.compare(0, 6, "RAXIS4") == 0 || whole.compare(0, 7, "RAXISIV") == 0) {
        s.model("RAXISIV ");
        keys.HEADERVALUES = true;
        s.size_unless_given(3000);
        s.pixel_unless_given(0.1f);
      } else {
        s.model("RAXIS   ");
      }
      // The next item is looked at before it is consumed. In SCANNER RAXIS REVERSE the word
      // REVERSE matches no option here and is left for the main loop.
      if (it.has_next()) {
        const std::string o = t.key(it.pos() + 1, 4);
        if (o == "COAR") {
          it.next();
          s.pixel(0.21f);
          // Half the points at twice the spacing cover the same width: 950 x 0.21 and 1900 x 0.105
          // are both 199.5.
          s.size(950, 950);
        } else if (o == "FINE") {
          it.next();
        } else if (o == "HORI") {
          it.next();
          // Depends on the model set just above. VERTICAL, in contrast, is accepted and leaves
          // OMEGA as it was.
          sc.OMEGA = s.img.pel.MODEL == "RAXISIV " ? 0.0f : 180.0f;
          if (it.has_next() && t.key(it.pos() + 1, 4) == "COAR") {
            it.next();
            s.pixel_unless_given(0.21f);
            s.size(950, 950);
          }
        } else if (o == "VERT") {
          it.next();
        }
      }
    } else if (w == "LIPS") {
      // Without an option the axis is taken as vertical, giving OMEGA 270.
      bool vertical = true;
      if (it.has_next()) {
        const std::string o = t.key(it.pos() + 1, 4);
        if (o == "HORI" || o == "VERT") {
          it.next();
          vertical = o == "VERT";
        } else {
          u.msg(" *** ERROR ***");
          u.msg("  Can only give HORIZONTAL or VERTICAL as subkeywords");
          if (u.ONLINE) return KeyResult::input_error;
        }
      }
      s.scan_limits_when_zero(20000, 40000);
      s.type("LIPS");
      s.layout(true, false, false, true);
      s.posthoc = true;
      sc.OMEGA = vertical ? 270.0f : 180.0f;
      keys.NULLPIX = 0;
      s.img.set.ADCOFFSET = 0;
      sc.DEFRMIN = 300;
      s.defaults_max(20000, 40000);
      s.limit_when_zero(45.0f);
      s.cutoffs(65500);
      s.gain(1.0f);
    } else if (w == "TORV" || w == "SBC1" || w == "MARC") {
      s.extension("img");
      sc.SCANSET = true;
      keys.NULLPIX = 0;
      s.img.set.ADCOFFSET = 0;
      sc.DEFRMIN = 300;
      sc.OMEGA = 0.0f;
      if (w == "TORV") {
        s.type("TORV");
        s.model("QUAD    ");
        s.layout(true, false, false, true);
        sc.MULTIMODULE = true;
        s.scan_limits_when_zero(9400, 9400);
        s.defaults_max(9400, 9400);
        s.limit_when_zero(45.0f);
        s.cutoffs(65500);
        s.gain(0.5f);
        // Each table is cleared before its first entry is filled, so no gap from an earlier
        // detector remains.
        for (auto& m : sc.MODTABLE) {
          m = images::ModuleTable{};
          m.modules = 2;
          m.start[0] = 1153;
          m.width[0] = 5;
        }
      } else if (w == "SBC1") {
        s.type("SBC1");
        s.layout(false, false, false, true);
        sc.MULTIMODULE = true;
        s.scan_limits_when_zero(10500, 10500);
        s.defaults_max(10500, 10500);
        s.limit_when_zero(50.0f);
        s.cutoffs(65000);
        s.gain(1.6f);
      } else {
        s.type("MARC");
        // type() keeps the old model name, so it is blanked here to drop one left by a scanner
        // named before.
        s.model("        ");
        s.layout(true, false, true, false);
        // This detector is circular, so the radius limit equals the side limits. defaults_max
        // would have put the corner distance, about 9334, instead of 6600.
        sc.DEFXMAX = sc.DEFYMAX = sc.DEFRMAX = sc.DEFRSCAN = 6600;
        s.limit_when_zero(45.0f);
        s.cutoffs(65500);
        s.gain(1.0f);
      }
    } else if (w == "MAR " || w == "QPT " || w == "SMAL") {
      s.type(w == "QPT " ? "QPT " : "MAR ");
      s.pixel_unless_given(w == "QPT " ? 0.16667f : 0.15f);
      s.img.hdr.NHEADREC = 1;
      const int n = w == "MAR " ? 2000 : w == "QPT " ? 3000 : 1200;
      s.size(n, n);
      sc.OMEGA = 90.0f;
      if (w == "QPT ") {
        keys.HEADERVALUES = false;
        s.layout(true, false, false, true);
        s.img.set.PACKED = true;
        s.extension("pck");
      }
    } else if (w == "DIP2") {
      s.type("DIP2");
      keys.HEADERVALUES = false;
      keys.TAILVALUES = true;
      s.layout(true, true, true, false);
      s.posthoc = false;
      s.pixel_unless_given(0.08f);
      s.img.hdr.NHEADREC = 0;
      s.size(2500, 2500);
      // NBYTE is twice the line length, here 2 x 2500 and below 2 x 3000, so it must change
      // whenever the size does.
      s.img.pel.NBYTE = 5000;
      s.img.set.ADCOFFSET = 0;
      s.extension("ipf");
      // Tests the scanner word itself, so it has to come before VERTICAL is consumed below.
      if (it.upper_item() == "DIP2030") {
        s.pixel_unless_given(0.1f);
        s.size(3000, 3000);
        s.img.pel.NBYTE = 6000;
      }
      sc.OMEGA = 180.0f;
      s.model("12BIT   ");
      // The warning appears when nothing follows the scanner word. Another word, such as REVERSE,
      // suppresses it and is left for the main loop.
      if (it.has_next()) {
        if (t.key(it.pos() + 1, 4) == "VERT") {
          it.next();
          sc.OMEGA = 90.0f;
        }
      } else {
        u.msg("");
        for (int i = 0; i < 4; ++i) u.msg(" ***** WARNING *****");
        u.msg(
            " It is assumed that the scanner has been modified to have a horizontal rotation "
            "axis.");
        u.msg(" If this is not the case, give the extra keyword VERTICAL");
        u.msg(" SCANNER DIP2000 VERTICAL or SCANNER DIP2030 VERTICAL");
      }
    } else if (w == "ESRF") {
      // the model is the item after the word
      if (it.has_next()) s.model(next_word(8));
      s.type("CCD2");
      keys.HEADERVALUES = false;
      s.layout(true, false, false, true);
      s.img.hdr.NHEADREC = 1;
      s.size(1200, 1200);
      sc.OMEGA = 270.0f;
      // This radius lives in the spot search settings, which Scanner does not hold, so the block
      // is fetched directly.
      c.prog.block<geometry::SpotSearchSettings>().RMAX = 55.0f;
      s.extension("cor");
    } else if (w == "FUJI") {
      sc.READHEADER = false;
      keys.HEADERVALUES = false;
      s.layout(false, false, false, true);
      s.type("FUJI");
      s.posthoc = true;
      s.img.hdr.NHEADREC = 0;
      s.size(2560, 2048);
      s.pixel_unless_given(0.1f);
      s.img.set.FUJILAT = 4.0;
      s.img.set.FUJIMAX = 1023.0;
      s.extension("fuj");
      if (it.has_next()) {
        const std::string m = next_word(8);
        s.model(m);
        // BAS2000 needs no action because the latitude and maximum set above are already its
        // values; they also stand when no model is given.
        if (m.compare(0, 7, "BAS2000") == 0) {
        } else if (m.compare(0, 5, "BA100") == 0) {
          s.img.set.FUJILAT = 1.0;
          s.img.set.FUJIMAX = 255.0;
        } else {
          u.msg(" ***ERROR, Fuji scanner type " + m + " not known");
          u.msg(" must be BAS2000 or BA100");
          plain_stop(u);
        }
      }
    } else if (w == "MD  ") {
      s.type("MD  ");
      keys.HEADERVALUES = false;
      sc.READHEADER = false;
      s.posthoc = true;
      s.layout(s.img.set.INVERTX != 0, false, false, true);
      s.img.hdr.NHEADREC = 0;
      s.pixel_unless_given(0.08585f);
      // Unlike RAXIS, the next item is consumed whatever it is and must be FINE or COARSE, so
      // other subkeywords have to follow one of these.
      if (it.has_next()) {
        const std::string m = next_word(4);
        if (m == "COAR")
          s.pixel_unless_given(0.172f);
        else if (m != "FINE")
          bad_scan_word(u, m);
      }
    } else if (w == "REVE") {
      // Remembered and added after the loop, because scanner words assign OMEGA outright. SCANNER
      // REVERSE MAR and SCANNER MAR REVERSE both give 90 + 180 = 270.
      sc.REVOFFSET = 180.0f;
    } else if (w == "OMEG") {
      if (!it.number(v)) return KeyResult::input_error;
      // Takes effect at its place in the line: a scanner word after it that assigns OMEGA replaces
      // this value.
      sc.OMEGA = v;
    } else if (w == "ROTA") {
      ++sc.NUNKSUB;
      s.type("UNK ");
      if (!it.has_next()) return rotation_error(c);
      const std::string axis = next_word(1);
      if (axis != "H" && axis != "V") return rotation_error(c);
      if (!it.has_next()) return rotation_error(c);
      const std::string sense = next_word(1);
      if (sense != "A" && sense != "C") return rotation_error(c);
      // Stored once both words have been checked, so a refused ROTATION leaves the previous flags
      // unchanged.
      sc.UNKROT[0] = axis == "H";
      sc.UNKROT[1] = axis == "V";
      sc.UNKROT[2] = sense == "A";
      sc.UNKROT[3] = sense == "C";
    } else if (w == "ORIG") {
      ++sc.NUNKSUB;
      if (!it.has_next()) return origin_error(c);
      const std::string o = next_word(2);
      static constexpr const char* kOrigins[] = {"LL", "LR", "UL", "UR"};
      int k = -1;
      for (int i = 0; i < 4; ++i)
        if (o == kOrigins[i]) k = i;
      if (k < 0) return origin_error(c);
      sc.UNKORIGIN.fill(false);  // one origin: the others are cleared
      sc.UNKORIGIN[static_cast<size_t>(k)] = true;
    } else if (w == "FAST") {
      ++sc.NUNKSUB;
      // Cleared first so that at most one direction is set; unknown_orientation would otherwise
      // prefer vertical.
      sc.UNKFAST = {false, false};
      if (!it.has_next()) {
        subkeyword_not_recognised(c, "");
        return rejected_or_end(c);
      }
      const std::string d = next_word(20);
      if (d[0] == 'H')
        sc.UNKFAST[0] = true;
      else if (d[0] == 'V')
        sc.UNKFAST[1] = true;
      else
        subkeyword_not_recognised(c, it.item_upper(20));
    } else if (w == "TYPE") {
      if (!it.has_next()) {
        u.msg(" ***** ERROR *****");
        u.msg(
            " Must specify type of detector "
            "(MAR,DIP,RAXIS,RAX4,FUJI,MD,CCD1,CCD2,TORV,UNKNOWN,SBC1");
        return rejected_or_end(c);
      }
      const std::string ty = next_word(4);
      // Sets the name alone, without the sizes, pixel or geometry that the scanner's own keyword
      // brings.
      s.type(ty);
      if (ty == "RAXI") s.model("RAXIS   ");
      // RAX4 is not stored as a type: it becomes type "RAXI" with the model "RAXISIV ", the same
      // pair that SCANNER RAXIS4 gives.
      if (ty == "RAX4") {
        s.type("RAXI");
        s.model("RAXISIV ");
      }
    } else if (w == "CIRC") {
      ++sc.NUNKSUB;
      s.layout(s.img.set.INVERTX != 0, true, true, false);
    } else if (w == "RECT") {
      ++sc.NUNKSUB;
      s.layout(s.img.set.INVERTX != 0, false, false, true);
    } else {
      return scanner_unknown_word(c, w);
    }
  }
  // step 11: a scanner described by its layout words
  if (sc.NUNKSUB >= 1 && sc.NUNKSUB <= 3) {
    u.msg(" *** ERROR ***");
    u.msg(" For new scanner types  the ROTATION, ORIGIN, FAST AND CIRCULAR/RECTANGULAR");
    u.msg("  keywords MUST ALL be given");
    if (!u.ONLINE) plain_stop(u);
    return KeyResult::input_error;
  }
  if (sc.NUNKSUB >= 4) unknown_orientation(s);
  // step 14
  sc.OMEGA += sc.REVOFFSET;
  // Brings the reversed angle back below a full turn: LIPS VERTICAL REVERSE gives 270 + 180 = 450,
  // which becomes 90.
  if (sc.OMEGA >= 360.0f) sc.OMEGA -= 360.0f;
  if (u.debug(core::DEBUG_CONTROL)) {
    auto L = [](bool b) { return b ? "  T" : "  F"; };
    u.msg(" Machine type: " + s.img.pel.SCANNER + " Model type: " + s.img.pel.MODEL + " INVERTX" +
          L(s.img.set.INVERTX != 0) + " SPIRAL" + L(sc.SPIRAL) + " ORTHOG" + L(sc.ORTHOG) +
          "  CIRCULAR" + L(s.scan.CIRCULAR) + core::strf(" OMEGA%7.1f", sc.OMEGA));
  }
  return KeyResult::next_line;
}

// Clears the "given" flags and zero marks that the guarded setters test, so that the next SITE or
// SCANNER line can put in its own defaults again.
void scanner_defaults(core::Program& p, bool /*rptfirst*/) {
  Scanner s(p);
  s.img.pel.set_scanner("MAR ", "M300    ");
  s.sc.SCANSET = false;
  s.size(0, 0);
  s.img.keys.PIXEL = 0.15;
  s.img.keys.PIXSET = false;
  s.img.hdr.NHEADREC = 1;
  s.sc.READHEADER = true;
  s.img.set.INVERTX = 1;
  s.sc.OMEGA = 90.0f;
  s.posthoc = false;
  s.sc.GAIN = 1.0f;
  s.sc.GAINSET = false;
  s.sc.SIZESET = false;
  // Zero lets scan_limits_when_zero fill these in, and the flags must drop with them because they
  // mark limits that came from a default. LIMIT below uses zero in the same way.
  s.scan.XSCAN = s.scan.YSCAN = 0.0f;
  s.sc.XSCANSET = s.sc.YSCANSET = false;
  s.ref.LIMIT = 0.0f;
  // The cutoff values themselves stay as they are; clearing the flags merely allows the next
  // detector to replace them.
  s.integ.overload.OVERCUTSET = false;
  s.integ.profile.CUTOFFSET = false;
  s.integ.ERRFACTOR = geometry::DEFAULT_ERRFACTOR;
  s.integ.ERRFACTOR_GIVEN = false;
  p.run.SCANNER_KNOWN = false;
}

}  // namespace rav::control
