// IMAGE and AUTOINDEX.
#include "keywords_image.hpp"

#include <cmath>

#include "keyword_input.hpp"
#include "keyword_tools.hpp"
#include "keywords_process.hpp"
#include "process_list.hpp"
#include "ravelt/autoindex/autoindex_request.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/images/openods.hpp"

namespace rav::control {

namespace {

// Ends the run through STOPRUN, so KEY_IMAGE can go on using the pieces of the name after each
// check. It serves names that cannot be taken apart; a three-character number part that is not
// numeric goes through KEYERR instead, and the next line is read.
[[noreturn]] void bad_image_name(KeywordCall& c) {
  core::Units& u = c.units();
  u.msg("");
  u.msg(" ***** FATAL ERROR *****");
  u.msg(
      " Image filenames must be of the form ABCDE_###.ext or ABCDE-###.ext where the initial "
      "string");
  u.msg(" can be up to 40 characters long and must be separated from a 3 digit number by");
  u.msg(" a \"_\" or \"-\", and the extension (ext) can be up to 8 characters long.");
  u.msg(" Use the TEMPLATE keyword to read other types of filename.");
  core::STOPRUN(c.prog);
}

std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

// TEMPLFLAG decides how token 2 is read. Without a template it is a file name taken apart from the
// right: "/data/crystal1/lyso_001.image" gives directory "/data/crystal1/", extension "image",
// separator "_", stem "lyso" and image 1. After TEMPLATE it is only the image number, and the stem
// comes from the template's prefix or suffix.
KeyResult KEY_IMAGE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& img = c.prog.block<images::ImageState>();
  auto& in = c.prog.block<KeywordInput>();
  // step 1
  if (r.PROCESS_GIVEN) {
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(" IMAGE and PROCESS keywords must NOT be given in the same \"run\".");
    u.msg(" This keyword will be ignored");
    return KeyResult::next_line;
  }
  // step 2
  img.keys.IMAGESET = true;
  // The request is entered before the arguments are checked, so the branch for a missing file name
  // has to take it back.
  r.DISPREQ = true;
  img.keys.ANGLESET = false;
  if (u.ONLINE) r.DISPACTIVE = true;
  // step 3
  if (t.NTOK < 2) {
    const char* lines[] = {" Give filename of  image as second parameter",
                           " eg IMAGE /data/crystal1/lyso_001.image"};
    for (const char* l : lines) {
      u.log_line(l);
      u.brief_line(l);
    }
    if (c.frame().COMREAD) end_command_file(c.prog);
    r.DISPREQ = r.DISPACTIVE = false;
    img.keys.IMAGESET = false;
    return KeyResult::next_line;
  }
  auto& s = img.set;
  int number = 0;
  if (!s.TEMPLFLAG) {
    // step 4: the name taken apart from the right
    std::string name = cut(std::string(t.text(2)), 134);
    const auto sep_at = name.find_last_of("_-");
    if (sep_at == std::string::npos) bad_image_name(c);
    const char sep = name[sep_at];
    const auto dir_end = name.find_last_of("/]");
    if (dir_end != std::string::npos) {
      // Only the first directory is replaced; further entries made by DIRECTORY stay in the list.
      if (s.DIRNAMES.empty()) s.DIRNAMES.resize(1);
      s.DIRNAMES[0] = name.substr(0, dir_end + 1);
      name = name.substr(dir_end + 1);
    }
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) {
      const std::string ext = name.substr(dot + 1);
      if (ext.size() > 8) bad_image_name(c);
      s.EXTENSION = ext;
      name.resize(dot);
    }
    // The separator was picked from the whole path, so it may have stood in the directory or the
    // extension, both cut off by now. The search is repeated on the rest: "/data_1/lyso.image"
    // ends here.
    const auto at = name.find_last_of(sep);
    if (at == std::string::npos) bad_image_name(c);
    const std::string digits = name.substr(at + 1);
    // Exactly three characters are accepted, so "lyso_01" and "lyso_0001" both end the run.
    // Whether they are digits is left to the tokeniser below.
    if (digits.size() != 3) bad_image_name(c);
    s.IDENT = cut(name.substr(0, at), 40);
    s.IDENTSET = true;
    s.SEP = sep;
    in.SEP = sep;
    in.IMAGESTEM = name.substr(0, at);
    in.NUMBERTEXT = digits;
    core::Tokens nt;
    nt.LINE = digits;
    core::LINETOK(nt.LINE, nt, static_cast<int>(digits.size()));
    // By now the directory, extension, identifier and separator are stored, and they keep the new
    // values even when the number is rejected here.
    if (nt.NTOK != 1 || nt.ITYP[1] != core::TOK_NUMBER) {
      core::KEYERR(u, 1, core::TOK_NUMBER, nt);
      return KeyResult::next_line;
    }
    number = nint(nt.VALUE[1]);
    s.PACKED = s.EXTENSION == "pck" || s.EXTENSION == "PCK";
    if (s.PACKED) img.keys.HEADERVALUES = false;
  } else {
    // step 5: an image number with the template
    if (!core::KEYNUM(u, 1, 2, t)) return KeyResult::input_error;
    number = nint(t.VALUE[2]);
    // The stem falls back from prefix to suffix to "X", the same order KEY_TEMPLATE uses for
    // IDENT, so it has text even for a template made only of "#" signs.
    std::string stem = !s.TPREFIX.empty() ? s.TPREFIX : (!s.TSUFFIX.empty() ? s.TSUFFIX : "X");
    if (!stem.empty() && stem.back() == '.') stem.pop_back();
    in.IMAGESTEM = stem;
    bool err = false;
    std::string text;
    images::FMTZERO(s.NDIGIT, number, text, err);
    in.NUMBERTEXT = cut(text, 6);
  }
  // step 6: sub-keywords
  ItemReader it(c, 2);
  while (it.next()) {
    const std::string w = it.word(4);
    if (w == "PHI ") {
      float a = 0, b = 0;
      if (!it.number(a)) return KeyResult::input_error;
      // The word TO is optional: "PHI 0.0 TO 1.0" and "PHI 0.0 1.0" give the same range, but
      // another word between the numbers is an error.
      if (it.has_next() && !it.next_is_number()) {
        it.next();
        if (it.word(4) != "TO  ") {
          u.msg(" *** ERROR ***");
          u.msg(" Give PHI value in the form: PHI 0.0 TO 1.0");
          if (!u.ONLINE) plain_stop(u);
          return KeyResult::input_error;
        }
      }
      if (!it.number(b)) return KeyResult::input_error;
      // The range is stored in ascending order: "PHI 1.0 0.0" gives PHIBEG 0, PHIEND 1 and
      // AUTOMIDDLE 0.5.
      if (b < a) std::swap(a, b);
      auto& k = img.keys;
      k.PHIBEG = a;
      k.PHIEND = b;
      k.AUTOMIDDLE = 0.5 * (a + b);
      k.AUTOSTART = a;
      k.STARTSET = k.ANGLESET = true;
    } else if (w == "NODI") {
      in.NODISPLAY = true;
    } else {
      subkeyword_not_recognised(c, w);
      if (!u.ONLINE) plain_stop(u);
      return KeyResult::input_error;
    }
  }
  // step 7
  c.prog.block<ProcessList>().IMAGENUM[1] = number;
  in.IMAGECOUNT = 1;
  return KeyResult::next_line;
}

// Sub-keywords act from left to right. IDENT and PHI belong to the image listed last, so "IMAGE 1
// PHI 0 1 IMAGE 5 PHI 90 91" stores phi 0.5 in slot 0 and 90.5 in slot 1, each with width 1. NAUTO
// carries over between AUTOINDEX lines until image_request_defaults clears the request.
KeyResult KEY_AUTOINDEX(KeywordCall& c) {
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& a = c.prog.block<autoindex::AutoindexRequest>();
  auto& in = c.prog.block<KeywordInput>();
  // step 1
  if (c.args.CALLMODE == 3) {
    illegal_from_menu(c);
    return KeyResult::input_error;
  }
  // step 2
  a.AUTOINDEX = true;
  r.DISPREQ = true;
  a.FIXCELL = false;
  a.DISTFIXED = true;
  a.SEVERAL = false;
  // step 3
  std::string last;
  auto several = [&](const char* what) {
    u.msg(" ***** ERROR *****");
    u.msg(" You must only give one image number on the IMAGE subkeyword if an ");
    u.msg(std::string(" ") + what + " subkeyword is given...see Help library.");
    core::STOPRUN(c.prog);
  };
  ItemReader it(c);
  while (it.next()) {
    const std::string w = it.word(4);
    last = w;
    // Worked out anew for each item because IMAGE raises NAUTO. With no image listed yet it is
    // slot 0, the one the first IMAGE will fill.
    const int k = std::max(a.NAUTO, 1) - 1;  // the last listed image
    if (w == "THRE") {
      int n = 0;
      if (!it.integer(n)) return KeyResult::input_error;
      a.THRESHOLD = n;
      a.THRESHOLDSET = true;
    } else if (w == "IMAG") {
      int n = 0;
      if (!it.integer(n)) return KeyResult::input_error;
      // Numbers beyond MAXAUTO are read but dropped without a message, which keeps the index
      // inside the array.
      if (a.NAUTO < autoindex::MAXAUTO) a.AUTOIMG[static_cast<size_t>(a.NAUTO++)] = n;
      while (it.next_is_number()) {
        // More than one number after a single IMAGE makes it unclear which image a later IDENT or
        // PHI means; both therefore stop the run once this is set.
        a.SEVERAL = true;
        it.next();
        if (a.NAUTO < autoindex::MAXAUTO)
          a.AUTOIMG[static_cast<size_t>(a.NAUTO++)] = nint(c.tok().VALUE[it.pos()]);
      }
    } else if (w == "IDEN") {
      if (a.SEVERAL) several("IDENT");
      if (!it.has_next()) continue;
      it.next();
      a.AUTOIDENT[static_cast<size_t>(k)] = it.text().substr(0, 40);
    } else if (w == "PHI ") {
      if (a.SEVERAL) several("PHI");
      float p1 = 0, p2 = 0;
      if (!it.number(p1) || !it.number(p2)) return KeyResult::input_error;
      a.AUTOPHISET[static_cast<size_t>(k)] = true;
      a.AUTOPHI[static_cast<size_t>(k)] = 0.5f * (p1 + p2);
      a.AUTOWIDTH[static_cast<size_t>(k)] = std::fabs(p2 - p1);
    } else if (w == "NODI") {
      in.NODISPLAY = true;
    } else if (w == "FIXC") {
      a.FIXCELL = true;
    } else if (w == "UNFI") {
      a.DISTFIXED = false;
    } else if (w == "NORE") {
      // This is a switch, not a setting: a second NORE turns refinement back on.
      a.REFINE = !a.REFINE;
      u.msg(std::string(" Refinement after KYP indexing has been switched to ") +
            (a.REFINE ? "T" : "F"));
    } else {
      u.msg(" ********** Sub-keyword NOT Recognised: " + w);
      if (display_keyword_mode(c)) c.frame().DISPERR = true;
    }
  }
  // step 5
  if (u.ONLINE && !in.NODISPLAY && last != "NORE") {
    a.AUTOINDEX = false;
    // Step 2 asked for the display; that is withdrawn only when no IMAGE keyword needs it as well.
    if (!c.prog.block<images::ImageState>().keys.IMAGESET) r.DISPREQ = false;
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(" The AUTOINDEX keyword should ONLY be used for backgrounded jobs.");
    u.msg(" Use the IMAGE keyword and select \"Autoindex\" from the menu when running");
    u.msg(" interactively.");
    u.msg(" Alternatively use keywords \"AUTOINDEX NODISPLAY\".");
  }
  return KeyResult::next_line;
}

void image_request_defaults(core::Program& p, bool /*rptfirst*/) {
  auto& a = p.block<autoindex::AutoindexRequest>();
  const bool refine = a.REFINE;  // toggled over the program run
  // Replacing the whole block also empties the image list and the threshold. REFINE is carried
  // across so that a NORE given for one run still holds in the next.
  a = autoindex::AutoindexRequest{};
  a.REFINE = refine;
  p.block<images::ImageState>().keys.IMAGESET = false;
}

}  // namespace rav::control
