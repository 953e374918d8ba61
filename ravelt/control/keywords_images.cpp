// Keyword handlers of image naming and reading, and the unpacking run.
#include "keywords_images.hpp"

#include <algorithm>
#include <cmath>

#include "keyword_tools.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/templsplit.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/openods.hpp"

namespace rav::control {
namespace {

rav::images::ImageState& images(KeywordCall& c) { return c.prog.block<rav::images::ImageState>(); }

}  // namespace

// A quoted identifier is taken as one token; an unquoted one is the rest of the line from token 2,
// so it may consist of several words. Both are cut to 40 characters.
KeyResult KEY_IDENT(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  if (t.NTOK < 2) return missing_argument(c);
  auto& s = images(c).set;
  s.IDENTSET = true;
  s.IDENT = t.ITYP[2] == core::TOK_QUOTED ? std::string(t.text(2)) : rest_of_line(t, 2);
  if (s.IDENT.size() > 40) s.IDENT.resize(40);
  return KeyResult::next_line;
}

// Nothing is stored until the template has been split successfully, so a rejected line leaves an
// earlier template in force. Once TEMPLFLAG is set, KEY_IMAGE expects an image number in place of
// a file name.
KeyResult KEY_TEMPLATE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  // typed in the display's keyword window, the messages are shown there
  // too: the log may not be in view
  const bool in_window = c.args.CALLMODE == 3;
  if (t.NTOK < 2) {
    if (in_window)
      c.prog.display().VQZTXT("Must supply an parameter for keyword: " + std::string(t.text(1)), 3);
    return missing_argument(c);
  }
  if (name_has_more_words(c, 2)) return KeyResult::input_error;
  std::string templ(t.text(2));
  if (templ.size() > 100) templ.resize(100);
  std::string prefix, suffix;
  int digits = 0;
  rav::geometry::TEMPLSPLIT(templ, prefix, suffix, digits);
  // A digit count of zero marks a template without a usable run of "#". For 'lyso_###.osc' the
  // pieces are "lyso_" and ".osc" with three digits.
  if (digits == 0) {
    core::Units& u = c.units();
    const std::string lines[] = {
        "***** ERROR *****", "The supplied template (" + templ + ")",
        "does not have the correct format. It must be of the form \"string1\"###\"string2\" ",
        "where the number of # symbols matches the number of digits."};
    for (const std::string& l : lines) u.msg(" " + l);
    if (in_window)
      for (const std::string& l : lines) c.prog.display().VQZTXT(l, 3);  // each on a line of its own
    // an unquoted template loses its "#" run: it begins a comment
    if (templ.find('#') == std::string::npos && t.ITYP[2] != core::TOK_QUOTED) {
      const char* hint = "A # outside quotes begins a comment: give the template in quotes, e.g. 'img_###.osc'";
      u.msg(std::string(" ") + hint);
      if (in_window) c.prog.display().VQZTXT(hint, 3);
    }
    return KeyResult::input_error;
  }
  auto& s = images(c).set;
  s.TEMPLFLAG = true;
  s.TPREFIX = prefix;
  s.TSUFFIX = suffix;
  s.NDIGIT = digits;
  // IDENT gets a value from the template, but IDENTSET is left alone; the unpacking run tests
  // IDENTSET and so still wants an IDENT keyword.
  s.IDENT = !prefix.empty() ? prefix : (!suffix.empty() ? suffix : "X");
  if (s.IDENT.size() > 40) s.IDENT.resize(40);
  return KeyResult::next_line;
}

// Appends to the list, so several DIRECTORY lines add up; the limit is tested before each entry
// and counts those already there.
KeyResult KEY_DIRECTORY(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  auto& s = images(c).set;
  for (int i = 2; i <= t.NTOK; ++i) {
    if (static_cast<int>(s.DIRNAMES.size()) >= MAXDIR)
      core::limit_exceeded("MAXDIR", MAXDIR, "directories in the DIRECTORY list");
    std::string d(t.text(i));
    if (d.size() > 80) d.resize(80);
    // KEY_IMAGE stores its directory with the closing slash too. An empty name becomes "/".
    if (d.empty() || d.back() != '/') d += '/';
    s.DIRNAMES.push_back(d);
  }
  return KeyResult::next_line;
}

KeyResult KEY_EXTENSION(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  auto& s = images(c).set;
  // Cleared first, so a line without an argument leaves the extension empty and PACKED false,
  // while input goes on with the next line.
  s.EXTENSION.clear();
  if (t.NTOK < 2) {
    c.units().msg(" ***** ERROR *****");
    c.units().msg(" No extension given.");
  } else {
    s.EXTENSION = (t.NTOK >= 3 && t.ITYP[3] == core::TOK_QUOTED) ? std::string(t.text(2))
                                                                 : rest_of_line(t, 2);
    if (s.EXTENSION.size() > 8) s.EXTENSION.resize(8);
    s.EXTSET = true;
  }
  s.PACKED = s.EXTENSION == "pck" || s.EXTENSION == "PCK";
  // A packed extension turns header reading off, as in KEY_IMAGE; another extension given later
  // does not turn it on again here.
  if (s.PACKED) images(c).keys.HEADERVALUES = false;
  return KeyResult::next_line;
}

KeyResult KEY_WAIT(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  if (!core::KEYNUM(c.units(), 1, 2, t)) return KeyResult::input_error;
  images(c).set.WAITTIME = t.VALUE[2];
  c.units().msg(core::strf(" Image file wait time set to %5.1f minutes", t.VALUE[2]));
  return KeyResult::next_line;
}

// The value is rounded to a whole number. "BIAS 5" sets both BIAS and ADCOFFSET to 5, while "BIAS
// -3" stores 0 and leaves ADCOFFSET as it was.
KeyResult KEY_BIAS(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  if (!core::KEYNUM(c.units(), 1, 2, t)) return KeyResult::input_error;
  auto& img = images(c);
  core::Units& u = c.units();
  const int n = nint(t.VALUE[2]);
  img.set.BIAS = n;
  if (img.pel.SCANNER == "RAXI") {
    u.msg(" ***** BIAS keyword not implemented for RAXIS images");
  } else if (n >= 0) {
    u.msg(core::strf(" A constant value of%3d will be added to all pixel values in the image", n));
    u.msg(
        core::strf(" The ADC offset will also be reset to%3d so that sigma estimates are still "
                   "correct",
                   n));
    img.set.ADCOFFSET = n;
  } else {
    u.msg("");
    u.msg("");
    u.msg(" Negative BIAS values are NOT permitted, reset to zero");
    img.set.BIAS = 0;
  }
  return KeyResult::next_line;
}

KeyResult KEY_BSWA(KeywordCall& c) {
  // Set to 1 rather than flipped, so repeating the keyword does not undo it.
  images(c).set.BYTESWAPTOGGLE = 1;
  return KeyResult::next_line;
}

// Only records the range and hooks unpack_images_run into the run state. The work starts when
// KEY_RUN finds the hook: it calls it instead of setting up a run and then stops the program.
KeyResult KEY_UNPACK(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  auto& s = images(c).set;
  if (t.NTOK != 2 && t.NTOK != 3) {
    c.units().msg(" Must supply image numbers to be unpacked");
    c.units().flush();
    throw core::ProgramStop{core::EXIT_FAILURE_STOP};
  }
  if (!core::KEYNUM(c.units(), t.NTOK - 1, 2, t)) return KeyResult::input_error;
  s.UNPACK_FIRST = nint(t.VALUE[2]);
  // A single number unpacks one image: "UNPACK 7" gives the range 7 to 7.
  s.UNPACK_LAST = t.NTOK == 3 ? nint(t.VALUE[3]) : s.UNPACK_FIRST;
  s.UNPACKSET = true;
  c.run().unpack_run = &unpack_images_run;
  return KeyResult::next_line;
}

// IDENT is checked here and not in KEY_UNPACK, so the two keywords may come in either order before
// RUN. The first image that cannot be opened stops the program; files written before it remain. If
// the first number is above the last, the loop does nothing.
void unpack_images_run(core::Program& p) {
  auto& img = p.block<rav::images::ImageState>();
  core::Units& u = p.units;
  if (!img.set.IDENTSET) {
    u.msg(" Must supply an IDENT keyword for unpacking");
    u.flush();
    throw core::ProgramStop{core::EXIT_FAILURE_STOP};
  }
  img.set.SUMPART = false;
  img.set.ONLINE_DISPLAY = u.ONLINE && p.run.DISPACTIVE;
  for (int n = img.set.UNPACK_FIRST; n <= img.set.UNPACK_LAST; ++n) {
    // OPENODS gets its own copy because a negative value in it afterwards signals failure; the
    // loop counter has to stay intact for the next image and for WRUNPK.
    int number = n;
    int mode = 1;
    bool packed = false, force = true;
    std::string name;
    rav::images::OPENODS(img, u, number, 1, mode, packed, name, force, 0);
    if (number < 0) {
      u.flush();
      throw core::ProgramStop{core::EXIT_FAILURE_STOP};
    }
    rav::images::WRUNPK(img, u, n, name);
  }
}

void images_defaults(core::Program& p, bool /*rptfirst*/) {
  auto& img = p.block<rav::images::ImageState>();
  auto& s = img.set;
  s.IDENT.clear();
  s.IDENTSET = false;
  s.TEMPLFLAG = false;
  s.NDIGIT = 0;
  s.TPREFIX.clear();
  s.TSUFFIX.clear();
  s.EXTENSION = "image";
  s.EXTSET = false;
  s.UNPACKSET = false;
  // Without this an UNPACK from earlier input would make the next RUN unpack again instead of
  // processing.
  p.run.unpack_run = nullptr;
  // the scanner's header flags: a keyword header unless SITE, SCANNER or a
  // packed extension says otherwise
  img.keys.HEADERVALUES = true;
  img.keys.TAILVALUES = false;
  img.pel.units = &p.units;
  // The three callbacks hold a reference to the program, so it must outlive the image state's use
  // of them.
  img.fatal_stop = [&p] { core::STOPRUN(p); };
  // DISPACTIVE is tested at each call, not when the callback is set, so a display opened or closed
  // later is respected.
  img.status_box = [&p](int code, const std::string& text) {
    if (p.run.DISPACTIVE) p.display().VQZBOX(code, text);
  };
  img.pump_events = [&p] {
    if (!p.run.DISPACTIVE) return;
    int status = 0;
    p.display().qmvf_flush_events(status);
  };
}

}  // namespace rav::control
