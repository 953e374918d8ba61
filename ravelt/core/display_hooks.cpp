#include "display_hooks.hpp"

namespace rav::core {

void DisplayHooks::attach(Program& /*p*/) {}

void DisplayHooks::qmvf_flush_events(int& /*status*/) {}

void DisplayHooks::forget_typed_lines() {}

void DisplayHooks::VQZSPL(int& code, bool& /*first_image*/, int& /*display_request*/,
                          int& /*ifirstpack*/, bool& /*first_pack_of_pass*/) {
  // Without a display the session cannot go on: go back to keyword input.
  code = 20;
}

void DisplayHooks::VQZBOX(int /*code*/, std::string_view /*text*/) {}
void DisplayHooks::VQZCIO(int /*window*/, int /*a*/, int /*b*/, int /*c*/, int /*d*/) {}
void DisplayHooks::VQZTXT(std::string_view /*text*/, int /*code*/) {}

bool DisplayHooks::VQZRDS(std::string& line, int /*maxlen*/) {
  line.clear();
  return false;
}

void DisplayHooks::VQZPTI(int /*panel*/, int /*item*/, std::string_view /*label*/,
                          std::string_view /*value*/) {}

bool DisplayHooks::VQZDLG(Dialogs& d, std::string_view prompt, int /*x*/, int /*y*/,
                          std::string& name) {
  d.asked.emplace_back(prompt);
  if (d.names.empty()) return false;
  name = d.names.front();
  d.names.pop_front();
  return !name.empty();
}

std::string qmvf_string_slot(std::string_view text) { return std::string(text); }

int DisplayHooks::qmvf_popup_query(Dialogs& d, const std::vector<std::string>& lines,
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

bool DisplayHooks::read_answer(Dialogs& d, std::string_view prompt, std::string& line) {
  d.asked.emplace_back(prompt);
  VQZTXT(prompt, 0);
  if (!d.lines.empty()) {
    line = d.lines.front();
    d.lines.pop_front();
    return true;
  }
  line.clear();
  return VQZRDS(line, 80);
}

void DisplayHooks::DSPSPOT(Dialogs& d) { ++d.spot_plots; }
void DisplayHooks::DSPSTRIP(Dialogs& d) { ++d.strip_plots; }

}  // namespace rav::core
