// PROFILE, NOPR, REFINEMENT and REJECT.
#include "keywords_profile.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "keyword_tools.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/integrate/prffile.hpp"

namespace rav::control {

namespace {

// Cycles of the positional refinement one REFINEMENT CYCLES may ask for
// (the echo prints them in three columns; a few are the rule).
constexpr int MAXCYCLES = 100;

// Returns a reference into the program's shared block, so what one keyword stores is seen by the
// next. PROFILE, NOPR and REJECT all write through it.
geometry::IntegrationSettings& settings(KeywordCall& c) {
  return c.prog.block<geometry::IntegrationSettings>();
}

// One boundary list of XLINE / YLINE. Returns false when the line is
// refused (the caller has already got the result to return in `res`).
bool boundaries(KeywordCall& c, ItemReader& it, int& count, std::array<float, 6>& lines,
                KeyResult& res) {
  core::Units& u = c.units();
  auto& pf = settings(c).profile;
  // count and lines refer to the stored settings themselves. A new list therefore replaces the old
  // one from its first entry, and a list refused part way keeps the boundaries accepted before the
  // bad one.
  count = 0;
  pf.PROFLAYOUT = pf.PROFLINES = true;
  // The next item is tested before it is consumed, so the word that ends the list is left for the
  // loop in KEY_PROFILE.
  while (it.next_is_number()) {
    it.next();
    // Boundaries are stored at 100 times the value typed: 12.5 becomes 1250.
    const float v = c.tok().VALUE[it.pos()] * 100.0f;
    // Must come before the store, as the array has six elements. A seventh number is refused
    // instead of being written past the end.
    if (count >= 6) {
      u.msg(" *** fatal error ***");
      u.msg(core::strf(" You have exceeded the maximum number of boundaries(%2d)", 6));
      u.msg(
          " Either give fewer boundaries or change parameter NNLINE in include file \"parameter\"");
      u.msg(" and recompile the program");
      res = KeyResult::input_error;
      return false;
    }
    // Equal neighbours pass, since only a smaller value is refused: 10 20 20 is accepted, while 10
    // 20 15 fails at 15 with two boundaries stored.
    if (count >= 1 && v < lines[static_cast<size_t>(count - 1)]) {
      u.msg(" **** FATAL ERROR ***");
      u.msg(" Coordinates of profile boundaries MUST be given in increasing magnitude");
      if (!u.ONLINE) plain_stop(u);
      res = KeyResult::next_line;
      return false;
    }
    lines[static_cast<size_t>(count++)] = v;
  }
  return true;
}

void bgsig_message(core::Units& u, std::initializer_list<const char*> lines) {
  for (const char* l : lines) msg_and_brief(u, l);
}

}  // namespace

// Unlike PROCESS, this keyword stores each value as soon as it is read. When a later item is
// refused, the settings made by the items before it stay in force.
KeyResult KEY_PROFILE(KeywordCall& c) {
  core::Units& u = c.units();
  const core::Tokens& t = c.tok();
  auto& pf = settings(c).profile;
  bool off = false;
  ItemReader it(c);
  // The flags tested before this call live in the settings, not in this function, so PARTIALS on
  // one PROFILE line also conflicts with FULLS on a later one until settings_defaults runs.
  auto exclusive = [&] {
    u.msg(" *** ERROR ***");
    u.msg(" Cannot include keywords \"PARTIALS\" and \"FULLS\", they are mutually exclusive");
    core::STOPRUN(c.prog);
  };
  while (it.next()) {
    const std::string w = it.word(6);
    // Matches on the leading letters, so PART accepts PARTIALS. No name tested below is the
    // beginning of another, so the order of the branches does not decide a match; a new name
    // should keep to that, as NOPRI and NOPRU do with five letters.
    auto is = [&w](const char* name) { return w.compare(0, std::strlen(name), name) == 0; };
    int n = 0;
    float v = 0;
    if (is("OFF")) {
      pf.PROFFIT = pf.ACCUMULATE = pf.INTERPOLATE = false;
      // Remembered until the end of the line, where fitting would otherwise be switched on again.
      off = true;
    } else if (is("PRIN")) {
      pf.PROFPRINT = true;
    } else if (is("NOPRI")) {
      pf.PROFPRINT = false;
    } else if (is("PART")) {
      if (pf.PROFFULLS) exclusive();
      pf.PROFPARTIALS = true;
    } else if (is("FULL")) {
      if (pf.PROFPARTIALS) exclusive();
      pf.PROFFULLS = true;
    } else if (is("CHAN")) {
      pf.CHANGEMASK = true;
    } else if (is("NOCH")) {
      pf.CHANGEMASK = false;
    } else if (is("BFIL") || is("NOBF")) {
      pf.BFILM = is("BFIL");
    } else if (is("CFIL") || is("NOCF")) {
      pf.CFILM = is("CFIL");
    } else if (is("SAVE") || is("READ")) {
      const char* env = std::getenv("PROFILE");
      // getenv returns null when the variable is not set, and a std::string must not be built from
      // null, so that case becomes an empty string.
      const std::string value = env != nullptr ? env : "";
      if (is("SAVE")) {
        // what the names of the files the integration writes begin with
        pf.PROFSAVE = true;
        pf.PROFSAVEFILE = integrate::profile_file_base(value);
      } else {
        pf.PROFREAD = true;
        // the file the integration will read: the first one PROFILE SAVE writes
        pf.PROFREADFILE = integrate::profile_file_name(value, 1);
        // The overload taking an error code is used so that a file system error does not throw out
        // of the keyword reader.
        std::error_code ec;
        if (!std::filesystem::exists(pf.PROFREADFILE, ec)) {
          u.log_line(" **** ERROR ****");
          u.log_line(" The file containing the profiles to be read does not exist");
          u.log_line(" Filename is " + pf.PROFREADFILE);
          if (!u.ONLINE) plain_stop(u);
          u.term_line(" **** ERROR ****");
          u.term_line(" The file containing the profiles to be read does not exist");
          u.term_line(" Filename is " + pf.PROFREADFILE);
          return KeyResult::next_line;
        }
      }
    } else if (is("ACCU") || is("NOAC")) {
      pf.ACCUMULATE = is("ACCU");
    } else if (is("INTE") || is("NOIN")) {
      pf.INTERPOLATE = is("INTE");
    } else if (is("ISDR")) {
      if (!it.integer(n)) return KeyResult::input_error;
      pf.ISDRPROF = n;
    } else if (is("BGSI")) {
      // There are three cases. BGSIG MODIFY 2.5 stores 2.5; BGSIG with another word reports that
      // word and drops it; BGSIG 2.5, or BGSIG alone, prints the warning and changes nothing.
      if (it.has_next() && !it.next_is_number()) {
        it.next();
        if (it.word(4) == "MODI") {
          if (!it.number(v)) return KeyResult::input_error;
          pf.BGSIGPROF = v;
        } else {
          bgsig_message(u, {" *** INVALID SUBKEYWORD AFTER BGSIG ***",
                            " The only valid subkeyword is MODIFY"});
        }
      } else {
        bgsig_message(
            u, {" *** WARNING ***. With the new program  the parameter BGSIG for profiles",
                " should NOT be changed from its default. If you really do want to change it",
                " you must include the subkeyword MODIFY before the numeric value.",
                " THIS IS  *** NOT *** RECOMMENDED"});
        // The number is consumed although it is not used; left in place, the main loop would
        // report it as an unknown subkeyword.
        if (it.next_is_number()) it.next();
      }
    } else if (is("CUTO")) {
      if (!it.integer(n)) return KeyResult::input_error;
      pf.PROFCUTOFF = n;
      // Marks the cutoff as given by the user. settings_defaults carries PROFCUTOFF over to the
      // next input, but this flag goes back to its default.
      pf.CUTOFFSET = true;
    } else if (is("NREF")) {
      if (!it.integer(n)) return KeyResult::input_error;
      pf.NREFPROF = n;
    } else if (is("RMSB")) {
      if (!it.number(v)) return KeyResult::input_error;
      pf.RMSBG = v;
    } else if (is("PLOT")) {
      if (!it.integer(n)) return KeyResult::input_error;
      pf.PROFPLOT = n;
    } else if (is("WEIG") || is("NOWE")) {
      pf.WEIGHT = is("WEIG");
    } else if (is("WSUM") || is("NOWS")) {
      pf.WSUM = is("WSUM");
    } else if (is("OVER") || is("NOOV")) {
      pf.PROFOVERLOAD = is("OVER");
    } else if (is("EDGE")) {
      pf.PROFEDGE = true;
    } else if (is("VARI") || is("NOVA")) {
      pf.VARIABLE = is("VARI");
    } else if (is("OPTI")) {
      pf.OPTIMISE = true;
    } else if (is("NOOP")) {
      pf.OPTIMISE = false;
      // Looks at the next token without moving to it, so a word other than ATAL is left for the
      // main loop.
      if (it.has_next() && t.key(it.pos() + 1, 4) == "ATAL") {
        it.next();
        pf.OPTCENTRAL = false;
      }
    } else if (is("TOLE")) {
      // Two numbers are minimum and maximum, one number is the maximum alone. The choice rests on
      // at least two tokens being left, so the one-number form has to end the line: in TOLE 0.02
      // PLOT 1, 0.02 is taken as the minimum and PLOT is then read as the maximum and refused.
      if (it.pos() + 2 <= t.NTOK && it.next_is_number()) {
        if (!it.number(v)) return KeyResult::input_error;
        pf.TOLMIN = v;
      }
      if (!it.number(v)) return KeyResult::input_error;
      pf.TOLMAX = v;
      pf.TOLGIVEN = true;
    } else if (is("BADT")) {
      if (!it.number(v)) return KeyResult::input_error;
      pf.BADTOL = v;
    } else if (is("BOUN")) {
      if (!it.integer(n)) return KeyResult::input_error;
      pf.BOUNDARY = n;
    } else if (is("FIXB")) {
      // FIXBOX and NOFIXBOX are separate switches with opposite meanings, so both branches must
      // set both.
      pf.FIXBOX = true;
      pf.NOFIXBOX = false;
    } else if (is("NOFI")) {
      // the overall box may grow in the optimisation, as the box messages
      // advise: NOFIXBOX clears the fixed-box switch (on by default)
      pf.NOFIXBOX = true;
      pf.FIXBOX = false;
    } else if (is("RATI")) {
      if (!it.number(v)) return KeyResult::input_error;
      pf.RATIO = v;
    } else if (is("STOP")) {
      if (!it.number(v)) return KeyResult::input_error;
      pf.STOPFRAC = v;
    } else if (is("DISC")) {
      pf.DISCARD = true;
      // The ratio is optional; without it DISCARD is set and PKBGRATIO keeps its present value.
      if (it.next_is_number()) {
        it.next();
        pf.PKBGRATIO = t.VALUE[it.pos()];
      }
    } else if (is("DECO")) {
      pf.PROFDECO = true;
    } else if (is("WDLIM1") || is("WDLIM2") || is("WDLIM3")) {
      // The value is read before the target is chosen from the sixth character of the word, which
      // the test above has shown to be 1, 2 or 3.
      if (!it.number(v)) return KeyResult::input_error;
      (w[5] == '1' ? pf.WDLIM1 : w[5] == '2' ? pf.WDLIM2 : pf.WDLIM3) = v;
    } else if (is("OUTL")) {
      // The three numbers go into local variables first, so an incomplete OUTL leaves the earlier
      // limits unchanged.
      int lo = 0, hi = 0;
      if (!it.integer(lo) || !it.integer(hi) || !it.number(v)) return KeyResult::input_error;
      pf.WDLOW = lo;
      pf.WDHIGH = hi;
      pf.WDLIMOUT = v;
    } else if (is("PRUP") || is("NOPRU")) {
      pf.PRUPDATE = is("PRUP");
    } else if (is("PEAKO")) {
      pf.PEAKONLY = true;
    } else if (is("HIGH") || is("LOWR")) {
      pf.PROFLINES = true;
      (is("HIGH") ? pf.HIGHRES : pf.LOWRES) = true;
    } else if (is("XLIN") || is("YLIN")) {
      KeyResult res = KeyResult::next_line;
      const bool x = is("XLIN");
      // The same reader serves both axes. When it refuses the list, res holds the result for that
      // failure: input_error for too many boundaries, next_line for wrong order.
      if (!boundaries(c, it, x ? pf.NXLINE : pf.NYLINE, x ? pf.XLINE : pf.YLINE, res)) return res;
    } else {
      subkeyword_not_recognised(c, it.item_upper(20));
    }
  }
  // A PROFILE line read to its end without OFF turns fitting on, even one with no subkeywords.
  // After NOPR this restores PROFFIT alone; ACCUMULATE and INTERPOLATE stay off until ACCU and
  // INTE are given.
  if (!off) pf.PROFFIT = true;
  return KeyResult::next_line;
}

// Clears the same three switches as PROFILE OFF and leaves the other profile settings for a later
// PROFILE line.
KeyResult KEY_NOPR(KeywordCall& c) {
  auto& pf = settings(c).profile;
  pf.PROFFIT = pf.ACCUMULATE = pf.INTERPOLATE = false;
  return KeyResult::next_line;
}

namespace {

// Slot of a detector parameter name after FIX / FREE (0: not a name).
int parameter_slot(const std::string& w) {
  struct Name {
    const char* w;
    int slot;
  };
  // Some names share a slot, so fixing one also fixes its partner: OMEG and CCOM are both 3, XTOF
  // and DIST both 5, ROFF and BULG both 8. Slots start at 1 because 0 means no match.
  static constexpr Name kNames[] = {
      {"XCEN", 1}, {"YCEN", 2}, {"OMEG", 3}, {"CCOM", 3}, {"YSCA", 4}, {"XTOF", 5},  {"DIST", 5},
      {"TILT", 6}, {"TWIS", 7}, {"ROFF", 8}, {"BULG", 8}, {"TOFF", 9}, {"RDTO", 10}, {"RDRO", 11}};
  for (const Name& n : kNames)
    if (w == n.w) return n.slot;
  return 0;
}

}  // namespace

KeyResult KEY_REFINEMENT(KeywordCall& c) {
  core::Units& u = c.units();
  auto& rs = c.prog.block<geometry::RefinementSettings>();
  auto& fix = c.prog.block<geometry::DetPar>().FIXPAR;
  ItemReader it(c);
  bool retest = false;  // the current word ended a FIX/FREE/INCLUDE list: test it again
  // retest is checked first, so the reader does not move on and the same word is examined again.
  // In FIX XCEN YCEN CYCLES 3, slots 1 and 2 are set, CYCLES is not a parameter name, and it comes
  // back here to be read as a subkeyword.
  while (retest || it.next()) {
    retest = false;
    const std::string w = it.word(4);
    int n = 0;
    float v = 0;
    if (w == "WEIG" || w == "NOWE") {
      rs.REFWEIGHT = w == "WEIG";
    } else if (w == "REJE") {
      if (!it.number(v)) return KeyResult::input_error;
      rs.REFREJECT = v;
    } else if (w == "USEB" || w == "NOUS") {
      rs.USEBOX = w == "USEB";
    } else if (w == "BGRE") {
      if (!it.number(v)) return KeyResult::input_error;
      rs.BGREJECT = v;
    } else if (w == "GRAD") {
      if (!it.number(v)) return KeyResult::input_error;
      rs.GRADIENT = v;
    } else if (w == "ISDR") {
      if (!it.integer(n)) return KeyResult::input_error;
      rs.ISDR = n;
      u.msg(" **** ERROR ***** ISDR not appropriate for image plates, ignored");
    } else if (w == "NREF") {
      if (!it.integer(n)) return KeyResult::input_error;
      rs.NREF = n;
    } else if (w == "RESI") {
      if (!it.number(v)) return KeyResult::input_error;
      rs.REFRESIDIN = v;
      // Records that the value was given, which the number alone could not show if it equals the
      // default.
      rs.REFRESIDSET = true;
    } else if (w == "CYCL") {
      if (!it.integer(n)) return KeyResult::input_error;
      if (n > MAXCYCLES) {
        // each cycle refines every image again: a run of a million cycles
        // does not end in any time a user waits for
        u.msg(" ***** ERROR *****");
        u.msg(core::strf(" REFINEMENT CYCLES %d: at most %d cycles (MAXCYCLES) can be asked for", n,
                         MAXCYCLES));
        return KeyResult::input_error;
      }
      rs.CYCLES = n;
    } else if (w == "NSIG") {
      if (!it.integer(n)) return KeyResult::input_error;
      rs.NSIGREF = n;
      rs.NSIGSET = true;
    } else if (w == "IMIN") {
      if (!it.integer(n)) return KeyResult::input_error;
      rs.IMIN = n;
      // The increment defaults to half of IMIN, rounded down, and a second number replaces it:
      // IMIN 15 gives 7, IMIN 15 5 gives 5.
      rs.IMININC = n / 2;
      if (it.next_is_number()) {
        it.next();
        rs.IMININC = nint(c.tok().VALUE[it.pos()]);
      }
    } else if (w == "LIMI") {
      if (!it.number(v)) return KeyResult::input_error;
      rs.LIMIT = v;
      rs.LIMITR = nint(v) * 100;
    } else if (w == "VLIM") {
      if (!it.number(v)) return KeyResult::input_error;
      u.msg(core::strf(
          " Maximum X coordinate for spots to be used in refinement of centre of film set "
          "to%6.1f mm",
          v));
      rs.VLIMIT = v * 100.0f;
    } else if (w == "FULL") {
      if (!it.number(v)) return KeyResult::input_error;
      rs.FULLFRAC = v;
    } else if (w == "INCL") {
      // Takes PART, with an optional number, and OVER until another word ends the list. INCLUDE
      // PARTIALS 0.5 CYCLES 3 stores 0.5 in PTMIN and hands CYCLES back for retesting. The word is
      // reported as unknown instead when neither inclusion flag is set.
      while (it.next()) {
        const std::string x = it.word(4);
        if (x == "PART") {
          rs.INCLPARTIALS = true;
          if (it.next_is_number()) {
            it.next();
            rs.PTMIN = c.tok().VALUE[it.pos()];
          }
        } else if (x == "OVER") {
          rs.INCLOVERLOADS = true;
        } else {
          if (rs.INCLPARTIALS || rs.INCLOVERLOADS)
            retest = true;
          else
            subkeyword_not_recognised(c, it.item_upper(20));
          break;
        }
      }
    } else if (w == "FREE" || w == "FIX ") {
      // The blank in "FIX " is needed because word(4) is compared as four characters. The list
      // stores 1 for fixed and 0 for free.
      const int value = w == "FIX " ? 1 : 0;
      while (it.next()) {
        const int slot = parameter_slot(it.word(4));
        if (slot == 0) {
          retest = true;
          break;
        }
        // The value goes to two places: FIXPAR in the detector parameters and FIXGIVEN in the
        // refinement settings. Keep them in step.
        fix[static_cast<size_t>(slot)] = value;
        rs.FIXGIVEN[static_cast<size_t>(slot)] = value;
      }
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

// Uses the same retest scheme as KEY_REFINEMENT, here for the optional word after PKRATIO, and
// likewise stores each value as it is read.
KeyResult KEY_REJECT(KeywordCall& c) {
  auto& rj = settings(c).reject;
  ItemReader it(c);
  bool retest = false;
  while (retest || it.next()) {
    retest = false;
    const std::string w = it.word(4);
    float v = 0;
    int n = 0;
    if (w == "BGRA") {
      if (!it.number(v)) return KeyResult::input_error;
      rj.BGRATIO = v;
    } else if (w == "PKRA") {
      if (it.next_is_number()) {
        it.next();
        rj.PKRATIO = c.tok().VALUE[it.pos()];
        // After a number, ACCEPT is optional. In PKRATIO 3.5 MINB 10 the word MINB is not ACCEPT,
        // so it is retested as a subkeyword and not lost.
        if (it.has_next()) {
          it.next();
          if (it.word(4) == "ACCE")
            rj.PKACCEPT = true;
          else
            retest = true;
        }
      } else if (it.has_next()) {
        // Without a number the following word has to be ACCEPT; another word is reported and
        // consumed, not retested.
        it.next();
        if (it.word(4) == "ACCE")
          rj.PKACCEPT = true;
        else
          subkeyword_not_recognised(c, it.word(4));
      }
    } else if (w == "GRAD") {
      if (!it.number(v)) return KeyResult::input_error;
      rj.GRADMAX = v;
    } else if (w == "MINB") {
      if (!it.integer(n)) return KeyResult::input_error;
      rj.NBGMIN = n;
    } else if (w == "PLOT") {
      rj.BADPLOT = true;
    } else if (w == "DUMP") {
      rj.REJDUMP = true;
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

void settings_defaults(core::Program& p, bool /*rptfirst*/) {
  auto& s = p.block<geometry::IntegrationSettings>();
  // These two cutoffs outlive the reset. They are saved first because the assignments below
  // replace the whole structures that hold them.
  const int profcut = s.profile.PROFCUTOFF, cutoff = s.overload.CUTOFF;
  s.raster = geometry::BoxSettings{};
  s.profile = geometry::ProfileSettings{};
  s.profile.PROFCUTOFF = profcut;
  s.background = geometry::BackgroundSettings{};
  s.reject = geometry::RejectSettings{};
  s.overload = geometry::OverloadSettings{};
  s.overload.CUTOFF = cutoff;
  s.dump = geometry::DumpSettings{};
  // The block itself is not replaced, so its plain members are reset one by one; a new member
  // needs its own line here.
  s.THICKNESS = 20.0f;
  s.RESCUTOFF = 0.0f;
  s.MINT = 300;
  s.BADDUMP = false;
  auto& rs = p.block<geometry::RefinementSettings>();
  // Replacing the whole structure also resets the marks of what the user gave, such as
  // REFRESIDSET, NSIGSET and FIXGIVEN.
  rs = geometry::RefinementSettings{};
  // Takes the default fix flags from a temporary DetPar, so the other detector parameters in the
  // block keep their values.
  p.block<geometry::DetPar>().FIXPAR = geometry::DetPar{}.FIXPAR;
}

}  // namespace rav::control
