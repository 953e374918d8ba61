// The interactive display of the integration program, the top floor of
// ravelt (it may include every floor below). The floors below call it
// through rav::core::DisplayHooks (ravelt/core/display_hooks.hpp); the
// program's start-up hands a Display to the program state.
//
// The display itself is still to come: the window library's event pump is
// connected, and every other entry keeps the inert form of DisplayHooks.
#pragma once

#include "ravelt/core/display_hooks.hpp"

namespace rav::display {

class Display : public core::DisplayHooks {
 public:
  // The window library's entry: a no-op until the display has been opened.
  void qmvf_flush_events(int& status) override;
};

}  // namespace rav::display
