// The session keyword file.
#include "wrsave.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "lib/common/output_file.hpp"
#include "process_list.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"

namespace rav::control {

namespace {

constexpr double kRtod = 57.29577951308232;

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// Typed lines of these keywords only drive the session or are written again
// from the current values.
bool excluded(const core::Tokens& t) {
  const std::string k = t.key(1, 4);
  if (k.compare(0, 3, "RUN") == 0) return true;
  const std::string whole = t.upper(1);
  if (whole == "END" || whole == "GO") return true;
  static const char* kDropped[] = {"IMAG", "PROC", "SERI", "CELL", "MISS", "SYMM",
                                   "STRA", "POST", "MOSA", "BEAM", "DIST", "SAVE"};
  for (const char* d : kDropped)
    if (k == d) return true;
  return false;
}

// Keywords whose words are values (names), not sub-keywords.
bool value_keyword(const std::string& key4) {
  static const char* kValues[] = {"IDEN", "EXTE", "TITL", "MATR", "UMAT", "NEWM", "GENF",
                                  "HKLO", "DIRE", "TEMP", "PNAM", "DNAM", "TARG"};
  for (const char* v : kValues)
    if (key4 == v) return true;
  return false;
}

// What a line sets: its first item (8 letters) and its sub-keywords. A later
// line supersedes an earlier one with the same first item only when it sets
// every sub-keyword the earlier one set.
struct LineKey {
  bool has_items = false;
  std::string first;
  std::set<std::string> subs;
};

LineKey line_key(const std::string& text) {
  core::Tokens t;
  t.LINE = text;
  core::LINETOK(t.LINE, t, static_cast<int>(text.size()));
  LineKey k;
  if (t.NTOK < 1) return k;
  k.has_items = true;
  k.first = t.key(1, 8);
  if (!value_keyword(t.key(1, 4)))
    for (int i = 2; i <= t.NTOK; ++i)
      if (t.ITYP[i] == core::TOK_ALPHA) k.subs.insert(t.key(i, 4));
  return k;
}

}  // namespace

std::vector<std::string> session_file_lines(core::Program& p) {
  std::vector<std::string> out;
  out.emplace_back("! This input created from an interactive session");
  // the typed lines
  const core::Frame& f = p.frame;
  for (int i = 1; i < f.NTLINE && i <= static_cast<int>(f.stored.size()); ++i) {
    const std::string text = trim_right(f.stored[static_cast<size_t>(i - 1)]);
    core::Tokens t;
    t.LINE = text;
    core::LINETOK(t.LINE, t, static_cast<int>(text.size()));
    if (t.NTOK < 1 || excluded(t)) continue;
    out.push_back(text);
  }
  // the current set-up
  auto& img = p.block<images::ImageState>();
  const auto& sc = p.block<images::ScannerSettings>();
  const auto& in = p.block<KeywordInput>();
  const auto& o = p.block<geometry::Orient>();
  const auto& d = p.block<geometry::DetPar>();
  const auto& film = p.block<geometry::FilmCon>();
  const auto& scan = p.block<geometry::ScanPar>();
  const auto& is = p.block<geometry::IntegrationSettings>();
  const double length = img.pel.NREC * img.keys.PIXEL;  // scanned length along X, mm
  const bool reversed = img.set.INVERTX != 0;
  if (sc.SCANTEXTSET) out.push_back(trim_right("SCANNER " + sc.SCANTEXT));
  if (sc.SITESET) out.push_back(trim_right("SITE " + sc.SITETEXT));
  if (img.keys.WAVESET == 2) out.push_back(core::strf("WAVELENGTH%9.5f", img.keys.WAVELENGTH));
  if (in.DIVHSET || in.DIVVSET)
    out.push_back(core::strf("DIVERGENCE%9.3f%9.3f", 2.0 * o.DIVH * kRtod, 2.0 * o.DIVV * kRtod));
  if (in.DISPSET) out.push_back(core::strf("DISPERSION%9.5f", static_cast<double>(o.DISPERSION)));
  // the run's beam and distance once a run was set up, else the keywords'
  const auto& pl = p.block<ProcessList>();
  const bool set_up = d.XCEN != 0.0f || d.YCEN != 0.0f;
  double bx = set_up ? 0.01 * d.XCEN : pl.BEAMXF[0];
  if (reversed && set_up) bx = length - bx;
  const double by = !set_up ? pl.BEAMYF[0] : d.YSCALE != 0.0f ? 0.01 * d.YCEN / d.YSCALE : 0.0;
  // three decimals: the refined beam, read back by a batch run, gives the
  // same run (hundredths moved it by up to 5 micrometres)
  out.push_back(core::strf("BEAM%9.3f%9.3f", bx, by));
  out.push_back(core::strf("GAIN%5.2f", static_cast<double>(sc.GAIN)));
  out.push_back(core::strf("ADCOFFSET%4d", img.set.ADCOFFSET));
  if (img.keys.NULLSET) out.push_back(core::strf("NULLPIX%6d", img.keys.NULLPIX));
  const double xtofd = film.XTOFD != 0.0f ? film.XTOFD : img.keys.DIST;
  // values not known yet (no distance given, no box derived: SAVE before
  // any set-up) get no line: the reader refuses a zero distance or box
  if (const double dist = 0.01 * xtofd * d.XTOFRA; dist > 0.0)
    out.push_back(core::strf("DISTANCE%9.3f", dist));
  const auto tw = [&d](float v) {
    return d.DISTUNIT > 0.0f ? static_cast<int>(v / d.DISTUNIT) : 0;
  };
  if (!sc.SPIRAL) {
    out.push_back(core::strf("DISTORTION YSCALE%9.4f TILT%5d TWIST%5d",
                             static_cast<double>(d.YSCALE), tw(d.TILT), tw(d.TWIST)));
  } else if (d.FIXPAR[10] != 0) {
    out.push_back(core::strf("DISTORTION YSCALE%9.4f ROFF%7.2f TOFF%7.2f TILT%5d TWIST%5d",
                             static_cast<double>(d.YSCALE), 0.01 * d.ROFF, 0.01 * d.TOFF,
                             tw(d.TILT), tw(d.TWIST)));
  } else {
    out.push_back(core::strf(
        "DISTORTION YSCALE%9.4f ROFF%7.2f TOFF%7.2f RDROFF%7.2f RDTOFF%7.2f TILT%5d TWIST%5d",
        static_cast<double>(d.YSCALE), 0.01 * d.ROFF, 0.01 * d.TOFF, 0.01 * d.RDROFF,
        0.01 * d.RDTOFF, tw(d.TILT), tw(d.TWIST)));
  }
  if (img.keys.PIXSET) out.push_back(core::strf("PIXEL %6.3f", img.keys.PIXEL));
  if (in.MATSOURCE != "Not set") {
    out.push_back(trim_right("MATRIX " + p.run.NEWMAT));
    out.push_back("!This matrix was obtained from " + in.MATSOURCE);
    if (in.MATSOURCE[0] == 'a') {
      std::string l = "! The following images were used:";
      for (size_t i = 0; i < in.SAVEIMAGES.size() && i < 15; ++i)
        l += core::strf("%4d", in.SAVEIMAGES[i]);
      out.push_back(l);
    } else if (in.MATSOURCE[0] == 'p') {
      std::string l = core::strf("!using %2d segments starting with images",
                                 static_cast<int>(in.SEGFIRST.size()));
      for (size_t i = 0; i < in.SEGFIRST.size() && i < 10; ++i)
        l += core::strf("%4d", in.SEGFIRST[i]);
      out.push_back(l);
    }
  }
  out.push_back(core::strf("SYMMETRY%5d", p.block<geometry::Crystal>().NSPGRP));
  out.push_back(core::strf("MOSAIC %5.2f", 2.0 * o.ETA * kRtod));
  out.push_back("IDENT " + padded(img.set.IDENT, 40));
  std::string dirs;
  for (const std::string& name : img.set.DIRNAMES) {
    if (!dirs.empty() && dirs.size() + 1 + name.size() > 80) {
      out.push_back(dirs);
      dirs.clear();
    }
    dirs += dirs.empty() ? "DIRECTORY " + name : " " + name;
  }
  if (!dirs.empty()) out.push_back(dirs);
  out.push_back("EXTENSION " + padded(img.set.EXTENSION, 8));
  const auto& r = is.raster;
  if (r.NXS > 0 && r.NYS > 0)
    out.push_back(core::strf("RASTER %5d%5d%5d%5d%5d", r.NXS, r.NYS, r.NC, r.NRX, r.NRY));
  out.push_back(
      core::strf("SEPARATION %5.2f%5.2f", 0.01 * r.SEPARATION[0], 0.01 * r.SEPARATION[1]) +
      (r.CLOSE ? " CLOSE" : ""));
  out.push_back(core::strf("OVERLOAD CUTOFF %7d", is.overload.CUTOFF));
  if (in.BACKSTOPSET) {
    double cx = 0.01 * scan.RCENTRE[0];
    if (reversed) cx = length - cx;
    out.push_back(core::strf("BACKSTOP CENTRE%8.2f%8.2f RADIUS%6.2f", cx, 0.01 * scan.RCENTRE[1],
                             0.01 * scan.RMIN));
  }
  out.push_back(core::strf("PROFILE TOLERANCE %8.3f%8.3f", static_cast<double>(is.profile.TOLMIN),
                           static_cast<double>(is.profile.TOLMAX)));
  if (in.RESSET && in.RESLOW == 0.0f && o.DSTMAX > 0.0f)
    out.push_back(core::strf("RESOLUTION %6.2f", img.keys.WAVELENGTH / o.DSTMAX));
  // each keyword in its last occurrence (lines 2 on; comment lines never compared)
  std::vector<LineKey> keys;
  keys.reserve(out.size());
  for (const std::string& l : out) keys.push_back(line_key(l));
  std::vector<bool> gone(out.size(), false);
  for (size_t i = out.size(); i-- > 1;) {
    if (!keys[i].has_items || gone[i]) continue;
    for (size_t j = 1; j < i; ++j) {
      if (!keys[j].has_items || keys[j].first != keys[i].first) continue;
      if (std::includes(keys[i].subs.begin(), keys[i].subs.end(), keys[j].subs.begin(),
                        keys[j].subs.end()))
        gone[j] = true;
    }
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < out.size(); ++i)
    if (!gone[i]) kept.push_back(out[i]);
  return kept;
}

namespace {

// A keyword line as records the keyword reader takes back: a line of up to
// RECLEN - 1 characters as it is; a longer one (a line joined from continued
// records, a long set-up line) cut before tokens into records that end in the
// continuation mark "-", so that the reader joins them into the same text.
// A line that cannot be cut so (a token too long, more than MAXCONT records)
// is kept whole: the reader then refuses it with its message.
std::vector<std::string> as_records(const std::string& line) {
  constexpr size_t kMax = core::RECLEN - 1;
  if (line.size() <= kMax) return {line};
  core::Tokens t;
  t.LINE = line;
  core::LINETOK(t.LINE, t, static_cast<int>(line.size()));
  auto delimiter = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '=' || ch == ',' || ch == '(' || ch == ')' || ch == ';';
  };
  // where a record may start: before a token (its opening quote included)
  // that follows a delimiter
  std::vector<size_t> cuts;
  for (int i = 2; i <= t.NTOK; ++i) {
    size_t k = static_cast<size_t>(t.IBEG[i] - 1);
    if (t.ITYP[i] == core::TOK_QUOTED && k > 0) --k;
    if (k > 0 && delimiter(line[k - 1])) cuts.push_back(k);
  }
  std::vector<std::string> records;
  size_t start = 0;
  while (line.size() - start > kMax) {
    size_t best = 0;
    for (size_t k : cuts)
      if (k > start && k - start + 1 <= kMax) best = k;  // the record and its mark
    if (best == 0 || static_cast<int>(records.size()) + 1 >= core::MAXCONT) return {line};
    records.push_back(line.substr(start, best - start) + "-");
    start = best;
  }
  records.push_back(line.substr(start));
  return records;
}

}  // namespace

bool WRSAVE(core::Program& p) {
  const std::string& name = p.block<KeywordInput>().SAVEFILE;
  std::string text;
  for (const std::string& l : session_file_lines(p))
    for (const std::string& r : as_records(l)) text += padded(r, std::max<size_t>(80, r.size())) + "\n";
  std::string why = "no name given";
  if (name.empty() || !kyp::write_output_file(name, text, why)) {
    p.units.msg(" ***** ERROR *****");
    p.units.msg(" Cannot open savefile " + name + " (" + why + ")");
    return false;
  }
  return true;
}

KeyResult KEY_SAVE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  auto& in = c.prog.block<KeywordInput>();
  // step 1
  std::string name;
  if (name_has_more_words(c, 2)) return KeyResult::input_error;
  if (t.NTOK == 2) {
    name = std::string(t.text(2)).substr(0, 80);
  } else {
    std::string stem =
        in.IMAGESTEM.empty() ? c.prog.block<images::ImageState>().set.IDENT : in.IMAGESTEM;
    name = trim_right(stem.substr(0, 134)) + "_" + trim_right(in.NUMBERTEXT) + ".sav";
  }
  if (c.args.CALLMODE != 3) {
    c.units().msg(" Current processing commands will be written to file:");
    c.units().msg(" " + name);
  } else {
    // step 3: the name asked for in the display window
    for (;;) {
      c.prog.display().VQZTXT("Name of save file (" + name + ") :", 0);
      std::string reply;
      if (!c.prog.display().VQZRDS(reply, 80)) break;
      reply = trim_right(reply);
      if (reply.empty()) break;
      if (reply.size() >= 71) {
        c.prog.display().VQZTXT("Too many characters (max 70)", 0);
        continue;
      }
      core::Tokens rt;
      rt.LINE = reply;
      core::LINETOK(rt.LINE, rt, static_cast<int>(reply.size()));
      if (rt.NTOK >= 1) name = std::string(rt.text(1));
      break;
    }
    c.prog.display().VQZTXT("This file can be used as input to a processing job.", 3);
  }
  in.SAVEFILE = name;
  WRSAVE(c.prog);
  return KeyResult::next_line;
}

}  // namespace rav::control
