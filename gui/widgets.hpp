// The widget trees of kyg_panel's dialogs and of logmon's window, as data:
// one table per dialog shell with every widget's id, kind, name, label,
// place, size, callbacks and look. The Motif builders walk these tables;
// the dialog logic asks them which callbacks a widget has.
#pragma once

#include <span>

#include "ui.hpp"

namespace kyg {

enum class Kind {
  label,
  text_field,
  text,
  multi_text,
  push,
  toggle,
  radio_box,
  menu_bar,
  cascade,
  pulldown,
  separator,
  scrolled,
  frame
};

// Callbacks a widget registers.
enum : unsigned {
  CB_ACT = 1,     // activate (Return, button press)
  CB_VC = 2,      // value changed: edit flag 1
  CB_VC1 = 4,     // value changed, passed on at every keystroke: edit flag 2
  CB_ARM = 8,     // arm and disarm of toggles
  CB_FOCUS = 16,  // losing focus runs the activate procedure
  CB_MOD = 32,    // modify-verify of the scaling tables
};

struct WidgetSpec {
  int id;  // user data; -1 for widgets the program never reaches
  Kind kind;
  const char* name;
  const char* label;   // label, or initial text of a text widget
  int x, y, w, h;      // 0: the toolkit's choice
  const char* parent;  // widget name of the parent; nullptr: the dialog's board
  unsigned cb;
  bool managed;
  const char* bg;    // nullptr: the dialog's rule for the kind
  const char* font;  // nullptr: the dialog's rule for the kind
  int max_length;    // single-line text widgets: 0 for no limit
};

struct ShellSpec {
  Dlg dlg;
  const char* shell_name;
  const char* title;
  int x, y, w, h;
  int shell_id;  // id under which the shell is kept (-1: not kept)
  const char* board_name;
  int board_id;
  int board_w, board_h;
  const char* board_bg;
  bool board_managed;  // managed at creation (shown)
  std::span<const WidgetSpec> widgets;
};

// The shells of kyg_panel in build order: autoindexing, unit cell,
// refinement, machine (two shells), integration, scaling (four shells),
// alert, main window.
std::span<const ShellSpec> panel_shells();
// logmon's one shell.
const ShellSpec& logmon_shell();

// Callbacks of a widget (0 when the dialog has no such id).
unsigned widget_callbacks(Dlg d, int id);
// Widget spec of an id in a dialog, or nullptr.
const WidgetSpec* find_widget(Dlg d, int id);

// Fonts and colours of the look.
inline constexpr const char* FONT_BOLD = "-*-lucida-bold-r-*-*-*-120-75-75-*-*-iso8859-1";
inline constexpr const char* FONT_MEDIUM = "-*-lucida-medium-r-*-*-*-120-75-75-*-*-iso8859-1";
inline constexpr const char* FONT_FIXED = "-*-fixed-medium-r-*-*-*-120-75-75-*-*-iso8859-1";
inline constexpr const char* FONT_TABLE =
    "-*-lucidatypewriter-medium-r-*-*-*-120-75-75-m-*-iso8859-1";

}  // namespace kyg
