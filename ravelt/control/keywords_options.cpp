// The smaller option keywords.
#include "keywords_options.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::control {

namespace {

// Degrees to radians, pi/180 in single precision.
constexpr float kDtor = 0.017453292519943295f;
constexpr int MAXBADHKL = 50;  // reflections of the BAD HKL list

KeywordInput& kin(KeywordCall& c) { return c.prog.block<KeywordInput>(); }
geometry::IntegrationSettings& settings(KeywordCall& c) {
  return c.prog.block<geometry::IntegrationSettings>();
}

// The common error path of the film keywords: the log; online also the
// terminal and the next line, in batch the stop.
KeyResult log_error(KeywordCall& c, std::initializer_list<std::string> lines) {
  core::Units& u = c.units();
  for (const std::string& l : lines) u.log_line(l);
  if (!u.ONLINE) plain_stop(u);
  for (const std::string& l : lines) u.term_line(l);
  return KeyResult::next_line;
}

}  // namespace

// ---- AVPR, PLOT, CASSETTE, NOME, ALLO, MOD, BAD, GRAPHICS

KeyResult KEY_AVPR(KeywordCall& c) {
  msg_and_brief(c.units(), " **** WARNING ****");
  msg_and_brief(c.units(), " This keyword is now redundant, it has been ignored");
  return KeyResult::next_line;
}

// Fills two views of one choice: PLOTSEL flags slots of the image list, counted from 1, and
// PLOTLIST holds the image numbers for the message. No argument selects all slots, one number a
// single image, two numbers a stretch of the list.
KeyResult KEY_PLOT(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& pl = c.prog.block<ProcessList>();
  const int npack = c.run().NPACK;
  if (!u.ONLINE) {
    u.log_line("");
    u.log_line("");
    u.log_line(" *** Cannot call X-windows display from batch job");
    return KeyResult::next_line;
  }
  if (t.NTOK < 2) {
    for (int i = 1; i <= core::MAXPAX; ++i) pl.PLOTSEL[static_cast<size_t>(i)] = 1;
    pl.NPLOT = npack;
  } else if (t.is_number(2) && !t.is_number(3)) {
    const int n = nint(t.VALUE[2]);
    // Selection goes by image number, not by slot: with images 11, 12 and 13 listed, "PLOT 12"
    // flags slot 2 and clears the others.
    for (int i = 1; i <= core::MAXPAX; ++i)
      pl.PLOTSEL[static_cast<size_t>(i)] = pl.IMAGENUM[static_cast<size_t>(i)] == n ? 1 : 0;
    pl.NPLOT = 1;
    pl.PLOTLIST = {n};
    for (int i = 3; i <= t.NTOK; ++i) subkeyword_not_recognised(c, t.text(i));
  } else if (t.is_number(2) && t.is_number(3)) {
    const int first = nint(t.VALUE[2]), last = nint(t.VALUE[3]);
    pl.PLOTLIST.clear();
    // The range follows the order of the list, from the slot holding the first number to the slot
    // holding the last. With images 5, 9 and 7 listed, "PLOT 5 7" takes in 9 as well. If the first
    // number is not listed, the second loop does not run and PLOTLIST stays empty.
    int i = 1;
    while (i <= core::MAXPAX && pl.IMAGENUM[static_cast<size_t>(i)] != first) ++i;
    for (; i <= core::MAXPAX; ++i) {
      const int img = pl.IMAGENUM[static_cast<size_t>(i)];
      pl.PLOTSEL[static_cast<size_t>(i)] = 1;
      if (static_cast<int>(pl.PLOTLIST.size()) < core::MAXPAX) pl.PLOTLIST.push_back(img);
      if (img == last) break;
    }
    pl.NPLOT = static_cast<int>(pl.PLOTLIST.size());
  } else {
    for (int i = 2; i <= t.NTOK; ++i) subkeyword_not_recognised(c, t.text(i));
  }
  if (pl.NPLOT == npack) {
    u.msg(" Use interactive graphics display for all images");
  } else {
    u.msg(" Use interactive graphics display for following images");
    std::string line;
    for (size_t k = 0; k < pl.PLOTLIST.size(); ++k) {
      line += core::strf("%4d", pl.PLOTLIST[k]);
      // Twenty numbers go on a line; 45 images give lines of 20, 20 and 5, the last one written
      // after the loop.
      if (k % 20 == 19) {
        u.msg(line);
        line.clear();
      }
    }
    if (!line.empty()) u.msg(line);
  }
  return KeyResult::next_line;
}

// The message takes the keyword from token 1, so the handler can serve several keywords.
KeyResult KEY_NOT_FOR_IMAGE_PLATES(KeywordCall& c) {
  c.units().msg("");
  c.units().msg(" **** ERROR ***** " + c.tok().key(1, 4) +
                " not appropriate for image plates, ignored");
  return KeyResult::next_line;
}

KeyResult KEY_NOME(KeywordCall& c) {
  kin(c).NOMEAS = true;
  return KeyResult::next_line;
}

KeyResult KEY_ALLO(KeywordCall& c) {
  kin(c).ALLOUT = true;
  return KeyResult::next_line;
}

// OLDB is accepted without any effect, so input that still has it runs without a message.
KeyResult KEY_MOD(KeywordCall& c) {
  ItemReader it(c);
  while (it.next()) {
    if (it.word(4) == "OLDB") continue;
    c.units().msg("");
    c.units().msg(" ***** Modification not recognised *****");
  }
  return KeyResult::next_line;
}

// Two ways of choosing reflections share BADSEL: limits on position in the list or on pixel
// coordinates set it, HKL clears it. The last of them on the line decides which report is written.
// IMIN, IMAX and RESO leave the choice as it is.
KeyResult KEY_BAD(KeywordCall& c) {
  core::Units& u = c.units();
  auto& s = settings(c);
  s.BADDUMP = true;
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    int n = 0;
    if (it.word(3) == "ALL") {
      s.BADSEL = true;
    } else if (w == "STAR" || w == "TOTA" || w == "IXMI" || w == "IXMA" || w == "IYMI" ||
               w == "IYMA") {
      if (!it.integer(n)) return KeyResult::input_error;
      // One reference picks the target for all six names, so the number is read and checked in a
      // single place.
      int& dst = w == "STAR"   ? s.BADSTART
                 : w == "TOTA" ? s.BADTOTAL
                 : w == "IXMI" ? s.BADIXMIN
                 : w == "IXMA" ? s.BADIXMAX
                 : w == "IYMI" ? s.BADIYMIN
                               : s.BADIYMAX;
      dst = n;
      s.BADSEL = true;
    } else if (w == "RESO") {
      float a = 0, b = 0;
      if (!it.number(a) || !it.number(b)) return KeyResult::input_error;
      // Kept in ascending order whichever way it is typed: "RESO 10 3" and "RESO 3 10" both store
      // 3 and 10.
      s.BADRESO = {std::min(a, b), std::max(a, b)};
    } else if (w == "IMIN" || w == "IMAX") {
      if (!it.integer(n)) return KeyResult::input_error;
      (w == "IMIN" ? s.BADIMIN : s.BADIMAX) = n;
    } else if (w == "HKL ") {
      if (static_cast<int>(s.BADHKL.size()) < MAXBADHKL) {
        int h = 0, k = 0, l = 0;
        if (!it.integer(h) || !it.integer(k) || !it.integer(l)) return KeyResult::input_error;
        s.BADHKL.push_back({h, k, l});
      }
      s.BADSEL = false;
      // The total now counts the listed reflections, replacing a TOTA value given earlier on the
      // line.
      s.BADTOTAL = static_cast<int>(s.BADHKL.size());
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  // A bare BAD only switches the dump on; the report is written when there are sub-keywords.
  if (c.tok().NTOK < 2) return KeyResult::next_line;
  if (s.BADSEL) {
    u.msg(
        core::strf(" Dumping up to%5d reflections starting at number%5d in list sorted on scanner",
                   s.BADTOTAL, s.BADSTART));
    u.msg(core::strf(" X coordinate and having pixel coordinates between%5d and%5d in X",
                     s.BADIXMIN, s.BADIXMAX));
    u.msg(core::strf(" and%5d and%5d in Y", s.BADIYMIN, s.BADIYMAX));
  } else {
    u.msg(" Extensive debug data will be printed for the following reflections:");
    for (const auto& h : s.BADHKL) u.msg(core::strf(" %5d%5d%5d", h[0], h[1], h[2]));
  }
  return KeyResult::next_line;
}

// Names are matched by their first letters: SIG, SG, TEK or TX, and anything that begins with X. A
// missing argument leaves the word empty, which matches none of them and gives the message for
// unknown graphics, with GRAPHDEV unchanged.
KeyResult KEY_GRAPHICS(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = kin(c);
  auto both = [&u](const std::string& text) {
    if (u.ONLINE) u.term_line(text);
    u.log_line(text);
  };
  const std::string w = t.NTOK >= 2 ? t.upper(2) : std::string();
  if (w.compare(0, 3, "SIG") == 0) {
    in.GRAPHDEV = 1;
    both(" Graphics device is SIGMA ");
  } else if (w.compare(0, 2, "SG") == 0) {
    in.GRAPHDEV = 6;
  } else if (w.compare(0, 3, "TEK") == 0 || w.compare(0, 2, "TX") == 0) {
    in.GRAPHDEV = 2;
    // The number of screen lines is read only when it is the third and last token; otherwise
    // NSCREENLINES keeps its value.
    if (t.NTOK == 3) {
      if (!core::KEYNUM(u, 1, 3, t)) return KeyResult::input_error;
      in.NSCREENLINES = nint(t.VALUE[3]);
    }
    both(" Graphics device is TEKTRONIX ");
    if (t.NTOK == 3 && u.ONLINE)
      u.term_line(core::strf(" Number of lines on screen is%4d", in.NSCREENLINES));
  } else if (!w.empty() && w[0] == 'X') {
    in.GRAPHDEV = 7;
  } else {
    both(" *** UNKNOWN GRAPHICS, Must be SIG or TX (TEK)");
  }
  return KeyResult::next_line;
}

// ---- DUMP, SDFA, PRINT, FOIL, SHIFT, READ, PRECESSION, NOFIDUCIALS, AUTOMATCH

KeyResult KEY_DUMP(KeywordCall& c) {
  core::Units& u = c.units();
  auto& d = settings(c).dump;
  if (c.tok().NTOK < 2) {
    for (int i = 1; i <= 5; ++i) d.DUMPFLAGS[static_cast<size_t>(i)] = true;
  }
  ItemReader it(c);
  while (it.next()) {
    // Five letters are read here, where most handlers read four, because SPOTL and SPOT differ
    // only in the fifth.
    const std::string w = it.word(5);
    // Compares as many letters as the name has, so blanks or further letters after a short name
    // such as "ODS" do not matter.
    auto is = [&w](const char* name) { return w.compare(0, std::strlen(name), name) == 0; };
    int n = 0;
    float v = 0;
    if (is("REFL")) {
      d.DUMPFLAGS[1] = true;
      // The interval is optional: "REFL 10" sets DUMPEVERY to 10, a plain "REFL" keeps the current
      // value.
      if (it.next_is_number()) {
        it.next();
        d.DUMPEVERY = nint(c.tok().VALUE[it.pos()]);
      }
    } else if (is("SPOTL")) {
      d.DUMPFLAGS[8] = true;
      u.msg(" A spotlist will be written");
    } else if (is("SPOT")) {
      d.DUMPPIXELS = true;
      u.msg(
          " Pixel values of all spots will be dumped for those subroutines which have DEBUG turned "
          "on.");
    } else if (is("PROF")) {
      d.DUMPFLAGS[2] = true;
    } else if (is("ODS")) {
      d.DUMPFLAGS[3] = true;
    } else if (is("IMIN") || is("TOTA")) {
      if (!it.integer(n)) return KeyResult::input_error;
      (is("IMIN") ? d.DUMPIMIN : d.DUMPMAX) = n;
    } else if (is("BGR")) {
      if (!it.number(v)) return KeyResult::input_error;
      d.DUMPFLAGS[4] = true;
      d.DUMPBGR = v;
    } else if (is("OVER")) {
      d.DUMPFLAGS[5] = true;
    } else if (is("EDGE")) {
      d.DUMPFLAGS[6] = true;
    } else if (is("FULL")) {
      d.DUMPFLAGS[9] = true;
    } else if (is("PKRE")) {
      if (!it.integer(n)) return KeyResult::input_error;
      d.DUMPFLAGS[10] = true;
      d.DUMPPKRATIO = n;
    } else {
      subkeyword_not_recognised(c, it.word(4));
    }
  }
  // Copied on every DUMP line, so SPOTLIST in GenPar follows flag 8 even when the line does not
  // mention it.
  c.prog.block<geometry::GenPar>().SPOTLIST = d.DUMPFLAGS[8];
  static constexpr const char* kTexts[] = {
      "Each reflection", "every profile", "the pixel values of every spot",
      "Reflections with many rejected background points", "Profile fitted overloads"};
  u.msg(" Additional DEBUG output (voluminous) will be given for:");
  // Flags count from 1 and the texts from 0, hence the i - 1 in the lookup.
  for (int i = 1; i <= 5; ++i) {
    if (!d.DUMPFLAGS[static_cast<size_t>(i)]) continue;
    u.msg(std::string(" ") + kTexts[i - 1]);
    if (i == 1) {
      u.msg(core::strf(" Every%4dth reflection will be dumped , up to a maximum of %5d reflections",
                       d.DUMPEVERY, d.DUMPMAX));
      u.msg(core::strf(
          "  Reflection profiles will be dumped only if the intensity is greater than%5d",
          d.DUMPIMIN));
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_SDFA(KeywordCall& c) {
  c.units().msg(" ***** This option is OBSOLETE ****");
  c.units().msg(
      " These parameters have been replaced by the SCANNER INSTRUMENT FACTOR which is calculated "
      "by the program");
  return KeyResult::next_line;
}

// A bare PRINT turns on flags 1 to 10, while named options reach only 1 to 4. Flags are only
// raised here; options_defaults clears them.
KeyResult KEY_PRINT(KeywordCall& c) {
  auto& in = kin(c);
  in.OTHEROPTIONS = true;
  in.EXTRAPRINT = true;
  if (c.tok().NTOK < 2) {
    for (int i = 1; i <= 10; ++i) in.PRINTFLAGS[static_cast<size_t>(i)] = true;
    return KeyResult::next_line;
  }
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    // Zero stands for an unknown word, which works because entry 0 of PRINTFLAGS is not used by
    // these options.
    const int flag = w == "FIDU" ? 1 : w == "REFI" ? 2 : w == "PROF" ? 3 : w == "STAT" ? 4 : 0;
    if (flag > 0) {
      in.PRINTFLAGS[static_cast<size_t>(flag)] = true;
    } else {
      c.units().msg(" *** PRINT OPTION " + w + " Not recognised");
      if (display_keyword_mode(c)) c.frame().DISPERR = true;
    }
  }
  return KeyResult::next_line;
}

// Goes through log_error, so a batch job stops here, unlike in KEY_NOT_FOR_IMAGE_PLATES, which
// only writes its message.
KeyResult KEY_FOIL(KeywordCall& c) {
  return log_error(c, {"", " **** ERROR ***** " + c.tok().key(1, 4) +
                               " not appropriate for image plates, ignored"});
}

KeyResult KEY_SHIFT(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  auto& r = settings(c).raster;
  if (!core::KEYNUM(c.units(), 1, 2, t)) return KeyResult::input_error;
  // With one number only the X shift changes and Y keeps its value; the message reports both as
  // they now stand.
  if (t.NTOK == 2) {
    r.BOXSHIFTX = nint(t.VALUE[2]);
  } else if (t.NTOK == 3) {
    if (!core::KEYNUM(c.units(), 1, 3, t)) return KeyResult::input_error;
    r.BOXSHIFTX = nint(t.VALUE[2]);
    r.BOXSHIFTY = nint(t.VALUE[3]);
  }
  c.units().msg(core::strf(
      " The measurement box will be displaced by%2d PIXELS along scanner X and%2d pixels "
      "along scanner Y",
      r.BOXSHIFTX, r.BOXSHIFTY));
  c.units().msg(" from the calculated (CENTRE OF GRAVITY) position");
  return KeyResult::next_line;
}

KeyResult KEY_READ(KeywordCall& c) {
  c.units().msg(" *** This option not currently implemented ***");
  return KeyResult::next_line;
}

// Film mode, the rotation angle and its cosine and sine are set together, because the angle lives
// in FilmCon and the other two in KeywordInput. An angle of 0 goes with cosine 1 and sine 0, the
// same as "V" in KEY_NOFIDUCIALS.
KeyResult KEY_PRECESSION(KeywordCall& c) {
  auto& in = kin(c);
  c.units().msg(" Processing a PRECESSION PHOTOGRAPH");
  c.units().msg(" This will be treated as a film with NO FIDUCIALS");
  c.prog.block<geometry::GenPar>().PRECMODE = true;
  // a scanned film: its positions follow the film model that FIDREF refines
  c.prog.block<geometry::FilmCon>().FILMMODE = true;
  in.NOFIDUCIALS = true;
  c.prog.block<geometry::FilmCon>().OMEGAF = 0.0f;
  in.COSROT = 1.0f;
  in.SINROT = 0.0f;
  return KeyResult::next_line;
}

KeyResult KEY_NOFIDUCIALS(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  // Only the first letter counts, so "HORIZONTAL" and "h" are equal. A number or a missing
  // argument becomes a blank and falls into the error below, before anything is stored.
  const char first = t.NTOK >= 2 && t.ITYP[2] != core::TOK_NUMBER ? t.upper(2)[0] : ' ';
  if (first != 'H' && first != 'V')
    return log_error(c, {" *** MUST Specify orientation of rotation axis on scanner as \"H\" "
                         "(HORIZONTAL) or \"V\" (VERTICAL)"});
  auto& in = kin(c);
  // "H" gives 90 degrees, about 1.5708 radians, so COSROT comes out as nearly 0 and SINROT as 1;
  // "V" gives 0 radians, with 1 and 0.
  const float omegaf = (first == 'H' ? 90.0f : 0.0f) * kDtor;
  c.prog.block<geometry::FilmCon>().OMEGAF = omegaf;
  in.COSROT = std::cos(omegaf);
  in.SINROT = std::sin(omegaf);
  c.units().msg(" FIDUCIALS will not be used when processing the film");
  in.NOFIDUCIALS = true;
  return KeyResult::next_line;
}

// The keyword itself turns AUTO on, and a later OFF on the line turns it off again. Values are
// stored as they are read, so when a number is bad or a word is unknown, what stood before it on
// the line stays in force.
KeyResult KEY_AUTOMATCH(KeywordCall& c) {
  auto& r = c.prog.block<geometry::RefinementSettings>();
  r.AUTO = true;
  kin(c).OTHEROPTIONS = true;
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    int n = 0;
    // The two helpers write to the target only after a successful read, so a missing or bad number
    // leaves the old setting.
    auto real = [&](float& dst) {
      if (!it.number(v)) return false;
      dst = v;
      return true;
    };
    auto whole = [&](int& dst) {
      if (!it.integer(n)) return false;
      dst = n;
      return true;
    };
    bool ok = true;
    if (w == "RESO") {
      ok = real(r.RESOL);
      // The second limit is optional: "RESO 3.0" changes RESOL alone, "RESO 3.0 8.0" also RESOL2.
      if (ok && it.next_is_number()) {
        it.next();
        r.RESOL2 = c.tok().VALUE[it.pos()];
      }
    } else if (w == "RCON") {
      ok = real(r.RCONV);
    } else if (w == "OVER") {
      ok = real(r.OVERLAPMIN);
    } else if (w == "NSTE") {
      ok = whole(r.NSTEP);
      // Larger values are cut without a message: "NSTE 25" stores 10.
      r.NSTEP = std::min(r.NSTEP, 10);
    } else if (w == "NCYC") {
      ok = whole(r.NCYC);
    } else if (w == "ANGL") {
      ok = real(r.ANGLE);
    } else if (w == "NOCE") {
      r.NOCENT = true;
    } else if (w == "NPAS") {
      ok = whole(r.NPASS);
    } else if (w == "DAMP") {
      ok = real(r.DAMP);
    } else if (w == "RESI") {
      ok = real(r.AUTORESID);
      r.AUTORESIDSET = true;
    } else if (w == "ELIM") {
      ok = real(r.ELIMIT);
      // The stored value is a hundred times the typed one: "ELIM 0.5" gives 50.
      r.ELIMIT *= 100.0f;
    } else if (w == "CCOM") {
      ok = real(r.CCOMEGA);
    } else if (w == "NOME") {
      r.AUTONOMEAS = true;
    } else if (w == "MOSA") {
      // Both the number and OFF are optional: "MOSA 0.5 OFF" stores DIVMAXREF 0.5 but leaves
      // DIVREFINE false.
      r.DIVREFINE = true;
      if (it.next_is_number()) {
        it.next();
        r.DIVMAXREF = c.tok().VALUE[it.pos()];
      }
      // Looks at the next word without taking it, so any other sub-keyword is left for the main
      // loop. An OFF directly after MOSA, or after its number, therefore belongs to MOSA and does
      // not switch AUTO off.
      if (it.has_next() && c.tok().key(it.pos() + 1, 3) == "OFF") {
        it.next();
        r.DIVREFINE = false;
      }
    } else if (w == "BEAM") {
      ok = whole(r.DIVMODEL);
    } else if (w == "NORE") {
      r.AUTONOREFINE = true;
    } else if (it.word(3) == "OFF") {
      r.AUTO = false;
    } else {
      subkeyword_not_recognised(c, w);
      return KeyResult::next_line;  // the rest of the line is dropped
    }
    if (!ok) return KeyResult::input_error;
  }
  return KeyResult::next_line;
}

// ---- BRIEF ... NOLP

KeyResult KEY_BRIEF(KeywordCall& c) {
  core::Units& u = c.units();
  const char* v = std::getenv("MINIOUT");
  // A variable that is set but empty counts as not set, so the file is then called MINIOUT in the
  // current directory.
  const std::string name = v != nullptr && *v != '\0' ? v : "MINIOUT";
  if (!u.open_brief_file(name)) {
    u.msg(" **** ERROR ****");
    u.msg(" Cannot open the brief output file (MINIOUT): " + name);
    return KeyResult::input_error;
  }
  // Switched on only after the file has been opened; a failed open returns earlier and leaves
  // BRIEFOUT and BRIEFUNIT alone.
  u.BRIEFOUT = true;
  u.BRIEFUNIT = 20;
  u.brief_line("PROGRAM RAVELT");
  return KeyResult::next_line;
}

KeyResult KEY_ERRORS(KeywordCall& c) {
  // All three numbers, tokens 2 to 4, are checked before the loop, so a bad line cannot leave
  // ERRORS half changed.
  if (!core::KEYNUM(c.units(), 3, 2, c.tok())) return KeyResult::input_error;
  auto& p = c.prog.block<geometry::PostrefSettings>();
  for (int i = 0; i < 3; ++i) p.ERRORS[static_cast<size_t>(i)] = c.tok().VALUE[2 + i];
  p.ERRORSSET = true;
  return KeyResult::next_line;
}

// Sets the switch together with the counts that go with it: no refined parameters in NREF and a
// single cycle.
KeyResult KEY_NOREFINE(KeywordCall& c) {
  auto& r = c.prog.block<geometry::RefinementSettings>();
  c.units().msg(" No positional refinement will be done");
  r.NOREFINE = true;
  r.NREF = 0;
  r.CYCLES = 1;
  return KeyResult::next_line;
}

// Stores the correction type as POLMODE: 0 for PINH and MIRR, 1 for MONO, 2 for SYNC. An unknown
// word is reported and leaves POLMODE as it was. A missing type stops a batch job, while online
// the text is repeated on the terminal and the line is rejected.
KeyResult KEY_POLARISATION(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  auto& in = kin(c);
  auto& k = c.prog.block<images::ImageState>().keys;
  in.POLTYPESET = true;
  if (t.NTOK < 2) {
    const char* lines[] = {
        " *** ERROR ***", " The type of polarisation correction must be given",
        " Possibilities are PINHOLE, MONOCHROMATOR, MIRRORS (treated as pinhole) or SYNCHROTRON",
        " followed by the degree of polarisation (default 0.99)"};
    for (const char* l : lines) u.log_line(l);
    if (!u.ONLINE) core::STOPRUN(c.prog);
    for (const char* l : lines) u.term_line(l);
    return KeyResult::input_error;
  }
  const std::string w = t.key(2, 4);
  if (w == "PINH" || w == "MIRR") {
    in.POLMODE = 0;
  } else if (w == "MONO") {
    in.POLMODE = 1;
  } else if (w == "SYNC") {
    in.POLMODE = 2;
    // The default goes in first, so a plain SYNC drops a degree given on an earlier line. POLARSET
    // is raised only for a number typed here, which lets other code tell the two cases apart.
    k.POLARISATION = images::kSynchrotronPolarisation;
    if (t.NTOK >= 3) {
      if (!core::KEYNUM(u, 1, 3, t)) return KeyResult::input_error;
      k.POLARISATION = t.VALUE[3];
      k.POLARSET = true;
    }
  } else {
    subkeyword_not_recognised(c, w);
  }
  return KeyResult::next_line;
}

KeyResult KEY_MAXWIDTH(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  if (!core::KEYNUM(c.units(), 1, 2, t)) return KeyResult::input_error;
  auto& in = kin(c);
  in.MAXWIDTHDEG = t.VALUE[2];
  // PAD is looked at only when the line has exactly four tokens, as in "MAXWIDTH 2.5 PAD 1"; the
  // width is already stored by then.
  if (t.NTOK == 4) {
    if (t.key(3, 4) == "PAD ") {
      if (!core::KEYNUM(c.units(), 1, 4, t)) return KeyResult::input_error;
      in.PAD = nint(t.VALUE[4]);
    } else {
      subkeyword_not_recognised(c, t.key(3, 4));
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_SDMO(KeywordCall& c) {
  if (!core::KEYNUM(c.units(), 1, 2, c.tok())) return KeyResult::input_error;
  settings(c).SDMO = c.tok().VALUE[2];
  return KeyResult::next_line;
}

KeyResult KEY_TWOTHETA(KeywordCall& c) {
  if (!core::KEYNUM(c.units(), 1, 2, c.tok())) return KeyResult::input_error;
  c.prog.block<geometry::FilmCon>().TWOTHETA = c.tok().VALUE[2];
  kin(c).TWOTHETASET = true;
  return KeyResult::next_line;
}

// Settings are stored one by one as the line is read, so those before a bad number stay. An
// unknown word is reported and skipped, and reading goes on with the next item, unlike in
// KEY_AUTOMATCH.
KeyResult KEY_FIND(KeywordCall& c) {
  auto& s = c.prog.block<geometry::SpotSearchSettings>();
  ItemReader it(c);
  while (it.next()) {
    // Eight letters are needed to tell THRESHMAX from THRESH; the other names are compared on the
    // first four.
    const std::string w8 = it.word(8);
    const std::string w = w8.substr(0, 4);
    float v = 0;
    bool ok = true;
    auto real = [&](float& dst) {
      if (!it.number(v)) return false;
      dst = v;
      return true;
    };
    // Tested before THRE, because the first four letters of THRESHMAX are the same and the value
    // would otherwise land in THRESH.
    if (w8 == "THRESHMA") {
      ok = real(s.THRESHMAX);
    } else if (w == "THRE") {
      ok = real(s.THRESH);
      // The threshold has a floor of 1: "THRE 0.4" stores 1, "THRE 5" stores 5.
      s.THRESH = std::max(s.THRESH, 1.0f);
      s.THRESHSET = true;
    } else if (w == "RMIN") {
      ok = real(s.RMIN);
    } else if (w == "RMAX") {
      ok = real(s.RMAX);
    } else if (w == "SPLI") {
      // The second number is read only if the first was good, so a bad first one leaves both
      // values unchanged.
      ok = real(s.SPLITX) && real(s.SPLITY);
    } else if (w == "NEW ") {
      s.SPTNEW = true;
    } else if (w == "MINX" || w == "MAXX" || w == "MINY" || w == "MAXY") {
      ok = real(w == "MINX" ? s.MINX : w == "MAXX" ? s.MAXX : w == "MINY" ? s.MINY : s.MAXY);
    } else if (w == "MINP") {
      int n = 0;
      ok = it.integer(n);
      s.MINPIX = n;
    } else if (w == "XOFF" || w == "YOFF") {
      const bool x = w == "XOFF";
      ok = real(x ? s.XOFFSET : s.YOFFSET);
      (x ? s.XOFFSET_GIVEN : s.YOFFSET_GIVEN) = true;
      // The two switches exclude each other, so with both offsets on a line the later one decides.
      // The values and the GIVEN flags of both are kept.
      s.XOFFSW = x;
      s.YOFFSW = !x;
    } else if (w == "XMIN" || w == "YMIN") {
      ok = real(w == "XMIN" ? s.XMIN : s.YMIN);
    } else {
      subkeyword_not_recognised(c, w);
    }
    if (!ok) return KeyResult::input_error;
  }
  return KeyResult::next_line;
}

KeyResult KEY_NULLPIX(KeywordCall& c) {
  if (!core::KEYNUM(c.units(), 1, 2, c.tok())) return KeyResult::input_error;
  auto& k = c.prog.block<images::ImageState>().keys;
  k.NULLPIX = nint(c.tok().VALUE[2]);
  k.NULLSET = true;
  return KeyResult::next_line;
}

// Writes to the same settings block as FIND but to separate fields: RMIN here goes to SPOT_RMIN
// and does not touch the RMIN that FIND sets.
KeyResult KEY_SPOT(KeywordCall& c) {
  auto& s = c.prog.block<geometry::SpotSearchSettings>();
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float v = 0;
    int n = 0;
    bool ok = true;
    if (w == "RMIN" || w == "RMAX" || w == "SCAL") {
      ok = it.number(v);
      (w == "RMIN" ? s.SPOT_RMIN : w == "RMAX" ? s.SPOT_RMAX : s.SCALE) = v;
    } else if (w == "NSEA" || w == "SAFE") {
      ok = it.integer(n);
      (w == "NSEA" ? s.NSEARCH : s.SAFE) = n;
    } else {
      subkeyword_not_recognised(c, w);
    }
    if (!ok) return KeyResult::input_error;
  }
  return KeyResult::next_line;
}

KeyResult KEY_NONLINEARITY(KeywordCall& c) {
  if (!core::KEYNUM(c.units(), 1, 2, c.tok())) return KeyResult::input_error;
  c.prog.block<images::ImageState>().pel.NONLINEARITY = c.tok().VALUE[2];
  return KeyResult::next_line;
}

// Lengths are stored as a hundred times the typed value: "RADI 5" gives RMIN 500. BACKSTOPSET is
// raised by the keyword alone, even when neither a radius nor a centre follows.
KeyResult KEY_BACKSTOP(KeywordCall& c) {
  auto& s = c.prog.block<geometry::ScanPar>();
  auto& img = c.prog.block<images::ImageState>();
  kin(c).BACKSTOPSET = true;
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    float x = 0, y = 0;
    if (w == "RADI") {
      if (!it.number(x)) return KeyResult::input_error;
      s.RMIN = 100.0f * x;
    } else if (w == "CENT") {
      if (!it.number(x) || !it.number(y)) return KeyResult::input_error;
      s.RCENTRE = {100.0f * x, 100.0f * y};
      kin(c).RCENTREMIRRORED = false;
      // For a centre typed in the keyword window over an image inverted in X, the distance is
      // taken from the opposite edge. With NREC 2000 and PIXEL 0.15 the width is 30000, so an X of
      // 140 is stored as 30000 - 14000 = 16000. Y is not changed.
      if (c.args.CALLMODE == 3 && img.set.INVERTX != 0)
        s.RCENTRE[0] = static_cast<float>(100.0 * img.pel.NREC * img.keys.PIXEL) - 100.0f * x;
    } else {
      subkeyword_not_recognised(c, w);
    }
  }
  return KeyResult::next_line;
}

KeyResult KEY_TIME(KeywordCall& c) {
  if (!core::KEYNUM(c.units(), 1, 2, c.tok())) return KeyResult::input_error;
  kin(c).TIME = c.tok().VALUE[2];
  return KeyResult::next_line;
}

KeyResult KEY_NOLP(KeywordCall& c) {
  settings(c).NOLP = true;
  return KeyResult::next_line;
}

// Puts the option values back to their starting state. Several of them are shared with other
// handlers: IMAGECOUNT and NODISPLAY are set by KEY_IMAGE, and NODISPLAY also by KEY_AUTOINDEX.
void options_defaults(core::Program& p, bool /*rptfirst*/) {
  auto& pl = p.block<ProcessList>();
  std::fill(pl.PLOTSEL.begin(), pl.PLOTSEL.end(), 0);
  auto& in = p.block<KeywordInput>();
  in.NOMEAS = in.ALLOUT = false;
  in.PRINTFLAGS = {};
  // Clearing the array comes first; then FIDU and REFI printing start switched on in an online
  // session and off in batch.
  in.PRINTFLAGS[1] = in.PRINTFLAGS[2] = p.units.ONLINE;
  in.OTHEROPTIONS = true;
  in.AVGPROFPRINT = true;
  in.EXTRAPRINT = false;
  in.NOFIDUCIALS = false;
  in.COSROT = 1.0f;
  in.SINROT = 0.0f;
  in.MAXWIDTHDEG = kMaxWidthDeg;
  in.BACKSTOPSET = false;
  in.IMAGECOUNT = 0;
  in.NODISPLAY = false;
  auto& s = p.block<geometry::IntegrationSettings>();
  s.BADSEL = false;
  // These limits are what a BAD line reports when it names only some of them: "BAD STAR 10" gives
  // up to 30000 reflections from number 10, with pixel coordinates 1 to 2000 in both directions.
  s.BADSTART = 1;
  s.BADTOTAL = 30000;
  s.BADIXMIN = s.BADIYMIN = 1;
  s.BADIXMAX = s.BADIYMAX = 2000;
  s.NOLP = false;
  p.block<geometry::GenPar>().PRECMODE = false;
  p.block<geometry::FilmCon>().FILMMODE = false;
  // A fresh block resets what FIND and SPOT have set in one step, and a field added to it later is
  // covered too.
  p.block<geometry::SpotSearchSettings>() = geometry::SpotSearchSettings{};
}

}  // namespace rav::control
