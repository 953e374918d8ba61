// The HELP keyword and the terminal help browser.
#include "help.hpp"

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "ravelt/core/errors.hpp"

extern char** environ;

namespace rav::control {

void terminal_size(int& columns, int& lines);  // terminal_size.cpp

namespace {

constexpr size_t kLineMax = 511;  // characters of a help-file line and of a reply

[[noreturn]] void structure_fault(std::ostream& out, const char* text, int status) {
  out << text << "\n";
  out.flush();
  throw core::ProgramStop{status};
}

bool getline_capped(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kLineMax) line.resize(kLineMax);
  return true;
}

std::string lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// Shows "Press RETURN to continue ... " and waits for a line (or the end of input).
void pause_for_return(std::istream& in, std::ostream& out) {
  out << "Press RETURN to continue ... ";
  out.flush();
  std::string ignored;
  getline_capped(in, ignored);
}

// One showing of a topic; returns true when a subtopic was browsed (the
// topic is then shown again).
bool show_topic(const HelpTopic& t, std::istream& in, std::ostream& out, int columns, int page,
                void (*clear)()) {
  if (clear != nullptr) clear();
  out << t.title << "\n\n";
  int shown = 0;
  for (const std::string& l : t.text) {
    out << l << "\n";
    if (page > 0 && ++shown % page == 0) pause_for_return(in, out);
  }
  if (!t.subtopics.empty()) {
    size_t longest = 0;
    for (const auto& s : t.subtopics) longest = std::max(longest, s->title.size());
    const int width = static_cast<int>(longest) + 1;
    // at least one column, also for a title wider than the terminal
    const int ncols = std::max(1, columns / width - 1);
    out << "\nFurther Information on:\n\n";
    int k = 0;
    for (const auto& s : t.subtopics) {
      std::string cell = s->title;
      cell.resize(static_cast<size_t>(width), ' ');
      out << cell << "  ";
      if (++k % ncols == 0) out << "\n";
    }
    out << "\n";
  }
  out << "\n\nEnter Choice: ";
  out.flush();
  std::string reply;
  if (!getline_capped(in, reply) || reply.empty() || t.subtopics.empty()) return false;
  reply = lower(reply);
  for (const auto& s : t.subtopics) {
    const std::string title = lower(s->title);
    if (reply.size() <= title.size() && title.compare(0, reply.size(), reply) == 0) {
      browse_help(*s, in, out, columns, page, clear);
      return true;
    }
  }
  return false;
}

void clear_screen() {
  // the terminal's own clear program, run without a shell
  char prog[] = "clear";
  char* argv[] = {prog, nullptr};
  std::cout.flush();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "clear", nullptr, nullptr, argv, environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

std::unique_ptr<HelpTopic> read_help_tree(std::istream& file, std::ostream& out) {
  std::unique_ptr<HelpTopic> root;
  HelpTopic* prev = nullptr;
  int prev_level = 0;
  std::string line;
  while (getline_capped(file, line)) {
    if (prev == nullptr) {
      // before the first topic: blanks, tabs and empty lines are skipped
      const auto b = line.find_first_not_of(" \t");
      if (b == std::string::npos) continue;
      line = line.substr(b);
    }
    const bool topic = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
    if (!topic) {
      if (prev == nullptr) structure_fault(out, "lines out of order", 3);
      if (!line.empty()) prev->text.push_back(line);
      continue;
    }
    size_t i = 0;
    int level = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
      level = std::min(level * 10 + (line[i++] - '0'), 1000000);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    auto t = std::make_unique<HelpTopic>();
    t->title = line.substr(i);
    if (prev == nullptr) {
      if (level != 0) structure_fault(out, "level zero not implemented yet", 5);
      root = std::move(t);
      prev = root.get();
      prev_level = 0;
      continue;
    }
    if (level == 0) structure_fault(out, "only one level zero allowed", 4);
    HelpTopic* parent = nullptr;
    if (level == prev_level) {
      parent = prev->parent;
    } else if (level > prev_level) {
      parent = prev;
    } else {
      parent = prev;
      for (int k = 0; k < prev_level - level + 1 && parent->parent != nullptr; ++k)
        parent = parent->parent;
    }
    if (parent == nullptr) parent = root.get();
    t->parent = parent;
    HelpTopic* added = t.get();
    parent->subtopics.insert(parent->subtopics.begin(), std::move(t));
    prev = added;
    prev_level = level;
  }
  if (!root) structure_fault(out, "level zero not implemented yet", 5);
  return root;
}

void browse_help(const HelpTopic& topic, std::istream& in, std::ostream& out, int columns, int page,
                 void (*clear)()) {
  while (show_topic(topic, in, out, columns, page, clear)) {
  }
}

// The program's own help directory: that of an installation
// (PREFIX/bin/../share/kyp/help) when it holds the file, else the one of the
// source tree the program was built from.
static std::string own_help_dir(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed = exe.parent_path().parent_path() / RAVELT_INSTALL_HELP_DIR;
    if (std::filesystem::is_regular_file(installed / file, ec)) return installed.string();
  }
  return RAVELT_HELP_DIR;
}

void HELPFILE(core::Program& p, const std::string& name) {
  // the path, passed on through CHELPFILE
  const char* dir = std::getenv("CCP4_HELPDIR");
  std::string n = lower(name.substr(0, 255));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  const bool from_env = dir != nullptr && *dir != '\0';
  std::string d = from_env ? dir : own_help_dir(n + ".hlp");
  // the environment's value is held in 100 characters; the program's own
  // folder (an installation's, a checkout's) is taken whole, however deep
  if (from_env && d.size() > 100) d.resize(100);
  while (!d.empty() && d.back() == ' ') d.pop_back();
  ::setenv("CHELPFILE", (d + "/" + n + ".hlp").c_str(), 1);
  const std::string path = std::getenv("CHELPFILE");
  // the terminal's size from the terminal library, which is then left again
  p.units.flush();
  int columns = 80, lines = 24;
  terminal_size(columns, lines);
  auto& lib = p.block<HelpLibrary>();
  if (!lib.root) {
    std::ifstream f(path);
    if (!f) {
      std::cerr << "cannot open " << path << "\n";
      throw core::ProgramStop{2};
    }
    lib.root = read_help_tree(f, std::cout);
  }
  // the answers come from the standard input, wherever the keyword lines
  // come from (a DATA file, a command file)
  browse_help(*lib.root, std::cin, std::cout, columns, lines - 3, clear_screen);
  std::cout.flush();
}

void HELPCMD(core::Program& p) { HELPFILE(p, "ravelt"); }

void help_at_terminal(core::Program& p) {
  if (!p.units.ONLINE) {
    p.units.msg(" HELP is available only when the program runs at a terminal; line ignored");
    return;
  }
  if (::isatty(STDIN_FILENO) == 0) {
    p.units.msg(" HELP needs its answers typed at the terminal, but the standard input is no");
    p.units.msg(" terminal; line ignored");
    return;
  }
  HELPCMD(p);
}

KeyResult KEY_HELP(KeywordCall& c) {
  help_at_terminal(c.prog);
  return KeyResult::next_line;
}

}  // namespace rav::control
