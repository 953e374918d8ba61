// STRATEGY, ABORT, TESTGEN, POSTREF and the further-segment input.
#include "keywords_strategy.hpp"

#include <cmath>
#include <string>

#include "keyword_tools.hpp"
#include "process_list.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/strategy_request.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace rav::control {

namespace {

// KEY_STRATEGY, KEY_ABORT, further_strategy and read_further_input all work on this one request
// block, so segments and counts build up over several input lines.
geometry::StrategyRequest& strategy(KeywordCall& c) {
  return c.prog.block<geometry::StrategyRequest>();
}

// A phi value of STRATEGY must be whole degrees.
float integral_phi(core::Units& u, float v) {
  // Rounds to the nearest whole degree, with a tolerance of 0.01 for values that are whole apart
  // from float error. 12.4 gives a warning and returns 12.0, while 12.004 comes back unchanged,
  // without rounding.
  const auto n = static_cast<float>(nint(v));
  if (std::fabs(v - n) > 0.01f) {
    u.msg(core::strf(" *** WARNING *** Phi values must be integral input value%7.1f reset to%7.1f",
                     v, n));
    return n;
  }
  return v;
}

// SPEEDUP on a later STRATEGY line may not change the factor of a
// several-run request.
void different_speedup(core::Units& u, float old) {
  // Only prints the message. The caller puts the old factor back into VOLFAC itself, so a new
  // caller must do that too.
  u.msg("");
  u.msg("");
  u.msg(" ***** ERROR *****");
  u.msg(" You cannot specify different SPEEDUP factors for different runs");
  u.msg(core::strf(" The original value of%5.1f has been restored", old));
}

}  // namespace

// Reads one STRATEGY line into a new segment. The segment is appended before the sub-keywords are
// read and taken off again if the line is bad, so the code between must neither add to nor shrink
// seg while the reference g is in use. VOLUME and ALT start afresh on each line, while AUTO, ANOM,
// ROTATION and the sizes keep what earlier lines gave them.
KeyResult KEY_STRATEGY(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& s = strategy(c);
  // step 1
  s.VOLUME = 400000.0f;
  s.ALT = false;
  bool error = false, speedup_given = false;
  r.STRATEGY = true;
  // The limit is tested before the new segment is added, so a request beyond MAXSTRAT stops the
  // run instead of growing the list.
  if (s.NSEGM() >= geometry::MAXSTRAT) {
    u.msg("");
    u.msg("");
    u.msg(" ***** FATAL ERROR *****");
    u.msg(core::strf(" Only%5d segments allowed in STRATEGY option", geometry::MAXSTRAT));
    plain_stop(u);
  }
  s.seg.emplace_back();
  ++s.NSTRATKEY;
  geometry::StrategySegment& g = s.seg.back();
  // step 2
  const float base = 360.0f * static_cast<float>(r.ISTRUN);
  // These two flags belong to this line only. They let the AUTO and START branches find each other
  // whichever of the two words comes first.
  bool start_here = false, auto_here = false;
  // step 3
  auto auto_and_start = [&] {
    // Setting error here also ends the scan, because the loop condition tests it before the next
    // word is handled.
    u.msg("");
    u.msg("");
    u.msg(" **** ERROR *****");
    u.msg(" Cannot have STRATEGY AUTO keyword and a STRATEGY START keyword  in the same run.");
    error = true;
  };
  ItemReader it(c);
  while (it.next() && !error) {
    const std::string w = it.word(4);
    float v = 0;
    if (w == "STAR") {
      if (auto_here) auto_and_start();
      if (!it.number(v)) {
        error = true;
        break;
      }
      // Phi is stored with 360 degrees added per run, which keeps the ranges of different runs
      // apart. With ISTRUN 1, START 30 is stored as 390.
      g.start = base + integral_phi(u, v);
      start_here = true;
    } else if (w == "END ") {
      if (!it.number(v)) {
        error = true;
        break;
      }
      g.end = base + integral_phi(u, v);
    } else if (w == "STEP") {
      if (!it.number(v)) {
        error = true;
        break;
      }
      // The sign of STEP is dropped, so STEP -5 and STEP 5 mean the same.
      g.step = integral_phi(u, std::fabs(v));
    } else if (w == "FIRS") {
      if (!it.number(v)) {
        error = true;
        break;
      }
      g.first = nint(v);
    } else if (w == "RUNS" || w == "PART") {
      if (!it.number(v)) {
        error = true;
        break;
      }
      const int n = nint(v);
      // NSTRUN is 0 until a RUNS or PART value has been accepted. After that each line may repeat
      // the same number, but a different one stops the run.
      if (r.NSTRUN != 0 && r.NSTRUN != n) {
        u.msg(" **** ERROR *****");
        u.msg(core::strf(
            " RUNS has been given as%3d while on a previous STRATEGY keyword it was given as%3d", n,
            r.NSTRUN));
        plain_stop(u);
      }
      r.NSTRUN = n;
    } else if (w == "AUTO") {
      s.AUTO = true;
      auto_here = true;
      if (start_here) auto_and_start();
    } else if (w == "ANOM") {
      s.ANOM = true;
    } else if (w == "ROTA") {
      if (!it.number(v)) {
        error = true;
        break;
      }
      s.ROTATION = nint(v);
    } else if (w == "SEGM") {
      if (!it.number(v)) {
        error = true;
        break;
      }
      s.NSEGAUTO = nint(v);
      // Too large a count is cut to the maximum with a message, and the rest of the line is still
      // read.
      if (s.NSEGAUTO > geometry::MAXSEGAUTO) {
        u.msg("");
        u.msg(" ***** ERROR *****");
        u.msg(" Maximum number of segments is 4. Segments reset to 4");
        s.NSEGAUTO = geometry::MAXSEGAUTO;
      }
    } else if (w == "SIZE") {
      s.SIZESET = true;
      // Takes all the numbers up to the next word, so SIZE 30 40 adds two entries. SEGSIZE is
      // appended to, not cleared first.
      while (it.next_is_number()) {
        it.next();
        s.SEGSIZE.push_back(nint(t.VALUE[it.pos()]));
      }
    } else if (w == "SPEE") {
      speedup_given = true;
      s.SPEEDUPSET = true;
      // SPEEDUP without a number means a factor of 5.
      s.VOLFAC = 5.0f;
      if (it.next_is_number()) {
        it.next();
        s.VOLFAC = t.VALUE[it.pos()];
      }
      // Once there are two segments and two runs, the factor must equal the one remembered in
      // SPEEDUPOLD. With RUNS 2 and a first line giving SPEEDUP 5, SPEEDUP 10 on the second line
      // is reported and VOLFAC goes back to 5. The line itself remains valid.
      if (s.NSEGM() >= 2 && r.NSTRUN >= 2 && s.VOLFAC != s.SPEEDUPOLD) {
        different_speedup(u, s.SPEEDUPOLD);
        s.VOLFAC = s.SPEEDUPOLD;
      }
      s.SPEEDUPOLD = s.VOLFAC;
    } else if (w == "VOLU") {
      if (!it.number(v)) {
        error = true;
        break;
      }
      s.VOLUME = v;
    } else if (it.word(3) == "ALT") {
      s.ALT = true;
    } else if (w == "OLD ") {
      s.ALT = false;
    } else {
      subkeyword_not_recognised(c, w);
      error = true;
    }
  }
  (void)speedup_given;
  // step 4
  if (error) {
    // The segment and the key count raised at the top are taken back together, so that the ignored
    // line leaves neither behind. With ONLINE set the user can type the line again; otherwise the
    // run stops, since nobody is there to correct it.
    u.msg(" *** Because of input error, this line has been ignored ***");
    r.STRATEGY = false;
    s.seg.pop_back();
    --s.NSTRATKEY;
    if (!u.ONLINE) plain_stop(u);
    return KeyResult::input_error;
  }
  // step 5
  if (!start_here) s.AUTO = true;
  // step 6: the range into 0..360 (relative to the run's 360 x ISTRUN)
  if (start_here || !s.AUTO) {
    // Start and end move by the same whole turn, so the width of the range does not change, and
    // offset records the shift. With ISTRUN 0, START -30 END 60 becomes 330 to 420 with offset
    // 360, and START 400 END 450 becomes 40 to 90 with offset -360. A start of exactly 360 stays
    // where it is, because the comparison is strict.
    if (g.start < base) {
      g.start += 360.0f;
      g.end += 360.0f;
      g.offset = 360.0f;
    } else if (g.start > base + 360.0f) {
      g.start -= 360.0f;
      g.end -= 360.0f;
      g.offset = -360.0f;
    }
  }
  // step 7
  if (g.step == 0.0f) g.step = 5.0f;
  // A range given backwards is turned round, so START 80 END 20 is stored as 20 to 80. This
  // follows the shift by whole turns, which tests the start as the user gave it.
  if (g.end < g.start) std::swap(g.start, g.end);
  // step 8
  if (t.NTOK == 1) {
    // The keyword stood alone on its line. No START was given, so AUTO has already been set above
    // and only the advice remains to be printed.
    const char* lines[] = {
        "Strategy option will be run in automatic mode.",
        " Speedup factor will be calculated automatically (use keyword SPEEDUP to set explicitly).",
        " Type GO to continue, or ABORT to stop strategy run."};
    for (const char* l : lines) u.msg(l);
    if (c.args.CALLMODE == 10)
      c.prog.display().VQZTXT(
          "Running strategy in default mode. Type GO to continue or ABORT to stop.", 2);
  }
  return KeyResult::next_line;
}

// True from an accepted STRATEGY line until KEY_ABORT or a rejected STRATEGY line clears the flag.
// The keyword table uses it as the condition of the ABOR entry.
bool strategy_pending(const KeywordCall& c) { return c.prog.run.STRATEGY; }

KeyResult KEY_ABORT(KeywordCall& c) {
  core::RunState& r = c.run();
  auto& s = strategy(c);
  r.STRATEGY = false;
  // Both guards matter: pop_back on an empty vector is undefined behaviour, and the count must not
  // fall below zero.
  if (!s.seg.empty()) s.seg.pop_back();
  if (s.NSTRATKEY > 0) --s.NSTRATKEY;
  c.units().msg(" STRATEGY run aborted.");
  if (c.args.CALLMODE == 10) {
    // With CALLMODE 10 a redisplay is requested and control goes back to the caller instead of on
    // to the next input line.
    r.DISPREQ = true;
    c.prog.display().VQZCIO(1, 0, 0, 0, 0);
    return KeyResult::return_to_caller;
  }
  return KeyResult::next_line;
}

// Each sub-keyword selects a destination field and then one shared read stores its number there.
// START and END are compulsory; the other fields keep their earlier values when not named, apart
// from the angle, which goes back to 0 for each line.
KeyResult KEY_TESTGEN(KeywordCall& c) {
  core::Units& u = c.units();
  auto& g = c.prog.block<geometry::TestgenRequest>();
  c.run().TESTGEN = true;
  g.angle = 0.0f;
  bool start_given = false, end_given = false;
  auto whole = [&u](float v) {
    if (std::fabs(v - static_cast<float>(nint(v))) > 0.01f) {
      u.msg(" *** WARNING ***");
      u.msg(core::strf(" Phi values and step must be integers, nearest integer%5d taken", nint(v)));
    }
    return v;
  };
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    float* dst = nullptr;
    if (w == "STAR")
      dst = &g.start, start_given = true;
    else if (w == "END ")
      dst = &g.end, end_given = true;
    else if (w == "STEP")
      dst = &g.step;
    else if (w == "ANGL")
      dst = &g.angle;
    else if (w == "MINO")
      dst = &g.MINOSC;
    else if (w == "MAXO")
      dst = &g.MAXOSC;
    else if (w == "OVER")
      dst = &g.overlap;
    // An unknown word is reported and skipped, so the rest of the line still counts. A known word
    // without its number is stricter and ends the line with input_error.
    if (dst == nullptr) {
      subkeyword_not_recognised(c, w);
      continue;
    }
    if (!it.number(v)) return KeyResult::input_error;
    *dst = (w == "STAR" || w == "END " || w == "STEP") ? whole(v) : v;
  }
  if (!(start_given && end_given)) {
    u.msg(" *** ERROR ***");
    u.msg(" START end END keywords must be given");
    u.msg(" Full list of possible keywords");
    u.msg(" TESTGEN START 0 END 90 STEP 5 OVERLAP 4 MINOSC 0.3 MAXOSC 4");
    u.msg(" This will test phi values from 0 to 90 in steps of 5 degrees. At each phi value");
    u.msg(" The oscillation angle giving less than 4% overlapped spots will be determined");
    u.msg(" providing this is between 0.3 and 4 degrees");
    return KeyResult::input_error;
  }
  return KeyResult::next_line;
}

// The keyword alone switches post-refinement on, together with the summing of partials flag
// SUMPART, and the sub-keywords then adjust it. Values are stored as they are read, so an
// input_error return leaves those from earlier in the line in place.
KeyResult KEY_POSTREF(KeywordCall& c) {
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& ps = c.prog.block<geometry::PostrefSettings>();
  auto& sumpart = c.prog.block<images::ImageState>().set.SUMPART;
  // step 1
  r.POSTREF = r.SAVED_POSTREF = true;
  sumpart = r.SAVED_SUMPART = true;
  // Cleared for each line because the check after the loop asks whether ADD or WIDTH was given on
  // this very line.
  ps.ADDGIVEN = ps.WIDTHGIVEN = false;
  // step 2
  ItemReader it(c);
  // Collects the cell parameters named after FIX or UNFIX. The list has no end mark, so the first
  // word that is not a cell name closes it and is handed back to the main loop. In FIX A B SDFAC
  // 1.5, flags 0 and 1 are set and SDFAC is then read as a sub-keyword of its own.
  auto cell_list = [&](std::array<bool, 6>& flags, const char* what) {
    ps.FIXGIVEN = true;
    bool any = false;
    while (it.next()) {
      const std::string w = it.word(4);
      // The names are padded with blanks to four characters because word(4) is compared whole; an
      // unpadded "A" would not match.
      static constexpr const char* kNames[] = {"A   ", "B   ", "C   ", "ALPH", "BETA", "GAMM"};
      if (w == "ALL ") {
        flags.fill(true);
        any = true;
        continue;
      }
      int k = -1;
      for (int i = 0; i < 6; ++i)
        if (w == kNames[i]) k = i;
      if (k >= 0) {
        flags[static_cast<size_t>(k)] = true;
        any = true;
        continue;
      }
      if (any) {
        it.back();  // the next sub-keyword
        return;
      }
      u.msg("");
      u.msg(std::string(" **** ERROR ****, cell parameters to be ") + what +
            " must be specified (a,b,c,alpha,beta,gamma)");
      return;  // the scan goes on after this word
    }
    if (!any) {
      // Reached when the line ends straight after FIX or UNFIX, with no parameter named.
      u.msg("");
      u.msg(std::string(" **** ERROR ****, cell parameters to be ") + what +
            " must be specified (a,b,c,alpha,beta,gamma)");
    }
  };
  // a switch: on, unless the next word is OFF (which it then takes)
  auto on_unless_off = [&it]() {
    // Looks one word ahead. USEBEAM at the end of the line gives true, USEBEAM OFF gives false and
    // uses up the OFF, and in USEBEAM PRINT the word PRINT is put back for the main loop.
    if (!it.has_next()) return true;
    it.next();
    if (it.word(3) == "OFF") return false;
    it.back();
    return true;
  };
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    int n = 0;
    if (it.word(3) == "OFF") {
      // The saved copy is changed along with the flag itself. SUMPART stays on, since OFF concerns
      // only the post-refinement.
      r.POSTREF = r.SAVED_POSTREF = false;
    } else if (w == "POST") {
      ps.POSTHOC = true;
    } else if (w == "SING") {
      r.NADD = 1;
      ps.ADDWIDTHSINGLE = true;
    } else if (w == "NREF") {
      if (!it.integer(n)) return KeyResult::input_error;
      c.prog.block<geometry::GenPar>().NREFPOST = n;
    } else if (w == "PRIN") {
      ps.PRINT = true;
    } else if (it.word(3) == "SEG") {
      if (!it.integer(n)) return KeyResult::input_error;
      // The first SEGMENT value is fixed for later lines: after SEGMENT 3, SEGMENT 4 is reported
      // and 3 is kept. An NSEG of 0 counts as not yet given.
      if (r.MULTISEG && r.NSEG != 0 && r.NSEG != n) {
        u.msg(" **** ERROR ****");
        u.msg(core::strf(
            " The number of segments has been given as %3d but on a previous POSTREF keyword", n));
        u.msg(core::strf(" it was given as%3d", r.NSEG));
        u.msg(" It has been reset to original value.");
      } else {
        r.NSEG = n;
      }
      r.MULTISEG = true;
      if (r.NSEG == 1) r.SEGONE = true;
    } else if (w == "FRMI") {
      if (!it.number(v)) return KeyResult::input_error;
      ps.FRACMIN = v;
    } else if (w == "FRMA") {
      if (!it.number(v)) return KeyResult::input_error;
      ps.FRACMAX = v;
    } else if (w == "ADD ") {
      if (!it.integer(n)) return KeyResult::input_error;
      // NIMAX is a compile-time limit on the number of images, so a larger request stops the run
      // and is not cut down.
      if (n > geometry::NIMAX) {
        u.msg(" **** FATAL ERROR ****");
        u.msg(core::strf(" You have asked for the post-refinement to be done over%3d", n));
        u.msg(core::strf(" images but this exceeds the maximum allowed (%3d", geometry::NIMAX));
        u.msg(" Either reduce WIDTH or change parameter NIMAX and recompile");
        core::STOPRUN(c.prog);
      }
      r.NADD = n;
      ps.ADDGIVEN = ps.ADDWIDTHSINGLE = true;
    } else if (w == "WIDT") {
      if (!it.number(v)) return KeyResult::input_error;
      ps.WIDTH = v;
      ps.WIDTHGIVEN = ps.ADDWIDTHSINGLE = true;
    } else if (w == "FIXE") {
      ps.FIXED = true;
    } else if (w == "SHIF") {
      if (!it.number(v)) return KeyResult::input_error;
      ps.SHIFTFAC = v;
    } else if (w == "REPE") {
      if (!it.integer(n)) return KeyResult::input_error;
      ps.REPEAT = n;
    } else if (w == "SDFA") {
      if (!it.number(v)) return KeyResult::input_error;
      ps.SDFAC = v;
    } else if (w == "RESO") {
      if (!it.number(v)) return KeyResult::input_error;
      // The second limit is optional and keeps its earlier value when only one number follows.
      ps.RESOLUTION[0] = v;
      if (it.next_is_number()) {
        it.next();
        ps.RESOLUTION[1] = c.tok().VALUE[it.pos()];
      }
    } else if (w == "MAXR") {
      if (!it.number(v)) return KeyResult::input_error;
      ps.MAXRESFAC = v;
    } else if (w == "MAXS") {
      if (!it.number(v)) return KeyResult::input_error;
      ps.MAXSHIFT = v;
    } else if (w == "BEAM") {
      if (!it.integer(n)) return KeyResult::input_error;
      ps.BEAMREF = n;
    } else if (w == "USEB") {
      ps.USEBEAM = on_unless_off();
    } else if (w == "FINE") {
      ps.FINECELL = on_unless_off();
    } else if (w == "UNFI") {
      cell_list(ps.UNFIX, "unfixed");
    } else if (w == "FIX ") {
      cell_list(ps.FIX, "fixed");
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  // step 6
  if (r.MULTISEG && (ps.ADDGIVEN || ps.WIDTHGIVEN)) {
    u.msg(" ***** ERROR *****");
    u.msg(" ***** ERROR *****");
    u.msg(" Do not give WIDTH or ADD subkeywords with the SEGMENT subkeyword.");
  }
  return KeyResult::next_line;
}

// ---- the further-segment input ----

namespace {

// One is taken off the count because the first segment or run has already been read by the time
// this is printed: with NSEG 3 the user is asked for 2 more.
void further_request(KeywordCall& c) {
  core::Units& u = c.units();
  const core::RunState& r = c.run();
  if (r.MULTISEG) {
    u.term_line(core::strf(
        " Please supply PROCESS, RUN (IDENT  if desired) keywords for the remaining%3d segments",
        r.NSEG - 1));
    u.term_line(" to be used in the post-refinement");
  } else {
    const std::string text =
        core::strf(" Please supply remaining keywords for the remaining%3d parts", r.NSTRUN - 1);
    u.term_line(text);
    if (c.args.CALLMODE == 10) c.prog.display().VQZTXT(text, 2);
  }
}

// The phi-source error of the run start, and the stop.
[[noreturn]] void no_phi_values(core::Units& u) {
  u.msg(" *** ERROR ***");
  u.msg(" With this scanner it is not possible to read phi values from the image header.");
  u.msg(" You must therefore give both START and ANGLE subkeywords on the PROCESS keyword.");
  u.msg(" eg PROCESS 1 TO 20 START 4 ANGLE 1.0");
  plain_stop(u);
}

// One more PROCESS part.
void further_process(KeywordCall& c, int line_number) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& pl = c.prog.block<ProcessList>();
  auto& keys = c.prog.block<images::ImageState>().keys;
  bool start_given = false, angle_given = false;
  // NSER counts all PROCESS lines, while NPROCRUN counts those since the last RUN and is set to
  // zero again by read_further_input.
  ++r.NSER;
  ++r.NPROCRUN;
  // The word between the two image numbers is optional. In PROCESS 1 20 the last image is token 3
  // and the options start at token 4; in PROCESS 1 TO 20 token 3 is a word, so both move up by
  // one.
  int from = 4, lt = 3;
  if (!t.is_number(3)) {
    from = 5;
    lt = 4;
  }
  if (!core::KEYNUM(u, 1, 2, t) || !core::KEYNUM(u, 1, lt, t)) plain_stop(u);
  const int first = nint(t.VALUE[2]), last = nint(t.VALUE[lt]);
  // The reader is placed one token before the first option, so that the first next() lands on it.
  ItemReader it(c, from - 1);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    if (w == "STAR") {
      if (!it.number(v)) plain_stop(u);
      keys.PHISTART = v;
      start_given = true;
    } else if (it.word(3) == "OSC" || it.word(3) == "ANG") {
      if (!it.number(v)) plain_stop(u);
      keys.OSCANGLE = v;
      angle_given = true;
    } else if (it.word(3) == "ADD" || w == "BLOC") {
      // The number after ADD or BLOCK is checked and passed over but not stored, which keeps it
      // from being taken for the next sub-keyword.
      if (!it.number(v)) plain_stop(u);
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  // Start and angle may be left out only if the phi values can come from the image header. One of
  // the two alone is not enough.
  if (!(start_given && angle_given) && !r.HDRPHI) no_phi_values(u);
  // Must come before the assignments below, because NSER was raised above and is used there as the
  // array index.
  if (r.NSER > MAXPROC) {
    u.msg(core::strf(" Only %d PROCESS cards allowed", MAXPROC));
    core::STOPRUN(c.prog);
  }
  pl.IMGFIRST[static_cast<size_t>(r.NSER)] = first;
  pl.IMGLAST[static_cast<size_t>(r.NSER)] = last;
  pl.PACKFIRST[static_cast<size_t>(r.NSER)] = 0;
  // Adds the span of the part, not its image count: images 1 to 20 add 19.
  r.NADD += last - first;
  if (u.debug(core::DEBUG_CONTROL))
    u.msg(core::strf(
        " On line%3d, found SERIAL keyword number%3d, NRUN currently%3d NADD is%3d NRLINE is%3d",
        line_number, r.NSER, r.NRUN, r.NADD, r.NRLINE));
  // OSCANGLE may also be a value kept from an earlier PROCESS line if this one gave no ANGLE, so
  // the test stands outside the option loop.
  if (keys.OSCANGLE < 0.0) {
    const float omega = c.prog.block<images::ScannerSettings>().OMEGA;
    msg_and_brief(u, " *** ERROR ***");
    msg_and_brief(u, " The oscillation angle per image must be positive");
    msg_and_brief(u, " If the phi axis is rotating in the opposite sense");
    msg_and_brief(u, " this should be corrected by redefining the OMEGA angle");
    msg_and_brief(
        u, core::strf(" (Currently %6.1f) to 180 +  current value using SCANNER OMEGA", omega));
    msg_and_brief(u, " keywords, then use positive phi increment.");
    plain_stop(u);
  }
}

// One more STRATEGY line; false when it is bad (it is then dropped).
bool further_strategy(KeywordCall& c) {
  // A first check of a STRATEGY line for a later run. Only ANOM and SPEEDUP take effect here; the
  // line itself is stored by read_further_input for the replay.
  core::Units& u = c.units();
  auto& s = strategy(c);
  const core::Tokens& t = c.tok();
  ++s.NSTRATKEY;
  bool bad = false;
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    if (w == "STAR" || w == "END " || w == "STEP" || w == "RUNS" || w == "PART" || w == "ROTA" ||
        w == "SEGM" || w == "SIZE") {
      // The number is only checked for being there. No segment is added to the request at this
      // point.
      if (!it.number(v)) bad = true;
    } else if (w == "ANOM") {
      s.ANOM = true;
    } else if (w == "AUTO") {
    } else if (w == "SPEE" && it.next_is_number()) {
      it.next();
      const float f = t.VALUE[it.pos()];
      s.SPEEDUPSET = true;
      s.VOLFAC = f;
      if (f == s.SPEEDUPOLD) continue;
      // A remembered factor of 1 counts as not yet chosen, so this line may set it. From 1,
      // SPEEDUP 10 is accepted and remembered; a later SPEEDUP 5 then differs from 10 and is
      // turned back to 10.
      if (s.SPEEDUPOLD == 1.0f) {
        u.msg("");
        u.msg("");
        u.msg(core::strf(" *** Speedup factor of %7.1f taken from this line.", f));
        s.SPEEDUPOLD = f;
        if (c.args.CALLMODE == 10)
          c.prog.display().VQZTXT(core::strf("Speedup factor of %7.1f taken from this line.", f),
                                  1);
      } else {
        different_speedup(u, s.SPEEDUPOLD);
        s.VOLFAC = s.SPEEDUPOLD;
        if (c.args.CALLMODE == 10) {
          c.prog.display().VQZTXT("** ERROR ** You cannot specify different", 1);
          c.prog.display().VQZTXT("SPEEDUP factors for different runs.", 1);
          c.prog.display().VQZTXT("The original value of has been restored", 3);
        }
      }
    } else {
      subkeyword_not_recognised(c, w);
      bad = true;
    }
  }
  if (bad) {
    u.msg(" *** Because of input error, this line has been ignored, please give it again ***");
    if (c.args.CALLMODE == 10) c.prog.display().VQZTXT("Error in input, please repeat.", 2);
    // Takes back only the key count. The caller removes the stored line when it sees false.
    --s.NSTRATKEY;
  }
  return !bad;
}

}  // namespace

// Reads lines until the requested number of RUN lines is reached, then rewinds the counters and
// starts the set-up. PROCESS, STRATEGY and RUN lines are checked on the way; a line with another
// keyword is only stored, to be acted on in the replay.
KeyResult read_further_input(KeywordCall& c) {
  core::Units& u = c.units();
  core::RunState& r = c.run();
  core::Frame& f = c.frame();
  auto& s = strategy(c);
  const bool several_runs = !r.MULTISEG;
  // No request is printed while a command file is being read, since the next lines come from the
  // file and not from the user.
  if (u.ONLINE && !f.COMREAD) further_request(c);
  for (;;) {
    // steps 1 and 2
    if (u.ONLINE) u.term_text(" RAVELT => ");
    if (u.log != nullptr) *u.log << " RAVELT => ";
    if (u.BRIEFOUT && u.brief != nullptr) *u.brief << " RAVELT => ";
    std::string line;
    bool got = false;
    if (c.args.CALLMODE == 10) {
      c.prog.display().VQZTXT("RAVELT => ", 0);
      got = c.prog.display().VQZRDS(line, core::RECLEN);
    } else if (u.in != nullptr && std::getline(*u.in, line)) {
      got = true;
    }
    if (!got) {
      // end of input before all segments or runs were read
      u.msg("");
      u.msg("");
      if (!several_runs) {
        u.msg(core::strf(" Post-refinement using%3d segments was requested, but end-of-file was",
                         r.NSEG));
        u.msg(
            core::strf(" encountered after reading%3d PROCESS/SERIAL keywords and%3d RUN keywords.",
                       r.NSER, r.NRUN));
        u.msg(" See User Guide for example input.");
      } else {
        u.msg(core::strf(
            " The STRATEGY option with%2d different runs was requested but end-of-file", r.NSTRUN));
        u.msg(core::strf(" was encountered after reading%3d STRATEGY keywords and%3d RUN keywords",
                         s.NSTRATKEY, r.NRUN));
        u.msg(" See Help file for example input");
        if (c.args.CALLMODE == 10) c.prog.display().VQZTXT("ERROR...see terminal window", 1);
      }
      // The end of a command file need not end the session: input goes back to the user, who is
      // asked for what remains. At the end of other input the run stops.
      if (u.ONLINE && f.COMREAD) {
        end_command_file(c.prog);
        further_request(c);
        continue;
      }
      plain_stop(u);
    }
    // getline leaves the carriage return of a CRLF line in place, and it would otherwise be stored
    // and reach the tokeniser.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > static_cast<size_t>(core::RECLEN))
      line.resize(static_cast<size_t>(core::RECLEN));
    // step 3
    if (u.log != nullptr) *u.log << line << "\n";
    if (u.ONLINE) u.term_line(line);
    // step 5 (tokenised first: a blank line is neither stored nor counted)
    f.tok.LINE = line;
    core::LINETOK(f.tok.LINE, f.tok, core::RECLEN);
    if (f.tok.NTOK <= 0) continue;
    // step 4
    if (f.NTLINE > core::MAXSTORED) {
      u.msg("");
      u.msg("");
      u.msg(" **** ERROR ***");
      u.msg(" More than 200 lines of input to RAVELT before eof");
      if (c.args.CALLMODE == 10) c.prog.display().VQZTXT("Fatal error, see terminal window", 1);
      plain_stop(u);
    }
    // Puts the line at index NTLINE - 1 and drops whatever was stored from there on. With NTLINE 8
    // the list is set to 7 entries and the new line becomes the eighth.
    f.stored.resize(static_cast<size_t>(f.NTLINE - 1));
    f.stored.push_back(line);
    const int line_number = f.NTLINE;
    ++f.NTLINE;
    const std::string key = f.tok.key(1, 4);
    if (key == "RUN " || key == "GO  ") {
      // step 6
      ++r.NRUN;
      if (r.NPROCRUN > 1)
        core::fatal_error(
            c.prog,
            {"In a multi-segment post-refinement run, you must only give a single \"PROCESS\"",
             "keyword for each RUN keyword.",
             core::strf("For this RUN there are%2d PROCESS keywords.", r.NPROCRUN)});
      // Both counts include the first segment, so at each RUN there must have been at least as
      // many PROCESS lines as RUN lines.
      if (r.MULTISEG && r.NSER < r.NRUN) {
        u.msg("");
        u.msg(
            " In a multi-segment postrefinement run a \"RUN\" keyword has been given without "
            "giving");
        u.msg(" the PROCESS keyord");
        plain_stop(u);
      }
      r.NPROCRUN = 0;
    } else if (key == "PROC") {
      further_process(c, line_number);  // step 7
    } else if (key == "STRA") {
      if (!further_strategy(c)) {  // step 8
        // Undoes the store above, so the replay does not meet the rejected line and the next one
        // takes its number.
        --f.NTLINE;
        f.stored.pop_back();
        continue;
      }
    }
    // step 9: the completion test
    if ((r.MULTISEG && r.NRUN < r.NSEG) || (r.STRATEGY && r.NSTRUN > 1 && r.NRUN < r.NSTRUN))
      continue;
    // The loop above has raised the counts to their totals. They return to the first run, and the
    // replay position to NRLINE, before the set-up begins.
    r.NSER = 1;
    r.NRUN = 1;
    f.REPLAYPOS = r.NRLINE;
    r.SEGONE = false;
    return set_up_run(c);
  }
}

void strategy_defaults(core::Program& p, bool /*rptfirst*/) {
  // Installing the function as a hook lets the code that handles RUN call it through RunHooks.
  p.block<RunHooks>().read_further_input = &read_further_input;
  p.block<geometry::StrategyRequest>().NSTRATKEY = 0;
}

}  // namespace rav::control
