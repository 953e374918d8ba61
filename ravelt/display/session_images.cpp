// The image and spot actions of the display session: Read image, Find
// spots (with spots added by clicking), Edit spots, Read spot list, Save
// spots, Clear spots, Select images and Bad spots.
#include <algorithm>
#include <cmath>

#include "dspgeom.hpp"
#include "layer.hpp"
#include "pattern.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/keyline.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/geometry/rdspots.hpp"
#include "ravelt/geometry/spot_search_settings.hpp"
#include "ravelt/geometry/spotcom.hpp"
#include "ravelt/geometry/spotsize.hpp"
#include "ravelt/geometry/spotsrch.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/openods.hpp"
#include "ravelt/integrate/output_files.hpp"
#include "session.hpp"
#include "spots.hpp"
#include "startup.hpp"

namespace rav::display {

namespace {

constexpr const char* kEndEdit = "Please end the spot edit first";

// True means the popup has been shown and the caller must return at once. Callers test this before
// they touch any state, so a refused action leaves the slots, names and flags as they were.
bool refused_while_editing(core::Program& p) {
  if (!p.block<SessionState>().spot_edit) return false;
  popup_ok(p, kEndEdit);
  return true;
}

// A message to the log, the terminal when online and the text window.
void tell(core::Program& p, const std::string& line) {
  p.units.msg(" " + line);
  VQZTXT(p, line, 1);
}

// The sign is dropped and the number padded with zeros to at least `nd` digits, without cutting
// longer ones: 7 with `nd` 3 gives "007", 1234 gives "1234". The widening to long long comes
// before abs because the absolute value of the smallest int does not fit an int.
std::string digits(int n, int nd) {
  std::string s = std::to_string(std::abs(static_cast<long long>(n)));
  while (static_cast<int>(s.size()) < nd) s.insert(s.begin(), '0');
  return s;
}

}  // namespace

// Lines go into the message store from entry 1, each with a blank in its first column. Lines
// beyond NMSGLINES are dropped, and one longer than MSGLINELEN - 1 characters is cut, so a caller
// has to keep its text within both limits.
void show_message_lines(core::Program& p, const std::vector<std::string>& lines, bool log) {
  p.msgs.clear();
  for (size_t i = 0; i < lines.size() && i < static_cast<size_t>(core::NMSGLINES); ++i) {
    if (log) p.units.msg(" " + lines[i]);
    std::string& m = p.msgs.line[i + 1];
    m.assign(core::MSGLINELEN, ' ');
    m.replace(1, std::min(lines[i].size(), m.size() - 1), lines[i], 0, m.size() - 1);
  }
  core::FLUSHMSG(p, false);
}

// Must run after IDENT, NUMBERTEXT or the current slot changes, or the file names still point to
// the previous image. IDENT "abcd" with number text "007" gives "abcd_007.spt" and "abcd_007.mat".
// An empty IDENT leaves both names alone, and NEWMATMODE 2 keeps the matrix name as it stands.
void derived_names(core::Program& p) {
  auto& set = p.block<images::ImageState>().set;
  auto& in = p.block<control::KeywordInput>();
  if (set.IDENT.empty()) return;
  const std::string stem = set.IDENT + "_" + in.NUMBERTEXT;
  p.block<geometry::SpotCom>().NAME = stem + ".spt";
  if (p.block<integrate::OutputFiles>().NEWMATMODE != 2)
    p.run.NEWMAT = stem + ".mat";
}

// ---- Read image ---------------------------------------------------------------

namespace {

// The distance of the image just read, when its header holds one: it
// replaces the current distance unless a DISTANCE keyword gave that, which
// is then kept, with a warning when the header's distance moved from that
// of the previous image (`previous`, mm; 0 when that header held none).
void header_distance(core::Program& p, double previous) {
  auto& keys = p.block<images::ImageState>().keys;
  auto& film = p.block<geometry::FilmCon>();
  const double header = p.block<images::ImageState>().hdr.HDRDIST;
  if (header <= 0.0) return;
  if (keys.DISTKEY) {
    if (previous > 0.0 && std::fabs(header - previous) > 0.1)
      tell(p, "** Warning, distance in header has changed, now" + fortran_f(header, 8, 2) +
                  "mm. **");
    return;
  }
  // XTOFD and keys.DIST are in hundredths of a millimetre while the header and the panel value are
  // in millimetres, hence the factors: a header distance of 150 is stored as 15000 and shown as
  // 150. A change of up to 0.1 mm is taken over without a message.
  const double old = film.XTOFD * 0.01;
  if (std::fabs(old - header) > 0.1)
    tell(p, "Warning, distance from header updated from" + fortran_f(old, 8, 2) + " to" +
                fortran_f(header, 8, 2) + "mm.");
  film.XTOFD = static_cast<float>(100.0 * header);
  keys.DIST = 100.0 * header;
  keys.DISTSET = true;
  auto& ss = p.block<SessionState>();
  ss.values.distance = static_cast<float>(header);
  if (p.block<DispCom>().PANELOPEN) VQZPAR(p, ss.values);
}

}  // namespace

// Works on the slot after the last one and counts it in NSLOTS only once the image has been
// opened. After a failure the prompt comes back for another try; an empty answer leaves without a
// new slot. The order then matters: names, saved phi flags, phi values, and the drawing last,
// because each step reads what the one before it set.
void read_image(core::Program& p, SessionCall& c) {
  if (refused_while_editing(p)) return;
  auto& ss = p.block<SessionState>();
  auto& slots = p.block<SlotState>();
  auto& sl = p.block<geometry::SpotCom>();
  auto& img = p.block<images::ImageState>();
  auto& set = img.set;
  auto& in = p.block<control::KeywordInput>();
  auto& rot = p.block<geometry::RotPar>();
  // every image read takes a slot of the spot list, which holds MAXSPTIMG
  if (slots.NSLOTS >= geometry::MAXSPTIMG) {
    popup_ok(p, "No more images can be read: the spot list holds " +
                    std::to_string(geometry::MAXSPTIMG) + " image slots (MAXSPTIMG)");
    return;
  }
  VQZCIO(p, 0, 100, 6, 200, 200);
  const int slot = slots.NSLOTS + 1;
  const int previous = sl.NUMBER[static_cast<size_t>(slots.NSLOTS)];
  // Taken before OPENODS fills in the header of the new image; header_distance needs the old value
  // to see whether the header's distance has moved.
  const double previous_distance = img.hdr.HDRDIST;
  int number = 0;
  for (;;) {
    const std::string a = ask(p, "Give image number or full file name (C/R to exit): ");
    const core::Tokens t = tokens_of(a);
    if (t.NTOK <= 0) {
      VQZCIO(p, 1, 0, 0, 0, 0);
      return;
    }
    // Typing a full file name overwrites these before it is known whether the image can be opened.
    // The copies are put back on failure, so that a plain number typed next refers to the earlier
    // image series.
    const std::string saved_ident = set.IDENT, saved_ext = set.EXTENSION,
                      saved_number = in.NUMBERTEXT;
    const auto saved_dirs = set.DIRNAMES;
    if (t.ITYP[1] == core::TOK_NUMBER) {
      number = whole(t.VALUE[1], true);
      in.NUMBERTEXT = set.TEMPLFLAG ? digits(number, std::max(set.NDIGIT, 1)) : digits(number, 3);
    } else {
      // a full file name: directory, stem, separator, number, extension
      std::string name(t.text(1));
      std::string dir;
      // A directory may end in a slash or in a closing bracket. It is split off first, so that a
      // dot or separator inside the directory part is not mistaken for the one in the file name.
      const auto slash = name.find_last_of("/]");
      if (slash != std::string::npos) {
        dir = name.substr(0, slash + 1);
        name = name.substr(slash + 1);
      }
      std::string ext;
      const auto dot = name.find_last_of('.');
      if (dot != std::string::npos) {
        ext = name.substr(dot + 1, 8);
        name = name.substr(0, dot);
      }
      // The last separator counts, so a stem may contain the separator itself: with "_" as SEP,
      // "my_xtal_012.img" gives stem "my_xtal", number text "012" and extension "img".
      const auto sep = name.find_last_of(set.SEP);
      if (sep == std::string::npos) {
        show_message_lines(p, {"Illegal filename: " + std::string(t.text(1)),
                               "If not of standard type (abcd_123.img) then use the TEMPLATE keyword."},
                           true);
        continue;
      }
      const std::string num = name.substr(sep + 1, 6);
      const core::Tokens nt = tokens_of(num);
      // The last test of the typed name. Both rejections come before any setting is changed, which
      // is why they can go back to the prompt without restoring anything.
      if (nt.NTOK != 1 || !nt.is_number(1)) {
        tell(p, "Illegal filename: " + std::string(t.text(1)));
        continue;
      }
      number = whole(nt.VALUE[1], true);
      set.IDENT = name.substr(0, sep);
      set.IDENTSET = true;
      set.TEMPLFLAG = false;
      if (!ext.empty()) set.EXTENSION = ext;
      if (!dir.empty()) set.DIRNAMES = {dir};
      // The number text is kept as typed, leading zeros included, because derived_names builds the
      // file names from it; `number` alone would lose them.
      in.NUMBERTEXT = num;
    }
    // the image into the new slot
    sl.NUMBER[static_cast<size_t>(slot)] = number;
    p.block<control::ProcessList>().IMAGENUM[static_cast<size_t>(slot)] = number;
    int n = number, mode = 1;
    bool packed = set.PACKED, force = true;
    std::string name;
    images::OPENODS(img, p.units, n, slot, mode, packed, name, force, c.request);
    // OPENODS reports failure through `n`, which went in as the image number. This is why a copy
    // of `number` is passed: the original is still needed for the phi step below.
    if (n <= -999) {
      if (n == images::IMAGE_MISSING)
        VQZTXT(p, "Image does not exist, try again", 1);
      else if (n == images::IMAGE_READ_ERROR)
        VQZTXT(p, "Image exists, but is wrong size (not finished ?), try again", 1);
      else if (n == images::IMAGE_BAD_HEADER)
        VQZTXT(p, "Error decoding image header, see terminal window for details.", 1);
      else
        VQZTXT(p, " ", 1);
      // the slot is given up again
      sl.NUMBER[static_cast<size_t>(slot)] = 0;
      set.IDENT = saved_ident;
      set.EXTENSION = saved_ext;
      set.DIRNAMES = saved_dirs;
      in.NUMBERTEXT = saved_number;
      continue;
    }
    break;
  }
  // From here on the slot counts as used and is the current one. Everything below indexes by
  // `slot` or relies on ISLOT.
  slots.NSLOTS = slot;
  sl.ISLOT = slot;
  derived_names(p);
  // the phi flags a run set-up saved
  auto& keys = img.keys;
  // The flags have to be back before the header's phi values are considered below, since ANGLESET
  // decides whether the header may replace the current angles. They are restored once; later reads
  // leave them alone.
  if (ss.phi_saved) {
    keys.STARTSET = ss.saved_phigiven;
    keys.ANGLESET = ss.saved_phioverride;
    ss.phi_saved = false;
  }
  // phi moves on to this image
  ss.osc = rot.PHIEND - rot.PHIBEG;
  if (slot >= 2) {
    // Phi advances by one oscillation per image number, counted from the image in the slot before.
    // With image 5 at 10.0 to 10.5, reading image 8 gives 10.0 + 0.5 * 3 = 11.5 to 12.0; a lower
    // number moves phi back. The first slot has no predecessor and keeps the current angles.
    rot.PHIBEG += ss.osc * static_cast<float>(number - previous);
    rot.PHIEND = rot.PHIBEG + ss.osc;
  }
  // Header angles override the computed step, unless ANGLESET says that the angles were fixed
  // otherwise. The prompt below uses the same condition for its wording.
  if (keys.HEADERVALUES && !keys.ANGLESET) {
    rot.PHIBEG = static_cast<float>(keys.PHIBEG);
    rot.PHIEND = static_cast<float>(keys.PHIEND);
    ss.osc = rot.PHIEND - rot.PHIBEG;
  }
  if (keys.HEADERVALUES) header_distance(p, previous_distance);
  for (;;) {
    const std::string a = ask(p, (keys.HEADERVALUES && !keys.ANGLESET
                                      ? "Start and end phi values from header ("
                                      : "Start and end phi values (") +
                                     left(fortran_f(rot.PHIBEG, 8, 2)) + "," +
                                     left(fortran_f(rot.PHIEND, 8, 2)) +
                                     ") :");
    const core::Tokens t = tokens_of(a);
    // An empty answer accepts the angles shown. One number alone is refused, since both ends are
    // needed.
    if (t.NTOK <= 0) break;
    if (t.NTOK >= 2 && t.is_number(1) && t.is_number(2)) {
      rot.PHIBEG = t.VALUE[1];
      rot.PHIEND = t.VALUE[2];
      break;
    }
    VQZTXT(p, "Error in input, try again", 1);
  }
  slots.PHISTART[static_cast<size_t>(slot)] = rot.PHIBEG;
  slots.PHIMID[static_cast<size_t>(slot)] = 0.5f * (rot.PHIBEG + rot.PHIEND);
  sl.PHI[static_cast<size_t>(slot)] = slots.PHIMID[static_cast<size_t>(slot)];
  // Worked out again because the typed angles may have changed the width, and the next read steps
  // by the current phi range.
  ss.osc = rot.PHIEND - rot.PHIBEG;
  VQZCIO(p, 1, 0, 0, 0, 0);
  VQZNOT(p, ss.notice);
  // the new image, and nothing of the last one
  auto& ds = p.block<DisplayState>();
  ds.LOW = ds.HIGH = 0;
  DSPIMG(p);
  ss.image_drawn = p.block<DispCom>().IMAGEOPEN;
  ss.prediction_shown = false;
  ss.current_spots = 0;
  // Empty arrays mean that no spots are drawn. find_spots then starts its search from scratch, and
  // edit_spots refuses to start.
  auto& da = p.block<DisplayArrays>();
  da.DX.clear();
  da.DY.clear();
  da.DK.clear();
  ds.ZOOM = 0;
  backstop_circle(p);
  // The count says whether a pattern was on display before. If so, it is drawn again for the new
  // image and the count replaced by what DSPPRD returns.
  if (ss.predicted_drawn >= 1) ss.predicted_drawn = DSPPRD(p, ss.mode);
  // Hiding applied to the spots of the previous image. The menu text has to go back together with
  // the flag, or the item would offer "Display spots" while clear_spots would act as "Clear
  // spots". Index 4 is menu position 5.
  if (ss.spots_hidden) {
    if (ss.image_display) ss.main_items[4] = "Clear spots";
    ss.spots_hidden = false;
    show_menu(p);
  }
  ++in.IMAGECOUNT;
  waiting_box(p);
}

// ---- Find spots ---------------------------------------------------------------

namespace {

}  // namespace

bool beam_message(core::Program& p) {
  auto& ss = p.block<SessionState>();
  // A true result ends the caller's action, so the first choice of the item shows the message and
  // the second goes on with the current beam values. The flag is set only after the user has
  // answered the message.
  if (p.block<control::ProcessList>().BEAMSOURCE != 0 || ss.beam_asked) return false;
  VQZCIO(p, 0, 80, 6, 200, 200);
  show_message_lines(p, {"The direct beam coordinates have not been specified.",
                         "The current values are the centre of the detector.",
                         "Use the parameter window or keyword input (BEAM) if the position",
                         "of the beam is known.", "Enter \"return\" to continue"},
                     false);
  std::string a;
  VQZRDS(p, a);
  VQZCIO(p, 1, 0, 0, 0, 0);
  ss.beam_asked = true;
  return true;
}

namespace {

// The spot box and separation, when not set: false on failure.
bool spot_size(core::Program& p, int image) {
  auto& ss = p.block<SessionState>();
  auto& box = p.block<geometry::IntegrationSettings>().raster;
  // With both already set there is nothing to determine, and box_found and sep_found keep their
  // earlier values, so the record of what the session found survives repeated searches.
  if (box.RASTSET && box.separation_given()) return true;
  int box_given = box.RASTSET ? 1 : 0, sep_given = box.separation_given() ? 1 : 0, ierr = 0;
  std::array<int, 5> raster{box.NXS, box.NYS, box.NC, box.NRX, box.NRY};
  auto& scan = p.block<geometry::ScanPar>();
  int sepx = box.SEPARATION[0], sepy = box.SEPARATION[1];
  // Remembered before SPOTSIZE and the take calls, because afterwards a value that was given can
  // no longer be told from one just found. Only a part that was missing is stored, and only that
  // part is marked as found.
  const bool had_box = box.RASTSET, had_sep = box.separation_given();
  geometry::SPOTSIZE(p, box_given, sep_given, raster, image, scan.MINDTX, scan.MINDTY, sepx, sepy,
                     0, ierr);
  if (ierr != 0) {
    ss.box_found = ss.sep_found = false;
    return false;
  }
  // what the spot sizes set is the session's from now on (and goes into the
  // keywords the session writes)
  if (!had_box && box_given) box.take_box(raster);
  if (!had_sep && sep_given) box.take_separation(sepx, sepy);
  ss.box_found = !had_box && box.RASTSET;
  ss.sep_found = !had_sep && box.separation_given();
  return true;
}

}  // namespace

bool ensure_spot_size(core::Program& p) {
  // Slots count from 1, so with no current slot the first one is used.
  return spot_size(p, p.block<geometry::SpotCom>().NUMBER[static_cast<size_t>(
                          std::max(1, p.block<geometry::SpotCom>().ISLOT))]);
}

// One menu item with two roles: it starts a search or manual adding, and while add_spots is on it
// ends the adding. In the autoindex chain it also saves the spots and calls autoindex, either at
// its end or, when spots are being added by hand, at the later call that ends the adding.
void find_spots(core::Program& p, SessionCall& c) {
  if (refused_while_editing(p)) return;
  auto& ss = p.block<SessionState>();
  auto& sl = p.block<geometry::SpotCom>();
  auto& slots = p.block<SlotState>();
  auto& spot = p.block<geometry::SpotSearchSettings>();
  auto& rot = p.block<geometry::RotPar>();
  const auto& scan = p.block<geometry::ScanPar>();
  const auto& det = p.block<geometry::DetPar>();
  const auto& film = p.block<geometry::FilmCon>();
  // step 1: the item ends add-spots mode
  if (ss.add_spots) {
    ss.add_spots = false;
    set_item(p, 2, "Find spots");
    VQZCIO(p, 1, 0, 0, 0, 0);
    if (ss.chain) {
      DSPSAV(p, true);
      autoindex(p, c);
    }
    return;
  }
  // step 2
  if (beam_message(p)) return;
  // step 3
  if (rot.PHIEND - rot.PHIBEG <= 0.0f) {
    VQZCIO(p, 0, 100, 2, 200, 200);
    for (;;) {
      const core::Tokens t = tokens_of(ask(p, "Start and end phi values ? :"));
      if (t.NTOK >= 2 && t.is_number(1) && t.is_number(2)) {
        rot.PHIBEG = t.VALUE[1];
        rot.PHIEND = t.VALUE[2];
        break;
      }
    }
    const auto s = static_cast<size_t>(sl.ISLOT);
    slots.PHISTART[s] = rot.PHIBEG;
    slots.PHIMID[s] = 0.5f * (rot.PHIBEG + rot.PHIEND);
    VQZCIO(p, 1, 0, 0, 0, 0);
    VQZNOT(p, ss.notice);
  }
  // steps 4 and 5: the background strip on the side of the beam away from the edge
  const int W = scan.NREC, H = scan.IYLEN;
  const float pix = scan.PIXEL;
  // Beam position in millimetres, from coordinates in hundredths of a millimetre. The tests below
  // compare it with the scan size in pixels times the pixel size.
  const float bx = (det.XCEN - film.CCX[0]) * 0.01f, by = (det.YCEN - film.CCY[0]) * 0.01f;
  // The sign of RMIN and RMAX tells on which side of the beam the strip lies. Both get the same
  // sign and keep their size.
  auto sign_to = [&](float towards) {
    const float s = towards < 0.0f ? -1.0f : 1.0f;
    spot.RMIN = s * std::fabs(spot.RMIN);
    spot.RMAX = s * std::fabs(spot.RMAX);
  };
  // The side changes only when the beam is more than 4.5 % of the width off the middle, so a
  // nearly central beam keeps the user's choice. With 2000 pixels of 0.1 mm the limit is 9 mm: a
  // beam at 120 mm is 20 mm off and turns the strip to the negative side, one at 105 mm changes
  // nothing.
  if (ss.rotation_along_x && std::fabs(bx - W * pix / 2) > 0.045f * W * pix)
    sign_to(W * pix / 2 - bx);
  if (!ss.rotation_along_x && std::fabs(by - H * pix / 2) > 0.045f * H * pix)
    sign_to(H * pix / 2 - by);
  if (pix > 0.0f) {
    const bool along_x = spot.XOFFSW || !spot.YOFFSW;
    const int b = along_x ? static_cast<int>(bx / pix) : static_cast<int>(by / pix);
    const int extent = along_x ? W : H;
    int rmin = whole(spot.RMIN / pix, true);
    int rmax = whole(spot.RMAX / pix, true);
    // Limits are offsets from the beam pixel `b`. One that leaves the scan is pulled back to one
    // pixel inside the edge: with b = 1000 and extent 2000, an offset of 1100 becomes 999 (pixel
    // 1999), and -1000 becomes -998 (pixel 2).
    auto inside = [&](int r) {
      if (b + r < 1) return 2 - b;
      if (b + r > extent) return extent - b - 1;
      return r;
    };
    const int nmin = inside(rmin), nmax = inside(rmax);
    // Written back only after a real change, so that rounding to whole pixels does not alter
    // limits that already fit.
    if (nmin != rmin || nmax != rmax) {
      spot.RMIN = nmin * pix;
      spot.RMAX = nmax * pix;
      popup_ok(p, std::string(nmin != rmin ? "Rmin" : "Rmax") +
                      " has been changed to avoid going outside scanned area");
      VQZPAR(p, ss.values);
    }
  }
  // step 6: a search without drawn spots starts from scratch; with spots
  // drawn it goes on from the last panel edit of the search
  int& restart = ss.restart;
  // `restart` refers to the session's own value, so a code set here or changed by the search stays
  // for the next call.
  if (p.block<DisplayArrays>().DX.empty()) restart = 0;
  if (restart == 0) {
    DSPSTRIP(p);
    if (p.run.PROMPTS) {
      std::string a;
      bool open = false;
      DSPFSH(p, true, a, open);
      const auto first = std::string(trimmed(a));
      // An empty answer or one beginning with Y goes on; anything else cancels before the slot is
      // marked as having spots.
      if (!first.empty() && std::toupper(static_cast<unsigned char>(first[0])) != 'Y') {
        VQZCIO(p, 1, 0, 0, 0, 0);
        VQZCVC(p);
        return;
      }
    }
  }
  // step 7
  const auto slot = static_cast<size_t>(std::max(1, sl.ISLOT));
  // Marked ahead of the choice between searching and clicking, as the manual path does not mark
  // the slot elsewhere in this function. A search that ends with no spots or too few pixels takes
  // HASSPOTS back.
  slots.HASSPOTS[slot] = true;
  sl.WRITE[slot] = 1;
  if (!p.block<DispCom>().TEXT1OPEN) VQZCIO(p, 0, 56, 12, 200, 200);
  // step 8
  bool manual = yes_no(p, "Do you want to find spots manually ? (N)", 'N') == 'Y';
  if (!manual) {
    // step 9
    VQZCSY(p);
    VQZCVC(p);
    bool automatic = false;
    // Without a given threshold, code 10 replaces whatever code a panel edit left, since those
    // edits build on a threshold that is already there.
    if (!spot.THRESHSET) {
      restart = 10;
      automatic = true;
    }
    const int image = sl.NUMBER[slot];
    if (!spot_size(p, image)) {
      VQZBOX(p, -1, "");
      return;
    }
    VQZBOX(p, 0, "Finding spots");
    // step 10
    for (;;) {
      int print = 1, window = 1, ierr = 0;
      geometry::SPOTSRCH(p, restart, image, print, window, ierr);
      // A positive code is the radius in pixels at which the search failed; times the pixel size
      // it is shown in millimetres, the unit of Rmin and Rmax.
      if (ierr > 0) {
        popup_ok(p, "Too few pixels with non-zero values at radius" +
                        fortran_f(ierr * pix, 6, 1) + "mm, change Rmin or Rmax");
        slots.HASSPOTS[slot] = false;
        VQZBOX(p, -1, "");
        return;
      }
      if (ierr == -1) {
        popup_ok(p, "No spots found");
        slots.HASSPOTS[slot] = false;
        VQZBOX(p, -1, "");
        return;
      }
      // Too many spots: the threshold grows by half and the search runs again. Starting at 10 it
      // goes 15, 22.5, 33.8 and so on; the eleventh raise gives about 865, and the twelfth, about
      // 1297, passes the limit of 1000 and ends the search.
      if (ierr == -2) {
        spot.THRESH *= 1.5f;
        if (spot.THRESH >= 1000.0f) {
          slots.HASSPOTS[slot] = false;
          VQZBOX(p, -1, "");
          return;
        }
        const std::string m = "Too many spots found, threshold increased to" +
                              fortran_f(spot.THRESH, 8, 1);
        p.units.msg(" " + m);
        popup_ok(p, m);
        VQZPAR(p, ss.values);
        continue;
      }
      if (ierr == -3) {
        p.units.msg(" The total number of spots found is too large (maximum " +
                    std::to_string(geometry::NSPOTS) + ").");
        p.units.msg(" Either increase the spot search threshold, or change parameter NSPOTS");
        p.units.msg(" and recompile program.");
        popup_ok(p, "Too many spots to store (max " + std::to_string(geometry::NSPOTS) +
                        ") increase threshold");
        // Leaves only the loop: the drawing and the question about adding spots still follow, but
        // current_spots is not updated.
        break;
      }
      if (automatic) VQZPAR(p, ss.values);
      ss.spots_changed = true;
      // FIRST and LAST are both inclusive, so 101 to 150 makes 50 spots. A range that is reversed
      // or ends at 0 counts as empty.
      ss.current_spots = sl.LAST[slot] >= sl.FIRST[slot] && sl.LAST[slot] > 0
                             ? sl.LAST[slot] - sl.FIRST[slot] + 1
                             : 0;
      flush_events();
      break;
    }
    DSPSPOT(p, 0);
    // step 11
    manual = yes_no(p, "Do you want to add spots manually ? (N)", 'N') == 'Y';
    // When spots are to be added the text window stays open for the instructions; the call that
    // ends the adding closes it.
    if (!manual) VQZCIO(p, 1, 0, 0, 0, 0);
  }
  if (manual) {
    // step 12
    VQZTXT(p, "Add spots by clicking on them with the mouse", 1);
    VQZTXT(p, "All added spots will have an I/sig(I) of 1000", 1);
    VQZTXT(p, "To finish, select \"End add spots\" in menu", 1);
    if (ss.spot_size[0] <= 0 || ss.spot_size[1] <= 0) ss.spot_size = {5, 5};
    if (yes_no(p, "Change the spot size (" + core::strf("%2d", ss.spot_size[0]) + " by" +
                      core::strf("%2d", ss.spot_size[1]) + " pixels) (N) ?",
               'N') == 'Y') {
      for (;;) {
        const core::Tokens t = tokens_of(ask(p, "Give new spot size:"));
        if (t.NTOK >= 2 && t.is_number(1) && t.is_number(2)) {
          // Sizes are truncated, not rounded: "6.9 7.2" gives 6 by 7 pixels.
          ss.spot_size = {whole(t.VALUE[1], false), whole(t.VALUE[2], false)};
          break;
        }
      }
    }
    VQZTXT(p, "Select spots with mouse", 1);
    set_item(p, 2, "End add spots");
    ss.add_spots = true;
  }
  // step 14
  VQZBOX(p, -1, "");
  // While spots are still being added the chain has to wait, or it would save and index an
  // incomplete list; step 1 takes it up again.
  if (ss.chain && !ss.add_spots) {
    DSPSAV(p, true);
    autoindex(p, c);
  }
}

// A full list brings the popup and no redraw. Add-spots mode stays on either way, until its menu
// item is chosen again.
void add_spot_click(core::Program& p, int x, int y) {
  auto& ss = p.block<SessionState>();
  int status = 0;
  DSPADD(p, x, y, ss.spot_size[0], ss.spot_size[1], 2 * ss.spot_size[0], 2 * ss.spot_size[1],
         status);
  if (status == ADD_LIST_FULL)
    popup_ok(p, "More than" + core::strf("%6d", geometry::NSPOTS) + " spots found (parameter NSPOTS)");
  else
    DSPSPOT(p, 1);
}

// ---- editing, saving, clearing, selecting ---------------------------------------------

void edit_spots(core::Program& p) {
  auto& ss = p.block<SessionState>();
  if (!ss.spot_edit && p.block<DisplayArrays>().DX.empty()) {
    popup_ok(p, "There are no spots to edit !");
    return;
  }
  if (!ss.spot_edit) {
    DSPEDH(p, p.run.PROMPTS);
    set_item(p, 3, "End edit");
    ss.spot_edit = true;
    return;
  }
  VQZCIO(p, 1, 0, 0, 0, 0);
  ss.spot_list_read = ss.spot_edit = false;
  set_item(p, 3, "Edit spots");
}

// The text of menu position 7 serves as the state: read the list, then edit it, then end the edit.
// Changing one of these strings in one place only would break the sequence.
void read_spot_list(core::Program& p) {
  auto& ss = p.block<SessionState>();
  // A reference to the live menu text, which set_item may change. It is therefore compared before
  // any set_item call and not read again afterwards.
  const std::string& text = ss.run_items[6];
  if (text == "End edit") {
    VQZCIO(p, 1, 0, 0, 0, 0);
    DSPEDS(p);
    ss.spot_list_read = ss.spot_edit = false;
    set_item(p, 7, "Read spot list");
    return;
  }
  // After a failed read the text already says "Edit spot list" but spot_list_read is false, so
  // choosing the item falls through and tries the read again.
  if (text == "Edit spot list" && ss.spot_list_read) {
    DSPEDH(p, p.run.PROMPTS);
    set_item(p, 7, "End edit");
    ss.spot_edit = true;
    return;
  }
  set_item(p, 7, "Edit spot list");
  int istat = 1;
  geometry::RDSPOTS(p, istat);
  ss.spot_list_read = istat == 0;
  if (ss.spot_list_read) DSPSPOT(p, 0);
}

void save_spots(core::Program& p) {
  if (refused_while_editing(p)) return;
  DSPSAV(p, false);
  // Withdraws the mark that find_spots and select_images set when the list or the selection
  // changed.
  p.block<SessionState>().spots_changed = false;
}

void clear_spots(core::Program& p) {
  auto& ss = p.block<SessionState>();
  // Hidden spots are only off the screen and still stored, so this branch draws them again and
  // asks nothing.
  if (ss.spots_hidden) {
    set_item(p, 5, "Clear spots");
    DSPSPOT(p, 0);
    ss.spots_hidden = false;
    return;
  }
  VQZCIO(p, 0, 75, 3, 200, 200);
  if (yes_no(p, "Do you want simply want to remove spots from the display (Y):", 'Y') == 'Y') {
    VQZCSY(p);
    VQZCIO(p, 1, 0, 0, 0, 0);
    set_item(p, 5, "Display spots");
    ss.spots_hidden = true;
    return;
  }
  if (yes_no(p, "Do you want to delete all stored spots (Y):", 'Y') == 'Y') {
    auto& sl = p.block<geometry::SpotCom>();
    auto& slots = p.block<SlotState>();
    // The current image survives the deletion: its number and phi values are copied before the
    // lists are cleared and put back as slot 1. The next image read then takes slot 2 and steps
    // its phi from this number.
    const auto cur = static_cast<size_t>(std::max(1, sl.ISLOT));
    const int number = sl.NUMBER[cur];
    const float ps = slots.PHISTART[cur], pm = slots.PHIMID[cur];
    sl.clear();
    slots.HASSPOTS.fill(false);
    sl.WRITE.fill(0);
    sl.NUMBER.fill(0);
    sl.NUMBER[1] = number;
    p.block<control::ProcessList>().IMAGENUM[1] = number;
    slots.PHISTART[1] = ps;
    slots.PHIMID[1] = pm;
    slots.NSLOTS = 1;
    sl.ISLOT = 1;
    ss.current_spots = 0;
    VQZCSY(p);
    auto& da = p.block<DisplayArrays>();
    da.DX.clear();
    da.DY.clear();
    da.DK.clear();
  }
  VQZCIO(p, 1, 0, 0, 0, 0);
}

// Typed slot numbers select those slots; an empty answer selects each used slot that has spots.
// Anything that is not a number brings the selection back up without a change.
void select_images(core::Program& p) {
  if (refused_while_editing(p)) return;
  auto& sl = p.block<geometry::SpotCom>();
  auto& slots = p.block<SlotState>();
  auto& in = p.block<control::KeywordInput>();
  const auto& set = p.block<images::ImageState>().set;
  for (;;) {
    std::string answer;
    DSPSEL(p, answer);
    const core::Tokens t = tokens_of(std::string(trimmed(answer)));
    bool numbers = true;
    for (int i = 1; i <= t.NTOK; ++i) numbers = numbers && t.is_number(i);
    if (!numbers) continue;
    int current = 0;
    if (t.NTOK > 0) {
      for (int s = 1; s <= geometry::MAXSPTIMG; ++s) sl.WRITE[static_cast<size_t>(s)] = 0;
      bool repeat = false;
      for (int i = 1; i <= t.NTOK; ++i) {
        const int s = whole(t.VALUE[i], true);
        if (s < 1 || s > slots.NSLOTS) {
          if (popup_two(p, "There is no slot number" + core::strf("%5d", s), "",
                        "Repeat selection", "Abort") == 1) {
            repeat = true;
            break;
          }
          return;
        }
        sl.WRITE[static_cast<size_t>(s)] = 1;
        // The first slot typed becomes the current one, whatever its position: "3 1 5" marks slots
        // 1, 3 and 5 for writing and makes 3 current.
        if (current == 0) current = s;
      }
      if (repeat) continue;
    } else {
      for (int s = 1; s <= slots.NSLOTS; ++s) {
        sl.WRITE[static_cast<size_t>(s)] = slots.HASSPOTS[static_cast<size_t>(s)] ? 1 : 0;
        if (current == 0 && slots.HASSPOTS[static_cast<size_t>(s)]) current = s;
      }
    }
    p.block<SessionState>().spots_changed = true;
    // Stays 0 when the answer was empty and no slot has spots; the current slot and the file names
    // are then kept. Otherwise the number text is rebuilt before derived_names, which reads it.
    if (current > 0) {
      sl.ISLOT = current;
      in.NUMBERTEXT = digits(sl.NUMBER[static_cast<size_t>(current)],
                             set.TEMPLFLAG ? std::clamp(set.NDIGIT, 1, 9) : 3);
      derived_names(p);
    }
    return;
  }
}

// Starts and ends the mode by turns; the changes themselves are made click by click in
// bad_spot_click, so ending it has nothing left to apply.
void bad_spots(core::Program& p) {
  auto& ss = p.block<SessionState>();
  if (!ss.bad_spot_edit) {
    set_item(p, 9, "End spot edit");
    VQZCIO(p, 0, 75, 20, 200, 200);
    VQZTXT(p, "Bad spots are indicated by a red cross.", 1);
    VQZTXT(p, "Click the mouse on a spot to change its status.", 1);
    VQZTXT(p, "ie a \"Bad spot\" will be accepted, an accepted spot will become rejected.", 1);
    VQZTXT(p, "When finished, choose the \"End spot edit\" menu item.", 1);
    ss.bad_spot_edit = true;
    return;
  }
  set_item(p, 9, "Bad spots");
  VQZCIO(p, 1, 0, 0, 0, 0);
  ss.bad_spot_edit = false;
}

void bad_spot_click(core::Program& p) {
  auto& ss = p.block<SessionState>();
  // Relies on the notice already holding the reflection for this click, both its index and the
  // record with its indices. Index 0 is a real reflection; only negative values mean none.
  const int k = ss.notice.reflection;
  if (k < 0) return;  // no reflection within reach
  bool accepted = false;
  const int st = DSPBAD(p, k, accepted);
  const auto& r = ss.notice.record;
  std::string m;
  // DSPBAD's results 32 (overload) and 64 (off the edge) mean that the status stays as it is. For
  // other results `accepted` holds the new status, not the old one.
  if (st == 32)
    m = "*** CANNOT CHANGE STATUS OF AN OVERLOAD ***";
  else if (st == 64)
    m = "*** CANNOT CHANGE STATUS OF AN OFF-EDGE REFLECTION ***";
  else
    m = "Reflection" + core::strf("%4d%4d%4d", r[0], r[1], r[2]) +
        (accepted ? " changed from bad spot to accepted"
                  : " changed from accepted to rejected (Bad spot)");
  tell(p, m);
  DSPRFL(p);
}

}  // namespace rav::display
