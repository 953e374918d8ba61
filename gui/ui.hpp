// The window layer seen by the processing GUI's dialog logic.
//
// Every widget the logic reaches is named by its dialog and its widget id
// (the integer the builder stores as the widget's user data). The logic
// never touches toolkit objects: the Motif layer implements this interface
// with real widgets, the tests with an in-memory table. Calls that change
// a widget never run the widget's callbacks; the logic itself raises the
// value-changed effects it relies on (Panel::set_text).
#pragma once

#include <functional>
#include <string>

namespace kyg {

// The dialogs of kyg_panel, and the log monitor's window. The alert dialog
// belongs to the main window (ids 61 and 62).
enum class Dlg { kyg, uc, mc, ref, vq, kya, scal, lft };
inline constexpr int DLG_COUNT = 8;

class Ui {
 public:
  virtual ~Ui() = default;
  // Text of a text field, text widget or label ("" for an unknown id).
  virtual std::string text(Dlg d, int id) = 0;
  virtual void put_text(Dlg d, int id, const std::string& t) = 0;
  // Appends at the end of a text widget and shows its end when `show_end`.
  virtual void append_text(Dlg d, int id, const std::string& t, bool show_end) = 0;
  virtual void scroll_lines(Dlg d, int id, int lines) = 0;
  virtual void set_label(Dlg d, int id, const std::string& t) = 0;
  virtual bool toggle(Dlg d, int id) = 0;
  virtual void set_toggle(Dlg d, int id, bool on) = 0;
  virtual bool sensitive(Dlg d, int id) = 0;
  virtual void set_sensitive(Dlg d, int id, bool on) = 0;
  virtual bool managed(Dlg d, int id) = 0;
  virtual void set_managed(Dlg d, int id, bool on) = 0;
  virtual void set_background(Dlg d, int id, const char* colour) = 0;
  virtual void set_border(Dlg d, int id, const char* colour) = 0;
  virtual void move(Dlg d, int id, int x, int y, int width) = 0;
  virtual void set_submenu(Dlg d, int cascade_id, int pulldown_id) = 0;
  virtual void focus(Dlg d, int id) = 0;
  virtual void focus_next(Dlg d, int id) = 0;
  virtual void raise(Dlg d, int id) = 0;
  // Runs `fn` once after `ms` milliseconds from the event loop.
  virtual void add_timeout(int ms, std::function<void()> fn) = 0;
  // Ends the program with `status` (CLOSE buttons).
  virtual void quit(int status) = 0;
};

}  // namespace kyg
