// DEBUG and command files.
#include "keywords_debug.hpp"

#include <filesystem>
#include <fstream>

#include "keyword_tools.hpp"
#include "ravelt/core/errors.hpp"

namespace rav::control {

namespace {

// Turns DEBUG lines into diagnostic switches and "@name" lines into a change of input. For DEBUG,
// each item is looked up in a fixed name table, and the position found there indexes the switch
// and level arrays in Units. For a command file, the name is cut from the raw line, its file type
// is checked, and the current input pointer is saved in the frame before the new stream takes its
// place. A refused command file leaves the input as it was.
struct DebugEntry {
  std::string_view name;  // compared on its length (4 or 6 letters)
  // Index into DEBUGSW and DEBUGLEVEL. Two names may share one, as MAIN and RVLT do with 1; -1
  // marks a name that is accepted but switches nothing.
  int position;
  // True when a number after the name is taken as its print level.
  bool level;
};

// In test order; the first match wins.
constexpr DebugEntry kDebugNames[] = {
    {"MAIN", 1, true},     {"RVLT", 1, true},    {"STAR", 2, false},  {"FINDPA", 3, true},
    {"FINDSP", 63, false}, {"FIND", -1, false},  {"FIDU", 4, false},  {"SEEK", 5, true},
    {"CENT", 6, true},     {"FLMP", 7, false},   {"REFP", 8, false},  {"CURR", 9, false},
    {"SPOT", 10, false},   {"RDIS", 11, false},  {"RVDI", 12, false}, {"NEXT", 13, true},
    {"RMAX", 14, false},   {"CHKR", 15, false},  {"GENS", 16, true},  {"MEAS", 17, true},
    {"PROC", 18, true},    {"WRGE", 19, true},   {"RASP", 21, false}, {"MEAN", 22, false},
    {"PIXL", 23, false},   {"BGRE", 24, false},  {"PSTA", 25, false}, {"PRDI", 26, false},
    {"PXYC", 27, false},   {"PWRG", 28, false},  {"CONV", 29, true},  {"REEK", 29, true},
    {"AUTO", 30, false},   {"COOR", 31, false},  {"GENE", 32, true},  {"EVAL", 33, true},
    {"INTEG2", 34, true},  {"INTEG3", 46, true}, {"INTE", 43, true},  {"VARP", 35, true},
    {"GETP", 36, false},   {"POST", 37, true},   {"DSTA", 38, true},  {"IDXR", 39, false},
    {"REFR", 40, false},   {"PRSE", 41, false},  {"BEST", 42, false}, {"MASK", 44, true},
    {"OPEN", 45, true},    {"PKRI", 47, false},  {"CHEC", 48, true},  {"SPRO", 49, true},
    {"WRMT", 50, true},    {"RSYM", 51, true},   {"CONT", 52, true},  {"NEWR", 53, false},
    {"ROTA", 54, true},    {"MERG", 55, true},   {"TEST", 56, true},  {"COMP", 57, true},
    {"GETR", 58, false},   {"GETM", 59, false},  {"ALIG", 60, false}, {"RADB", 61, false},
    {"PICK", 62, false},   {"REFI", 64, false},  {"VQZS", 65, false}, {"TIFF", 66, false},
    {"ADDS", 67, false},   {"MODA", 68, true},   {"KYPI", 70, false},
};

}  // namespace

DebugName debug_name(const std::string& word6) {
  // Only as many letters as the entry has are compared, so a six-letter entry must stand before
  // the shorter one that begins it. INTEG2 gives 34, while INTEGR passes INTEG2 and INTEG3 and
  // ends at INTE with 43. Put FIND before FINDPA and FINDPA could no longer be reached.
  for (const DebugEntry& e : kDebugNames)
    if (word6.compare(0, e.name.size(), e.name) == 0) return {e.position, e.level};
  return {};
}

KeyResult KEY_DEBUG(KeywordCall& c) {
  core::Units& u = c.units();
  const core::Tokens& t = c.tok();
  // step 1
  if (t.NTOK < 2) {
    u.msg(" DEBUG output will be produced in all subroutines");
    // Positions count from 1, so the loop includes NDEBUG_POSITIONS itself. The print levels are
    // left as they are.
    for (int i = 1; i <= core::NDEBUG_POSITIONS; ++i) u.DEBUGSW[static_cast<size_t>(i)] = 1;
    return KeyResult::next_line;
  }
  // step 2
  std::string list;
  ItemReader it(c);
  while (it.next()) {
    const std::string item = it.text();
    if (list.empty()) {
      list = item;
    } else {
      while (!list.empty() && list.back() == ' ') list.pop_back();
      list += "," + item;
    }
    // Only the echoed list is cut at 120 characters; names beyond the cut are still looked up and
    // switched on.
    if (list.size() > 120) list.resize(120);
    const DebugName d = debug_name(it.word(6));
    // An unknown name is reported and the rest of the line is still worked through. It stays in
    // the echoed list, because the list is built before the lookup.
    if (d.position == 0) {
      const std::string text = " *** Subroutine " + it.word(4) + " not recognised";
      if (u.ONLINE) u.term_line(text);
      u.log_line(text);
      continue;
    }
    if (d.position < 0) continue;
    const auto pos = static_cast<size_t>(d.position);
    u.DEBUGSW[pos] = 1;
    // The number is consumed only for names that take a level. After any other name it stays in
    // place and the next turn looks it up as a name.
    if (d.level && it.next_is_number()) {
      it.next();
      u.DEBUGLEVEL[pos] = nint(t.VALUE[it.pos()]);
    }
  }
  // step 3
  while (!list.empty() && list.back() == ' ') list.pop_back();
  u.msg(" DEBUG output will be printed in following subroutines:");
  u.msg(" " + list);
  return KeyResult::next_line;
}

KeyResult KEY_COMMAND_FILE(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  core::Frame& f = c.frame();
  // the name: after the "@" to the end of the last item (of the first item
  // when the second is quoted)
  const int last = (t.NTOK >= 2 && t.ITYP[2] == core::TOK_QUOTED) ? 1 : t.NTOK;
  // Columns in IBEG and IEND count from 1 while substr counts from 0, so starting at IBEG[1] skips
  // the "@". For "@run.com" in column 1, IBEG is 1 and IEND is 8, which gives substr(1, 7),
  // "run.com".
  std::string name =
      t.LINE.substr(static_cast<size_t>(t.IBEG[1]), static_cast<size_t>(t.IEND[last] - t.IBEG[1]));
  const auto b = name.find_first_not_of(' ');
  name = b == std::string::npos ? std::string() : name.substr(b);
  u.msg(" Command filename: " + name);
  // one level only: the frame keeps one saved input
  if (f.COMREAD) {
    u.msg(" **** ERROR ****");
    u.msg(" Command file " + name + " cannot be read from inside a command file");
    return KeyResult::input_error;
  }
  // what the name is, when it is no file of lines to read: a regular file
  // or a pipe is read (with the line reader's limit); a directory or a
  // device is said to be one
  namespace fs = std::filesystem;
  // With an error code, fs::status reports a failure through its result instead of throwing. An
  // empty name gets a default status of type none and so is refused like a name that is not found.
  std::error_code ec;
  const fs::file_status st = name.empty() ? fs::file_status{} : fs::status(name, ec);
  const char* refused = nullptr;
  switch (st.type()) {
    case fs::file_type::regular:
    case fs::file_type::fifo:
      break;
    case fs::file_type::directory:
      refused = " is a directory";
      break;
    case fs::file_type::character:
    case fs::file_type::block:
      refused = " is not a regular file (a device)";
      break;
    case fs::file_type::not_found:
    case fs::file_type::none:
      refused = " DOES NOT EXIST";
      break;
    default:
      refused = " is not a regular file";
      break;
  }
  if (refused != nullptr) {
    u.msg(" **** ERROR ****");
    u.msg(" Command file " + name + refused);
    return KeyResult::input_error;
  }
  auto file = std::make_unique<std::ifstream>(name);
  // Reached by a name of an acceptable type that still cannot be opened, for instance for lack of
  // read permission.
  if (!*file) {
    u.msg(" **** ERROR ****");
    u.msg(" Command file " + name + " cannot be opened");
    return KeyResult::input_error;
  }
  // The old pointer must be saved before u.in is replaced. The frame owns the stream and u.in only
  // points into it, so comfile has to live as long as u.in refers to it.
  f.saved_in = u.in;
  f.comfile = std::move(file);
  u.in = f.comfile.get();
  u.ITIN = 4;
  u.in_name = "command file " + name;
  f.COMREAD = true;
  return KeyResult::next_line;
}

}  // namespace rav::control
