// The run set-ups of the display session: Refine cell (a post-refinement
// over segments, as keyword lines appended to the stored input), Integrate
// (a range of images straight into the run tables), Strategy and Keyword
// input. Every limit of the run tables is checked before anything is
// written or handed to CONTROL.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "layer.hpp"
#include "ravelt/control/control.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/matrix_file.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/limits.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/oriset.hpp"
#include "ravelt/geometry/postref_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/symmetry.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/scanner_settings.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "session.hpp"
#include "startup.hpp"

namespace rav::display {

namespace {

void say(core::Program& p, const std::string& line) { VQZTXT(p, line, 1); }

// A refusal that names the limit, in the text window, the log and a popup.
void refuse(core::Program& p, const std::string& line) {
  // Callers pass the finished sentence with the limit's number in it. The function changes no run
  // state, so each caller puts back what it altered, such as PHIBEG, before it returns.
  p.units.msg(" " + line);
  say(p, line);
  popup_ok(p, line);
}

int nint(float v) { return whole(v, true); }

// Asks for a number until one is given; `def` on an empty answer.
float ask_number(core::Program& p, const std::string& prompt, float def) {
  // Only the first token counts: "2 5" gives 2, and "abc" asks again. Range checks are left to the
  // callers. Token values count from 1, hence VALUE[1].
  for (;;) {
    const core::Tokens t = tokens_of(ask(p, prompt));
    if (t.NTOK <= 0) return def;
    if (t.is_number(1)) return t.VALUE[1];
    say(p, "Error in input, try again");
  }
}

// A file name of at most 70 characters; empty keeps the default.
std::string ask_name(core::Program& p, const std::string& prompt) {
  // An empty answer comes back as an empty string, so each caller decides what it means: keep the
  // proposed name, reuse the last matrix file or take the current orientation.
  for (;;) {
    const std::string a = ask(p, prompt);
    if (a.size() > 70) {
      say(p, "Too many characters (max 70)");
      continue;
    }
    return a;
  }
}

// The common checks of both set-ups: false to go back to the wait.
bool common_checks(core::Program& p, bool own_window, bool& small) {
  const auto& x = p.block<geometry::Crystal>();
  // An orientation is there if the A matrix is set, or if a U matrix comes with a cell, from which
  // the A matrix can be made.
  if (!x.AMATSET && !(x.UMATSET && x.CELLSET != 0)) {
    popup_ok(p, "Crystal orientation is not defined. Autoindex or supply a matrix");
    return false;
  }
  const auto& o = p.block<geometry::Orient>();
  // ETA and DIVH are in radians, and 57.29578 turns them into degrees, so small means a sum below
  // 0.01 degrees. A mosaic spread of 0.30 is stored as an ETA of 0.15 degrees and passes. The
  // caller gets the flag even when the user chooses to go on.
  small = (o.ETA + o.DIVH) * 57.29578f < 0.01f;
  if (!small) return true;
  // Integrate calls this before its own dialogue window is open and needs one for the question;
  // Refine cell has its window up already and closes it itself.
  if (own_window) VQZCIO(p, 0, 70, 5, 200, 200);
  say(p, "** Warning, both mosaic spread and beam divergence are very small.");
  say(p, "This will cause problems in postrefinement.");
  const bool go = yes_no(p, "Do you want to proceed (N):", 'N') == 'Y';
  if (own_window) VQZCIO(p, 1, 0, 0, 0, 0);
  return go;
}

std::string fmt(const char* f, double v) { return core::strf(f, v); }

// The phi flags, saved once per set-up for the next "Read image".
void save_phi_flags(core::Program& p) {
  auto& ss = p.block<SessionState>();
  auto& keys = p.block<images::ImageState>().keys;
  // A second set-up before the flags are put back must not save again: it would store the true
  // values forced below and lose the user's own.
  if (!ss.phi_saved) {
    ss.saved_phigiven = keys.STARTSET;
    ss.saved_phioverride = keys.ANGLESET;
    ss.phi_saved = true;
  }
  keys.STARTSET = keys.ANGLESET = true;
}

// This also turns true through save_phi_flags, so a set-up that follows one with typed phi values
// does not offer the header's phi but asks for the angles directly.
bool phi_given(core::Program& p) { return p.block<images::ImageState>().keys.STARTSET; }

// Gives the first blank-separated word in capitals, or an empty string for a blank line: "
// process 1 to 5" gives "PROCESS".
std::string upper_word(const std::string& line) {
  const auto b = line.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = line.find(' ', b);
  return core::upper_case(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
}

// The parameters an integration should have that no keyword gave, and the
// offer to give them.
void missing_parameters(core::Program& p, SessionCall& c) {
  const auto& sc = p.block<images::ScannerSettings>();
  const auto& keys = p.block<images::ImageState>().keys;
  const auto& o = p.block<geometry::Orient>();
  const bool backstop = p.block<control::KeywordInput>().BACKSTOPSET;
  // Divergence matters here only for a synchrotron source, and one zero component out of the two
  // is enough to count as not given.
  const bool divergence = o.SYNCHROTRON && (o.DIVH == 0.0f || o.DIVV == 0.0f);
  // With nothing missing the user is asked nothing and the window gets no lines.
  if (sc.GAINSET && backstop && keys.POLARSET && !divergence) return;
  say(p, "The following parameters have not yet been  defined:");
  if (!sc.GAINSET) say(p, "Detector gain (GAIN), currently" + fmt("%5.1f", sc.GAIN));
  if (!backstop) say(p, "Backstop shadow (BACKSTOP), current radius 7.5mm centred on direct beam.");
  if (!keys.POLARSET)
    say(p, o.SYNCHROTRON ? "Beam polarisation (POLARISATION), assumed to be" +
                               fmt("%5.2f", keys.POLARISATION) + " (TLX)."
                         : "Beam polarisation (POLARISATION), assumed to be unpolarised.");
  if (divergence)
    say(p, "Beam divergence (DIVERG), " + fmt("%5.2f", o.DIVH * 57.29578) +
               " in plane of rotn axis and" + fmt("%5.2f", o.DIVV * 57.29578) + " normal to this.");
  if (yes_no(p, "Do you want to update any of these (N) :", 'N') == 'Y')
    DSPKEY(p, false, p.run.PROMPTS, c.first_pack);
}

// The post-refinement pool of the keywords again, after an "Integrate"
// set-up pooled the images the user chose.
void keyword_pool(core::Program& p) {
  auto& ss = p.block<SessionState>();
  // No saved pool means the keywords' own values are still in force. The reset at the end makes a
  // second call do nothing.
  if (!ss.keyword_pool) return;
  auto& ps = p.block<geometry::PostrefSettings>();
  p.run.NADD = ss.keyword_pool->NADD;
  ps.ADDGIVEN = ss.keyword_pool->ADDGIVEN;
  ps.ADDWIDTHSINGLE = ss.keyword_pool->ADDWIDTHSINGLE;
  ss.keyword_pool.reset();
}

// The cell is refined over `n` images during the integration: the
// post-refinement pools them as POSTREF ADD n would.
void display_pool(core::Program& p, int n) {
  auto& ss = p.block<SessionState>();
  auto& ps = p.block<geometry::PostrefSettings>();
  // The keywords' values are saved once. Saving over an existing copy would store the user's pool
  // as if the keywords had given it, and keyword_pool could not bring the real ones back.
  if (!ss.keyword_pool) ss.keyword_pool = SessionState::Pool{p.run.NADD, ps.ADDGIVEN, ps.ADDWIDTHSINGLE};
  p.run.NADD = n;
  ps.ADDGIVEN = ps.ADDWIDTHSINGLE = true;
}

// The run set up goes to the main cycle; once it is over the session
// comes back on the image it showed (its number, identifier and phi).
void hand_over(core::Program& p, int image, float phibeg, float phiend, const std::string& ident) {
  // The callers pass the image, phi and identifier they noted before their questions, because the
  // set-up overwrites the shared phi and identifier.
  p.run.SESSION_RETURN = {true, image, phibeg, phiend, ident};
  p.run.IMAGEDISPLAY = false;  // a run is set up
}

}  // namespace

// Comments out the stored lines that would disturb a cell refinement and
// returns the lines to append after them.
std::vector<std::string> refine_cell_lines(core::Program& p, int nseg, bool phimark) {
  // The stored lines themselves are left alone here; refine_cell marks them after it has checked
  // that the lines built here fit the store. The order matters: general settings come first, then
  // one group for each segment.
  auto& ss = p.block<SessionState>();
  const auto& keys = p.block<images::ImageState>().keys;
  const auto& film = p.block<geometry::FilmCon>();
  const auto& det = p.block<geometry::DetPar>();
  const auto& scan = p.block<geometry::ScanPar>();
  const auto& box = p.block<geometry::IntegrationSettings>().raster;
  auto& out = p.block<integrate::OutputFiles>();
  std::vector<std::string> l;
  l.push_back("PLOT");
  l.push_back(core::strf("POSTREF SEGMENT%3d", nseg));
  // a distance a header or the panel gave is written; a keyword's is in the stored lines
  if (!keys.DISTKEY) l.push_back("DISTANCE " + fmt("%9.2f", film.XTOFD * 0.01));
  if (p.block<control::ProcessList>().BEAMSOURCE != 2) {
    // Positions are held in hundredths of a millimetre and the keyword takes millimetres. XCEN
    // 14900 with CCX 100 gives 148.00; with reversed X and 3000 records of 0.1 mm the value
    // becomes 300 - 148 = 152.00.
    float bx = (det.XCEN - film.CCX[0]) * 0.01f;
    if (scan.INVERTX) bx = scan.NREC * scan.PIXEL - bx;
    // Y is taken back to unscaled millimetres. The floor of 1e-6 keeps a zero YSCALE from dividing
    // by zero.
    const float by = (det.YCEN - film.CCY[0]) * 0.01f / std::max(det.YSCALE, 1e-6f);
    l.push_back("BEAM " + fmt("%9.2f", bx) + fmt("%9.2f", by));
  }
  if (ss.resolution_from_panel) {
    const auto& o = p.block<geometry::Orient>();
    const float lambda = p.block<geometry::RotPar>().WAVELENGTH;
    // DSTMAX is the wavelength divided by the resolution limit, so a wavelength of 1.0 and a
    // DSTMAX of 0.5 give 2.0. Without a positive DSTMAX no line is written, which also avoids a
    // division by zero.
    if (o.DSTMAX > 0.0f) l.push_back("RESOLUTION " + fmt("%9.3f", lambda / o.DSTMAX));
  }
  std::string sg = p.block<geometry::Symmetry>().SPGNAME;
  sg.resize(10, ' ');
  l.push_back("SYMMETRY " + sg);
  // The name goes in only when the session chose it, not when a keyword did. Clearing the flag
  // keeps the line from being written again by a later set-up.
  if (ss.gen_chosen) {
    l.push_back("GENFILE " + out.GENFILE);
    ss.gen_chosen = false;
  }
  if (ss.box_found)
    l.push_back("RASTER" + core::strf("%5d%5d%5d%5d%5d", box.NXS, box.NYS, box.NC, box.NRX, box.NRY));
  if (ss.sep_found)
    l.push_back("SEPARATION" + fmt("%6.2f", box.SEPARATION[0] * 0.01) +
                fmt("%6.2f", box.SEPARATION[1] * 0.01));
  l.push_back("EXTENSION " + p.block<images::ImageState>().set.EXTENSION);
  // Each segment's group is IDENT, possibly MATRIX, then PROCESS, closed by RUN. refine_cell looks
  // for the first of these RUN lines to find where the rest of the input starts.
  for (int k = 1; k <= nseg; ++k) {
    const Segment& s = ss.segments[static_cast<size_t>(k)];
    l.push_back("IDENT " + s.ident);
    // A later segment without a file of its own gets no MATRIX line; only segment 1 can fall back
    // on the matrix the autoindexing wrote.
    if (s.has_matrix)
      l.push_back("MATRIX " + s.matrix);
    else if (k == 1 && p.block<integrate::OutputFiles>().NEWMATMODE == 1)
      // the file the autoindexing wrote the orientation to, whatever image
      // was read since and whatever the final matrix is called
      l.push_back("MATRIX " + (ss.indexed_matrix.empty() ? p.run.NEWMAT : ss.indexed_matrix));
    if (phimark)
      l.push_back(core::strf("PROCESS %5d TO %5d START %8.3f ANGLE %7.3f", s.first, s.last,
                             double(s.phistart), double(s.osc)));
    else
      l.push_back(core::strf("PROCESS %5d TO %5d", s.first, s.last));
    l.push_back("RUN");
  }
  return l;
}

// END and GO must match as whole words, the others by their first letters, so "PROCESS" and "PROC"
// both count. A line already marked with "!" starts with another word and is not marked twice.
bool disturbs_cell_refinement(const std::string& line) {
  const std::string w = upper_word(line);
  if (w == "END" || w == "GO") return true;
  for (const char* k : {"IMAG", "RUN", "PROC", "SERI", "CELL", "MISS", "SYMM", "STRA", "POST"})
    if (w.rfind(k, 0) == 0) return true;
  return false;
}

// Returns 10 when the run is set up and an empty value when the session should go on waiting. The
// questions come first, then the limit checks, and only after those are the pack tables and stored
// lines changed, so a refusal leaves them as they were.
std::optional<int> refine_cell(core::Program& p, SessionCall& c) {
  auto& ss = p.block<SessionState>();
  auto& x = p.block<geometry::Crystal>();
  auto& rot = p.block<geometry::RotPar>();
  auto& set = p.block<images::ImageState>().set;
  auto& sl = p.block<geometry::SpotCom>();
  auto& f = p.frame;
  auto& r = p.run;
  keyword_pool(p);  // the segments pool their own images
  VQZCSY(p);
  VQZCIO(p, 0, 80, 40, 200, 200);
  // the post-refinement starts from a mosaic spread: without one given it
  // has nothing to refine from and stops on singular equations
  auto& in = p.block<control::KeywordInput>();
  // The question is skipped when the keyword was given or a positive ETA is already there.
  if (auto& o = p.block<geometry::Orient>(); !in.MOSAICSET && o.ETA <= 0.0f) {
    say(p, "The mosaic spread has not been given (keyword MOSAIC).");
    const float m = ask_number(p, "Give an estimate of the mosaic spread in degrees (0.30) :", 0.3f);
    if (m > 0.0f) {
      // ETA is half the spread in radians: 0.30 degrees gives 0.5 * 0.3 / 57.29578 = 0.00262.
      // MOSAICDEG keeps the full width in degrees. An answer of zero or less changes nothing, so
      // the question comes up again at the next set-up.
      o.ETA = 0.5f * m / 57.29578f;
      in.MOSAICSET = true;
      in.MOSAICDEG = m;
    }
  }
  bool small = false;
  // The dialogue window is open from here on, so each way out has to close it.
  if (!common_checks(p, false, small)) {
    VQZCIO(p, 1, 0, 0, 0, 0);
    return std::nullopt;
  }
  int propose = 2;
  // Space group numbers from 75 upwards are tetragonal, trigonal, hexagonal and cubic, where
  // symmetry lets a narrow range of phi fix the cell better than in the lower systems.
  if (x.NSPGRP >= 75) {
    say(p, "For this spacegroup one segment is usually sufficient");
    say(p, "but two segments may give improved accuracy.");
    propose = 1;
  } else {
    say(p, "For this spacegroup it is advisable to use a minimum");
    say(p, "of two segments of data separated by as large an");
    say(p, "angle (up to 90) as possible.");
  }
  int nseg = 0;
  for (;;) {
    nseg = nint(ask_number(p, "Give number of segments (" + std::to_string(propose) + ") :",
                           static_cast<float>(propose)));
    // Zero is the way to abandon the set-up. A negative number or one above MAXSEGMENTS asks
    // again; the segment table is indexed from 1 to nseg.
    if (nseg == 0) {
      VQZCIO(p, 1, 0, 0, 0, 0);
      return std::nullopt;
    }
    if (nseg >= 1 && nseg <= MAXSEGMENTS) break;
    say(p, "At most " + std::to_string(MAXSEGMENTS) + " segments (MAXSEGMENTS), try again");
  }
  // Without a current slot ISLOT can be below 1, and slot 1 is taken instead.
  const int current = sl.NUMBER[static_cast<size_t>(std::max(1, sl.ISLOT))];
  // Both phi values are noted before the questions write to rot.PHIBEG. They serve to restore it
  // when the set-up is given up and to bring the session back to its image afterwards.
  const float phistart = rot.PHIBEG, phiend = rot.PHIEND;
  const std::string ident = set.IDENT;
  float osc = rot.PHIEND - rot.PHIBEG;
  bool phimark = false, any_matrix = false;
  std::string last_matrix;
  for (int k = 1; k <= nseg; ++k) {
    // The segments live in the session state, so an earlier set-up's first image is still there as
    // the proposal; it has to be read before the answer overwrites it.
    Segment& s = ss.segments[static_cast<size_t>(k)];
    // an earlier set-up's start, else the current image for segment 1 and
    // the image after the previous segment for the later ones
    const int d = s.first > 0 ? s.first
                  : k == 1    ? current
                              : ss.segments[static_cast<size_t>(k - 1)].last + 1;
    s.first = nint(ask_number(p, "Image number for first image of segment " + std::to_string(k) +
                                     " (" + std::to_string(d) + ") :",
                              static_cast<float>(d)));
    {
      // Only the first word of the answer is taken, so an identifier cannot hold blanks.
      const core::Tokens t = tokens_of(ask(p, "Image identifier (" + set.IDENT + ") :"));
      s.ident = t.NTOK > 0 ? std::string(t.text(1)) : set.IDENT;
    }
    bool header = false;
    if (!phi_given(p)) header = yes_no(p, "Use phi values from image header ? (Y):", 'Y') == 'Y';
    if (!header) {
      phimark = true;
      // The proposal follows from the image numbers. With image 5 at phi 10 and 0.5 degrees an
      // image, a segment starting at image 25 gets 10 + 20 * 0.5 = 20. A later segment counts on
      // from the one before: image 115 gets 20 + 90 * 0.5 = 65.
      if (k == 1)
        rot.PHIBEG = phistart + static_cast<float>(s.first - current) * osc;
      else
        rot.PHIBEG += static_cast<float>(s.first - ss.segments[static_cast<size_t>(k - 1)].first) * osc;
      rot.PHIBEG = ask_number(p, "Give starting phi (" + left(fmt("%7.2f", rot.PHIBEG)) + ") :",
                              rot.PHIBEG);
      s.phistart = rot.PHIBEG;
      // The answer becomes the proposal for the next segment and the step used to work out its
      // starting phi.
      osc = ask_number(p, "Oscillation angle (" + left(fmt("%4.2f", osc)) + ") :", osc);
      s.osc = osc;
    }
    int count = nint(ask_number(p, "Number of images in this segment (2) :", 2.0f));
    if (count < 2) {
      popup_ok(p, "Must use at least 2 images... reset to 2");
      count = 2;
    }
    // Both ends are included: first image 25 and a count of 2 give last image 26.
    s.last = s.first + count - 1;
    s.has_matrix = false;
    // Once one segment has a matrix file this question is skipped, and the later segments are
    // asked for a file each, with the last name as the proposal.
    if (!any_matrix && yes_no(p, "Use the current crystal orientation (Y) :", 'Y') == 'Y') {
      // the current orientation
    } else {
      for (;;) {
        const std::string prompt =
            any_matrix ? "Give filename for orientation matrix for this segment (" + last_matrix + "): "
                       : "Give filename for orientation matrix for this segment: ";
        std::string name = ask_name(p, prompt);
        // An empty answer repeats the last file name if there is one. Otherwise the loop ends with
        // has_matrix false, and the segment uses the current orientation.
        if (name.empty()) {
          if (any_matrix) name = last_matrix;
          else break;
        }
        if (!std::ifstream(name)) {
          say(p, "File " + name + " does not exist");
          continue;
        }
        s.matrix = name;
        s.has_matrix = true;
        any_matrix = true;
        last_matrix = name;
        break;
      }
    }
  }
  // This must come before the next question, which can change NEWMAT. The MATRIX line of segment 1
  // needs the name of the file the orientation was written to, not the new output name.
  if (ss.indexed_matrix.empty() && p.block<integrate::OutputFiles>().NEWMATMODE == 1)
    ss.indexed_matrix = r.NEWMAT;
  {
    const std::string a = ask_name(p, "Filename for final orientation matrix (" + r.NEWMAT + "): ");
    if (!a.empty()) r.NEWMAT = a;
  }
  say(p, "Post refining cell using" + core::strf("%3d", nseg) + " segments");
  int packs = 0;
  for (int k = 1; k <= nseg; ++k) {
    const Segment& s = ss.segments[static_cast<size_t>(k)];
    packs += s.last - s.first + 1;
    if (phimark)
      say(p, core::strf("Segment%3d images%5d to%5d Starting phi%7.1f Osc angle%5.2f", k, s.first,
                        s.last, double(s.phistart), double(s.osc)));
    else
      say(p, core::strf("Segment%3d images%5d to%5d", k, s.first, s.last));
    say(p, "Image identifier " + s.ident);
    if (s.has_matrix) say(p, core::strf("Orientation matrix for segment%2d in file: ", k) + s.matrix);
  }
  const bool go = yes_no(p, "Do you want to proceed (Y):", 'Y') == 'Y';
  VQZCIO(p, 1, 0, 0, 0, 0);
  // The questions may have moved PHIBEG, so this and the refusals below put the current image's
  // value back.
  if (!go) {
    rot.PHIBEG = phistart;
    return std::nullopt;
  }
  // the limits of the run tables, before anything is written
  if (packs > core::MAXPAX) {
    refuse(p, "Too many images for a run: at most " + std::to_string(core::MAXPAX) +
                  " packs (MAXPAX)");
    rot.PHIBEG = phistart;
    return std::nullopt;
  }
  // segment 1's own matrix file
  const Segment& s1 = ss.segments[1];
  if (s1.has_matrix) {
    // the A matrix (three lines) and the missetting angles (one line), in
    // 12-column fields as the matrix file holds them
    std::ifstream in(control::resolve_file_name(s1.matrix));
    std::string text, line;
    int lines = 0;
    // Reading stops after four lines, and a shorter file is refused below before the crystal data
    // are touched.
    while (lines < 4 && std::getline(in, line)) {
      text += line + "\n";
      ++lines;
    }
    const auto m = lines == 4 ? control::parse_matrix_file(text + "\n\n\n\n\n") : std::nullopt;
    if (!m) {
      popup_ok(p, "End of file reading orientation matrix");
      rot.PHIBEG = phistart;
      return std::nullopt;
    }
    // The matrix and the missetting angles have to be in the shared blocks before ORISET is
    // called, since the call itself passes only flags.
    x.AMAT = m->A;
    auto& o = p.block<geometry::Orient>();
    o.PHIX = m->missets[0];
    o.PHIY = m->missets[1];
    o.PHIZ = m->missets[2];
    geometry::ORISET(p, 1, 0, 0, 1);
    x.CELLSET = 1;
  }
  if (!ensure_spot_size(p)) {
    rot.PHIBEG = phistart;
    return std::nullopt;
  }
  auto& out = p.block<integrate::OutputFiles>();
  // This has to precede refine_cell_lines, which writes the GENFILE line only if gen_chosen is
  // set.
  if (!out.GENFILESET && out.GENFILE.empty()) {
    out.GENFILE = set.IDENT + ".gen";
    ss.gen_chosen = true;
  }
  // the stored lines: those that would disturb the run commented out, the
  // run's own appended; the store's limit is checked first
  const std::vector<std::string> lines = refine_cell_lines(p, nseg, phimark);
  // The count before anything is appended is also the index of the first new line, used further
  // down to find the run's own RUN.
  const int stored = static_cast<int>(f.stored.size());
  if (stored + static_cast<int>(lines.size()) > core::MAXSTORED) {
    refuse(p, "Too many keyword lines: at most " + std::to_string(core::MAXSTORED) +
                  " stored lines (MAXSTORED)");
    rot.PHIBEG = phistart;
    return std::nullopt;
  }
  // the packs
  auto& pl = p.block<control::ProcessList>();
  int pack = 0;
  // Packs are numbered from 1 straight through the segments. Segments 1 to 2 and 91 to 92 fill
  // packs 1 to 4 with images 1, 2, 91 and 92.
  for (int k = 1; k <= nseg; ++k) {
    const Segment& s = ss.segments[static_cast<size_t>(k)];
    for (int i = 1; i <= s.last - s.first + 1; ++i) {
      ++pack;
      const auto q = static_cast<size_t>(pack);
      pl.IMAGENUM[q] = s.first + i - 1;
      if (phimark) {
        // With a start of 20 and 0.5 degrees an image, the segment's third pack runs from 21.0 to
        // 21.5.
        pl.PACKPHI1[q] = s.phistart + static_cast<float>(i - 1) * s.osc;
        pl.PACKPHI2[q] = pl.PACKPHI1[q] + s.osc;
      } else {
        // phi from the headers: the set-up of a display run reads no header,
        // so the packs get the phi the current image's phi and width give
        pl.PACKPHI1[q] = phistart + static_cast<float>(pl.IMAGENUM[q] - current) * osc;
        pl.PACKPHI2[q] = pl.PACKPHI1[q] + osc;
      }
      if (p.units.debug(core::DEBUG_VQZS))
        p.units.msg(core::strf(" Pack %3d ID%5d Phistart%7.2f Phiend%7.2f", pack, pl.IMAGENUM[q],
                               double(pl.PACKPHI1[q]), double(pl.PACKPHI2[q])));
    }
  }
  // Although the tables above hold the packs of every segment, NPACK counts just those of the
  // first. With two images in segment 1, NPACK is 2 and the first free pack is 3.
  r.NPACK = s1.last - s1.first + 1;
  // the run's first segment, from which the set-up pools the segments' images
  r.FIRST_PART_FIRST = s1.first;
  r.FIRST_PART_LAST = s1.last;
  f.first_free_pack = r.NPACK + 1;
  r.POSTREF = r.MULTISEG = true;
  r.NSEG = nseg;
  c.first_pack = 1;
  if (phimark) save_phi_flags(p);
  // The marking has to come before the new lines are appended, because those contain RUN, PROCESS,
  // POSTREF and SYMMETRY and would be commented out too. Cutting the text to 79 characters keeps
  // the marked line within 80.
  for (std::string& line : f.stored)
    if (disturbs_cell_refinement(line)) line = "!" + line.substr(0, 79);
  // the IMAGE line is commented out with the rest: the segments' PROCESS
  // lines read later in the run are no longer refused as given beside it
  p.block<images::ImageState>().keys.IMAGESET = false;
  for (const std::string& line : lines) f.stored.push_back(line);
  r.NRLINE = 0;
  for (size_t i = static_cast<size_t>(stored); i < f.stored.size(); ++i)
    if (f.stored[i] == "RUN") {
      r.NRLINE = static_cast<int>(i) + 2;
      break;
    }
  // One past the last stored line, again counted from 1.
  f.NTLINE = static_cast<int>(f.stored.size()) + 1;
  if (p.units.debug(core::DEBUG_VQZS)) {
    p.units.msg(core::strf(" NRLINE=%3d NTLINE=%3d", r.NRLINE, f.NTLINE));
    for (size_t i = 0; i < f.stored.size(); ++i)
      p.units.msg(core::strf(" Stored line%3d is: ", static_cast<int>(i + 1)) + f.stored[i]);
  }
  set.IDENT = s1.ident;
  auto& pr = p.block<geometry::PostrefSettings>();
  // An Integrate set-up that held the cell leaves these flags true; a cell refinement needs them
  // cleared.
  pr.FIX.fill(false);
  pr.FIXED = false;
  // Any mode but 1 makes control_set_up ask for a new generate file and MTZ output. If CONTROL
  // refuses, the pack and segment counts go back to zero.
  if (!control_set_up(p, 4, c.first_pack)) {
    r.NPACK = 0;
    r.NSEG = 0;
    return std::nullopt;
  }
  hand_over(p, current, phistart, phiend, ident);
  return 10;
}

// Returns 9 when the run is ready and an empty value to stay in the session. Unlike Refine cell it
// adds no keyword lines but fills the pack tables itself.
std::optional<int> integrate(core::Program& p, SessionCall& c) {
  auto& ss = p.block<SessionState>();
  auto& x = p.block<geometry::Crystal>();
  auto& rot = p.block<geometry::RotPar>();
  auto& img = p.block<images::ImageState>();
  auto& sl = p.block<geometry::SpotCom>();
  auto& slots = p.block<SlotState>();
  auto& pl = p.block<control::ProcessList>();
  auto& r = p.run;
  auto& f = p.frame;
  auto& out = p.block<integrate::OutputFiles>();
  bool small = false;
  if (!common_checks(p, true, small)) return std::nullopt;
  // the run starts afresh
  f.first_free_pack = 1;
  r.NPACK = 0;
  pl.NBLOCKSET = false;
  auto& pr = p.block<geometry::PostrefSettings>();
  pr.FIX.fill(false);
  // An earlier set-up's pool must be gone before this one may set its own, so that display_pool
  // saves the keywords' values.
  keyword_pool(p);
  VQZCSY(p);
  VQZCIO(p, 0, 95, 26, 200, 200);
  missing_parameters(p, c);
  const int current = sl.NUMBER[static_cast<size_t>(std::max(1, sl.ISLOT))];
  const float phistart = rot.PHIBEG, phiend = rot.PHIEND;
  // The questions start over only when the oscillation angle turns out not to be positive; the
  // other ways through leave the function.
  for (;;) {
    int first = current, last = current;
    for (;;) {
      const core::Tokens t = tokens_of(ask(p, "Give first, last image numbers (" +
                                                  std::to_string(current) + "," +
                                                  std::to_string(current) + ") :"));
      // An empty answer keeps the current image for both ends, one number means a single image,
      // and two give the range. Anything else asks again.
      if (t.NTOK <= 0) break;
      if (t.NTOK == 1 && t.is_number(1)) {
        first = last = nint(t.VALUE[1]);
        break;
      }
      if (t.NTOK >= 2 && t.is_number(1) && t.is_number(2)) {
        first = nint(t.VALUE[1]);
        last = nint(t.VALUE[2]);
        break;
      }
    }
    float osc = rot.PHIEND - rot.PHIBEG;
    bool phimark = false;
    bool header = false;
    if (!phi_given(p)) header = yes_no(p, "Use phi values from image header ? (Y):", 'Y') == 'Y';
    if (!header) {
      phimark = true;
      osc = ask_number(p, "Give oscillation angle (" + left(fmt("%4.2f", osc)) + ") :", osc);
      // The proposal counts from the phi stored with the displayed slot: if that is 30 for image
      // 61 and the step is 0.5, image 1 gets 30 - 60 * 0.5 = 0.
      rot.PHIBEG = slots.PHISTART[static_cast<size_t>(std::max(1, sl.ISLOT))] +
                   static_cast<float>(first - current) * osc;
      rot.PHIBEG = ask_number(p, "Give starting phi (" + left(fmt("%7.2f", rot.PHIBEG)) + ") :",
                              rot.PHIBEG);
    }
    // BLOCK and ADD
    say(p, "Give BLOCK and/or ADD keywords if required");
    // The answer may hold both subkeywords, as in "BLOCK 10 ADD 1000", or be empty. A keyword
    // without a number repeats the question, while unknown words are skipped.
    for (;;) {
      const core::Tokens t = tokens_of(ask(p, "(These are subkeywords of PROCESS keyword): "));
      bool bad = false;
      for (int i = 1; i <= t.NTOK; ++i) {
        const std::string w = t.upper(i);
        if (w.rfind("BLOC", 0) == 0 || w.rfind("ADD", 0) == 0) {
          if (!t.is_number(i + 1)) {
            bad = true;
            break;
          }
          if (w[0] == 'B') {
            r.NBLOCK = nint(t.VALUE[i + 1]);
            pl.NBLOCKSET = true;
          } else {
            pl.ADD = nint(t.VALUE[i + 1]);
          }
          // Steps over the number just used so that it is not looked at as a keyword.
          ++i;
        }
      }
      if (!bad) break;
    }
    // the cell
    int pool = 0;  // images the cell is refined over (0: the cell is fixed)
    bool fixcell = yes_no(p, "Refine cell parameters (best done before integration) ? (N):", 'N') != 'Y';
    if (!fixcell) {
      // The range is measured between the starts of the first and last image: images 1 to 31 at
      // 0.5 degrees give 15. A single image gives zero and cannot be used to refine the cell.
      const float range = static_cast<float>(last - first) * osc;
      if (range == 0.0f) {
        say(p, "Cannot refine cell from a single image.");
        fixcell = true;
      } else if (x.NSPGRP < 75 && range < 10.0f) {
        say(p, "The total rotation range (" + fmt("%6.1f", range) + " degrees) is too small");
        say(p, "to ensure accurate refinement.");
        fixcell = yes_no(p, "Do you REALLY want to refine cell (N):", 'N') != 'Y';
      }
      if (!fixcell) {
        // The proposal covers 5 degrees from space group 75 up and 10 below, but no more than the
        // range. For space group 19 at 0.5 degrees an image that is 10 / 0.5 = 20 images, if NIMAX
        // allows it.
        const float use = std::min(x.NSPGRP >= 75 ? 5.0f : 10.0f, range);
        // the post-refinement holds NIMAX images: a finer slicing pools as
        // many as it can
        const int n = std::min(osc > 0.0f ? nint(use / osc) : 0, geometry::NIMAX);
        int k = n;
        for (;;) {
          k = nint(ask_number(p, "Number of images to use (" + core::strf("%2d", n) + ") :",
                              static_cast<float>(n)));
          // The pool can be at most last - first, one less than the number of images. The message
          // is for counts that fit the range but not the tables; other counts out of range just
          // repeat the question.
          if (k > geometry::NIMAX && k <= last - first) {
            say(p, "At most " + std::to_string(geometry::NIMAX) + " images (NIMAX), try again");
            continue;
          }
          if (k >= 0 && k <= last - first) break;
        }
        // the count is the post-refinement's pool; no images, no cell refinement
        pool = k;
        fixcell = k == 0;
        if (fixcell) say(p, "No images to use: the cell will not be refined.");
        pr.FIXED = false;
      }
    }
    if (fixcell) {
      // With the cell held, the pool is set to zero as well, so display_pool is not called below
      // and the keywords' pool stays in force.
      pr.FIX.fill(true);
      pr.FIXED = true;
      pool = 0;
    }
    // the MTZ file
    const int nd = img.set.TEMPLFLAG ? std::clamp(img.set.NDIGIT, 1, 9) : 3;
    std::string mtz = r.HKLOUT;
    // A name given by keyword is kept as the proposal. Otherwise it is built from the identifier
    // and the first image number, padded with zeros: identifier "abc", image 7 and three digits
    // give "abc_007.mtz".
    if (!out.HKLOUTSET) {
      std::string num = std::to_string(first);
      while (static_cast<int>(num.size()) < nd) num.insert(num.begin(), '0');
      mtz = img.set.IDENT + "_" + num + ".mtz";
    }
    // A BLOCK answer sets NBLOCKSET and wins; without one the size follows from the number of
    // images.
    if (!pl.NBLOCKSET) r.NBLOCK = core::BLKSIZE(last - first + 1);
    out.MULTIPLE = false;
    // Separate files are offered only if the run is longer than one block. The lower bound of 1
    // covers a block size of zero or less.
    if (last - first + 1 > std::max(r.NBLOCK, 1) &&
        yes_no(p, "Write a new MTZ file for each block of data ? (N) :", 'N') == 'Y') {
      out.MULTIPLE = true;
      // The block number goes before the extension, so "abc_007.mtz" becomes "abc_007_001.mtz". A
      // name without a dot is left as it is.
      const auto dot = mtz.find_last_of('.');
      if (dot != std::string::npos) mtz.insert(dot, "_001");
    }
    {
      const std::string a = ask_name(p, "MTZ filename (" + mtz + ") :");
      if (!a.empty()) mtz = a;
    }
    r.HKLOUT = mtz.substr(0, 80);
    if (!out.GENFILESET) {
      // The generate file follows the MTZ name finally chosen, with the extension replaced, so
      // this has to wait for the answer above.
      const auto dot = mtz.find_last_of('.');
      out.GENFILE = (dot == std::string::npos ? mtz : mtz.substr(0, dot)) + ".gen";
      ss.gen_chosen = true;
    }
    say(p, core::strf("Integrating images%5d to%5d", first, last));
    if (phimark)
      say(p, core::strf("Starting phi%8.2f oscillation angle%5.2f", double(rot.PHIBEG), double(osc)));
    say(p, core::strf("Images will be integrated in blocks of%4d", r.NBLOCK));
    if (out.MULTIPLE) say(p, "Each block will be written to a separate MTZ file.");
    say(p, "MTZ filename: " + r.HKLOUT);
    say(p, core::strf("Batch numbers will be image number plus%6d", pl.ADD));
    if (small && last > first) {
      say(p, "** Warning, both mosaic spread and beam divergence are very small.");
      say(p, "This will cause problems in postrefinement.");
    }
    const bool go = yes_no(p, "Do you want to proceed (Y):", 'Y') == 'Y';
    VQZCIO(p, 1, 0, 0, 0, 0);
    if (!go) {
      rot.PHIBEG = phistart;
      return std::nullopt;
    }
    // the pack tables hold MAXPAX packs: a longer run is refused before
    // anything is written
    const int count = last - first + 1;
    // The check covers an empty range too: first 10 and last 5 give a count of -4. It must come
    // before the loop that writes to the pack tables.
    if (count < 1 || r.NPACK + count > core::MAXPAX) {
      refuse(p, "Too many images for a run: at most " + std::to_string(core::MAXPAX) +
                    " packs (MAXPAX)");
      rot.PHIBEG = phistart;
      return std::nullopt;
    }
    if (osc <= 0.0f) {
      const char* l1 = "*** ERROR ***";
      const char* l2 = "The oscillation angle per image must be positive";
      p.units.msg(std::string(" ") + l1);
      p.units.msg(std::string(" ") + l2);
      say(p, l1);
      say(p, l2);
      // The dialogue window was closed after the last answer and has to be opened again before the
      // questions are repeated.
      VQZCIO(p, 0, 95, 26, 200, 200);
      continue;
    }
    // Successive images get adjoining phi ranges: with a start of 30 and 0.5 degrees an image, the
    // third pack runs from 31.0 to 31.5.
    for (int i = 0; i < count; ++i) {
      const auto q = static_cast<size_t>(f.first_free_pack + i);
      pl.IMAGENUM[q] = first + i;
      pl.PACKPHI1[q] = rot.PHIBEG + static_cast<float>(i) * osc;
      pl.PACKPHI2[q] = pl.PACKPHI1[q] + osc;
    }
    r.NPACK += count;
    pl.IMGFIRST[1] = first;
    pl.IMGLAST[1] = last;
    pl.BATCHADD[1] = pl.ADD;
    // From here the shared phi range describes the run's first image, no longer the displayed one,
    // whose values are in phistart and phiend.
    rot.PHIEND = rot.PHIBEG + osc;
    if (pool > 0) display_pool(p, pool);
    if (phimark) save_phi_flags(p);
    if (!ensure_spot_size(p)) return std::nullopt;
    c.first_pack = 1;
    if (p.units.debug(core::DEBUG_VQZS))
      p.units.msg(core::strf(" NPACK=%4d NPACKS=%4d IFIRSTPACK=%3d", r.NPACK, count, c.first_pack));
    f.first_free_pack = 1;
    r.NRUN = 1;
    if (!control_set_up(p, 2, c.first_pack)) {
      r.NPACK = 0;
      return std::nullopt;
    }
    // The noted image number and phi go along, not the values now in rot, so that the session
    // reopens on the image it was showing.
    hand_over(p, current, phistart, phiend, img.set.IDENT);
    return 9;
  }
}

// Returns 20 if the user goes ahead and an empty value if not. No strategy options are asked for
// here; the lines shown only explain what can be typed at the prompt.
std::optional<int> strategy(core::Program& p) {
  ensure_spot_size(p);
  VQZCIO(p, 9, 80, 60, 200, 200);
  if (p.run.PROMPTS) {
    say(p, "To test the full rotation for this Laue group just type STRATEGY at the prompt. ");
    say(p, "To test a smaller rotation (eg 60 degrees) in 2 different segments type:");
    say(p, "STRATEGY SEGMENTS 2 ROTATE 60");
    say(p, "A suitable speedup factor will be set by default but can be overridden");
    say(p, "eg STRATEGY ROTATE 60 SEGMENTS 2 SPEEDUP 10");
    say(p, "To try specific phi ranges type : STRATEGY START -20 END 60");
    if (p.block<geometry::Crystal>().ISYS == 3) {
      say(p, "** IMPORTANT ** For orthorhombic space groups you should also try:");
      say(p, "STRATEGY ALT (abbreviation for ALTERNATE).");
      say(p, "This sometimes (rarely) gives better completeness.");
      say(p, "This must be done as a separate STRATEGY run.");
    }
  }
  if (yes_no(p, "Do you want to proceed (Y):", 'Y') != 'Y') {
    VQZCIO(p, 1, 0, 0, 0, 0);
    return std::nullopt;
  }
  // the image title is blanked: the session after the strategy run draws
  // the image afresh
  p.block<DisplayState>().DISPNAME.clear();
  return 20;
}

void keyword_input(core::Program& p, SessionCall& c) {
  auto& ss = p.block<SessionState>();
  DSPKEY(p, true, p.run.PROMPTS, c.first_pack);
  // The keywords may have changed the wavelength, so the panel's copy is refreshed before VQZPAR
  // is given the values.
  ss.values.wavelength = p.block<geometry::RotPar>().WAVELENGTH;
  VQZPAR(p, ss.values);
}

}  // namespace rav::display
