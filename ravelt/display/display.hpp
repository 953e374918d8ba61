// The interactive display of the integration program, the top floor of
// ravelt (it may include every floor below). The floors below call it
// through rav::core::DisplayHooks (ravelt/core/display_hooks.hpp); the
// program's start-up hands a Display to the program state, which attaches
// it to the run's blocks.
//
// Each entry acts on the display's windows once they exist; before the
// display connection is open the inert forms of DisplayHooks answer (no
// window, scripted answers or none).
#pragma once

#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/program.hpp"

namespace rav::display {

class Display : public core::DisplayHooks {
 public:
  void attach(core::Program& p) override { p_ = &p; }
  void qmvf_flush_events(int& status) override;
  void VQZSPL(int& code, bool& first_image, int& display_request, int& ifirstpack,
              bool& first_pack_of_pass) override;
  void forget_typed_lines() override;
  void VQZBOX(int code, std::string_view text) override;
  void VQZCIO(int window, int a, int b, int c, int d) override;
  void VQZTXT(std::string_view text, int code) override;
  bool VQZRDS(std::string& line, int maxlen) override;
  void VQZPTI(int panel, int item, std::string_view label, std::string_view value) override;
  bool VQZDLG(core::Dialogs& d, std::string_view prompt, int x, int y, std::string& name) override;
  int qmvf_popup_query(core::Dialogs& d, const std::vector<std::string>& lines,
                       const std::vector<std::string>& buttons, int x, int y) override;
  void DSPSPOT(core::Dialogs& d) override;
  void DSPSTRIP(core::Dialogs& d) override;

 private:
  bool connected() const;
  core::Program* p_ = nullptr;
};

}  // namespace rav::display
