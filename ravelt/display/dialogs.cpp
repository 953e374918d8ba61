/*
 * Answers dialogs from the queues in Dialogs, taking one entry per question from the front and
 * logging the prompt in asked, so a run can be scripted and checked without a display.
 */
#include "dialogs.hpp"

#include "vqz.hpp"

namespace rav::display {

bool VQZDLG(Dialogs& d, std::string_view prompt, int /*x*/, int /*y*/, std::string& name) {
  d.asked.emplace_back(prompt);
  if (d.names.empty()) return false;
  // An empty scripted name is used up and counts as no name given; with no entry left, name is
  // untouched.
  name = d.names.front();
  d.names.pop_front();
  return !name.empty();
}

std::string qmvf_string_slot(std::string_view text) { return std::string(text); }

int qmvf_popup_query(Dialogs& d, const std::vector<std::string>& lines,
                     const std::vector<std::string>& buttons, int /*x*/, int /*y*/) {
  d.asked.push_back(lines.empty() ? std::string() : lines.front());
  (void)buttons;
  int b = 0;  // no display: no choice, which callers take as giving up
  if (!d.buttons.empty()) {
    b = d.buttons.front();
    d.buttons.pop_front();
  }
  return b;
}

bool read_answer(Dialogs& d, std::string_view prompt, std::string& line) {
  d.asked.emplace_back(prompt);
  VQZTXT(prompt, 0);
  if (!d.lines.empty()) {
    line = d.lines.front();
    d.lines.pop_front();
    return true;
  }
  // Cleared first so that the caller's old text cannot pass for an answer.
  line.clear();
  return VQZRDS(line, 80);
}

void DSPSPOT(Dialogs& d) { ++d.spot_plots; }
void DSPSTRIP(Dialogs& d) { ++d.strip_plots; }

}  // namespace rav::display
