/*
 * Routes hook calls either to the drawing functions of this namespace or to the inert answers of
 * DisplayHooks. The choice rests on the pointer that attach() stores and on CONNECTED in the
 * program's DispCom block, which VQZINI sets, so most entries stay inert until both are in place.
 * The class keeps nothing but that pointer, and the Program must outlive its use here.
 */
#include "display.hpp"

#include "dispcom.hpp"
#include "layer.hpp"
#include "qmv/qmv.hpp"
#include "session.hpp"
#include "spots.hpp"

namespace rav::display {

bool Display::connected() const {
  return p_ != nullptr && p_->block<DispCom>().CONNECTED;
}

void Display::qmvf_flush_events(int& status) {
  status = 0;
  if (connected()) flush_events();
}

// Only a missing program leads to the inert form here: display::VQZSPL is also called while no
// connection is open.
void Display::VQZSPL(int& code, bool& first_image, int& display_request, int& ifirstpack,
                     bool& first_pack_of_pass) {
  if (p_ == nullptr) {
    core::DisplayHooks::VQZSPL(code, first_image, display_request, ifirstpack, first_pack_of_pass);
    return;
  }
  display::VQZSPL(*p_, code, first_image, display_request, ifirstpack, first_pack_of_pass);
}

void Display::forget_typed_lines() {
  if (!connected()) return;
  const auto& dc = p_->block<DispCom>();
  for (const auto& [open, handle] : {std::pair{dc.TEXT1OPEN, H_TEXT1}, std::pair{dc.TEXT2OPEN, H_TEXT2},
                                     std::pair{dc.TEXT3OPEN, H_TEXT3}})
    if (open) qmv::qmv_io_window_forget_replies(handle);
}

void Display::VQZBOX(int code, std::string_view text) {
  if (connected()) display::VQZBOX(*p_, code, text);
}

void Display::VQZCIO(int window, int a, int b, int c, int d) {
  if (connected()) display::VQZCIO(*p_, window, a, b, c, d);
}

void Display::VQZTXT(std::string_view text, int code) {
  if (p_ != nullptr) display::VQZTXT(*p_, text, code);  // recorded; a closed window shows nothing
}

bool Display::VQZRDS(std::string& line, int maxlen) {
  // scripted answers are taken with or without a screen
  const bool scripted = p_ != nullptr && !p_->block<core::Dialogs>().lines.empty();
  if (!connected() && !scripted) return core::DisplayHooks::VQZRDS(line, maxlen);
  display::VQZRDS(*p_, line);
  // display::VQZRDS hands back 80 characters padded with blanks, so a maxlen of 20 leaves the
  // first 20, and a negative maxlen keeps all 80.
  if (maxlen >= 0 && static_cast<int>(line.size()) > maxlen) line.resize(static_cast<size_t>(maxlen));
  return true;
}

void Display::VQZPTI(int panel, int item, std::string_view label, std::string_view value) {
  if (connected()) display::VQZPTI(*p_, panel, 1, 0, label, item, value);
}

bool Display::VQZDLG(core::Dialogs& d, std::string_view prompt, int x, int y, std::string& name) {
  if (!connected()) return core::DisplayHooks::VQZDLG(d, prompt, x, y, name);
  return display::VQZDLG(*p_, prompt, x, y, name) == 1;
}

// Passes on the first two lines and the first two buttons and drops further ones. x and y have no
// effect, because popup_two uses a fixed position.
int Display::qmvf_popup_query(core::Dialogs& d, const std::vector<std::string>& lines,
                              const std::vector<std::string>& buttons, int x, int y) {
  if (!connected()) return core::DisplayHooks::qmvf_popup_query(d, lines, buttons, x, y);
  const std::string l1 = lines.empty() ? std::string() : lines[0];
  const std::string l2 = lines.size() > 1 ? lines[1] : std::string();
  const std::string b1 = buttons.empty() ? std::string("OK") : buttons[0];
  const std::string b2 = buttons.size() > 1 ? buttons[1] : std::string();
  (void)x;
  (void)y;
  return popup_two(*p_, l1, l2, b1, b2);
}

void Display::DSPSPOT(core::Dialogs& d) {
  // Counted before the test for a screen, so a run without a display still records the request.
  ++d.spot_plots;
  if (connected() && p_->block<DispCom>().IMAGEOPEN) display::DSPSPOT(*p_, 0);
}

void Display::DSPSTRIP(core::Dialogs& d) {
  ++d.strip_plots;
  if (connected() && p_->block<DispCom>().IMAGEOPEN) display::DSPSTRIP(*p_);
}

}  // namespace rav::display
