// Fatal stop STOPRUN, questions ASKYN / YESNO, PAUSECR, BELL, the stored
// messages FLUSHMSG, the display entry DSPSTART and the block size BLKSIZE.
#include "stoprun.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <istream>
#include <string>

#include "errors.hpp"

namespace rav::core {

void MessageStore::clear() {
  for (auto& l : line) l.assign(MSGLINELEN, ' ');
}

void MessageStore::add(const std::string& text) {
  for (int i = 1; i <= NMSGLINES; ++i) {
    std::string& l = line[static_cast<std::size_t>(i)];
    if (l.find_first_not_of(' ') != std::string::npos) continue;
    l.assign(MSGLINELEN, ' ');
    l.replace(0, std::min(text.size(), l.size()), text, 0, std::min(text.size(), l.size()));
    return;
  }
}

void STOPRUN(Program& p) {
  // step 1: the warning report (the loggraph tables join it with the end-of-run report)
  if (p.stop.warning_context != nullptr) p.stop.warning_context(p);
  WARNSUM(p.units, p.warn);
  if (p.stop.run_tables != nullptr) p.stop.run_tables(p);
  // step 2: an open MTZ output is closed
  if (p.stop.close_outputs != nullptr) p.stop.close_outputs(p);
  p.units.flush();
  // step 3: a fatal stop is a failure end of the program
  throw ProgramStop{EXIT_FAILURE_STOP};
}

namespace {
// Writes a framed block: its heading and each line after the log's blank column.
void framed(Units& u, std::string_view heading, std::initializer_list<std::string_view> lines) {
  u.msg(heading);
  std::string text;
  for (std::string_view l : lines) {
    text.assign(1, ' ');
    text.append(l);
    u.msg(text);
  }
}
}  // namespace

void fatal_error(Program& p, std::initializer_list<std::string_view> lines) {
  framed(p.units, " ***** FATAL ERROR *****", lines);
  STOPRUN(p);
}

void check_output_streams(Program& p) {
  Units& u = p.units;
  const std::string bad = u.failed_output();
  if (bad.empty()) return;
  std::cerr << " ***** FATAL ERROR *****\n Cannot write " << bad << ": a write to it has failed\n";
  for (std::ostream** os : {&u.log, &u.summary, &u.brief, &u.stdout_, &u.term})
    if (*os != nullptr && (*os)->fail()) *os = nullptr;
  fatal_error(p, {"Cannot write " + bad + ": a write to it has failed"});
}

void WARNING_BLOCK(Units& u, std::initializer_list<std::string_view> lines) {
  framed(u, " ***** WARNING *****", lines);
}

bool YESNO(char c) { return c == 'Y' || c == 'y'; }

bool ASKYN(Units& u) {
  for (;;) {
    std::string reply;
    if (u.in == nullptr || !std::getline(*u.in, reply)) return false;  // step 4
    const char c =
        reply.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(reply[0])));
    if (c == 'Y') return true;
    if (c == 'N') return false;
    if (u.ONLINE) {
      u.term_line("");
      u.term_line(" ENTER \"Y\" OR \"N\" PLEASE !! ");
    }
  }
}

void PAUSECR(Units& u) {
  if (u.brief != nullptr) {
    *u.brief << " Enter carriage return\n";
    u.brief->flush();
  }
  std::string discard;
  if (u.in != nullptr && !std::getline(*u.in, discard)) u.in->clear();
}

void BELL(Units& u) {
  if (u.ONLINE) u.term_line(std::string(" \a"));
}

void FLUSHMSG(Program& p, bool last) {
  auto blank = [](const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; };
  auto& L = p.msgs.line;
  // the store ends at the first blank line after line 5 that no text
  // follows; blank lines between paragraphs are kept out of the window
  int final_text = 0;
  for (int i = 1; i <= NMSGLINES; ++i)
    if (!blank(L[static_cast<size_t>(i)])) final_text = i;
  for (int i = 1; i <= NMSGLINES; ++i) {
    std::string& s = L[static_cast<size_t>(i)];
    if (blank(s)) {
      if (i > 5 && i > final_text) break;
      continue;
    }
    std::string shown = s;
    if (shown[0] == ' ') shown = shown.substr(1) + shown.back();  // shift left, last stays
    const bool next_blank = i < NMSGLINES && blank(L[static_cast<size_t>(i + 1)]);
    const int code = (last && i < NMSGLINES && next_blank) ? 3 : 1;
    const auto end = shown.find_last_not_of(' ');
    p.display().VQZTXT(std::string_view(shown).substr(0, end + 1), code);
  }
  p.msgs.clear();
}

void DSPSTART(Program& p, int& code, bool& first_image, int& display_request, int& ifirstpack,
              bool& first_pack_of_pass) {
  p.display().forget_typed_lines();
  p.display().VQZSPL(code, first_image, display_request, ifirstpack, first_pack_of_pass);
}

int BLKSIZE(int n) {
  if (n <= 10) return n == 0 ? 10 : n;
  for (int k = 7; k <= 13; ++k)
    if (n % k == 0) return k;
  for (int k = 7; k <= 13; ++k)
    if (n % k == k - 1) return k;
  for (int k = 7; k <= 13; ++k)
    if (n % k == k - 2) return k;
  return 10;
}

}  // namespace rav::core
