// The Motif window layer: builds the dialogs from their widget tables,
// forwards every callback with its widget id to the dialog procedures and
// implements the Ui interface over the widgets.
#pragma once

#include <X11/Intrinsic.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "table_editor.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace kyg {

// Receives the callbacks of the built widgets.
struct MotifHandlers {
  std::function<void(Dlg, int)> activate, value_changed, arm, disarm;
  // Modify-verify of the scaling tables: what to do with a user's change.
  std::function<TableEdit(Dlg, int, const std::string&, const TableChange&)> modify;
};

// The toolkit's start of both programs: application class "BuilderProduct",
// the standard options taken out of the arguments, the tear-off converter,
// a hidden 1 x 1 top-level shell (the dialogs are its popup children).
Widget start_toolkit(XtAppContext* app, int* argc, char** argv);
// The same on a display opened already (in-process tests).
Widget top_level_shell(Display* display);

class MotifUi : public Ui {
 public:
  MotifUi(XtAppContext app, Widget toplevel);
  ~MotifUi() override;
  void set_handlers(MotifHandlers h) { handlers_ = std::move(h); }
  // Builds the shells in order; their boards start managed as the table says.
  void build(std::span<const ShellSpec> shells);
  void build(const ShellSpec& shell) { build(std::span<const ShellSpec>(&shell, 1)); }
  // Builds the shells of kyg_panel with these names (in table order) and
  // returns the bulletin board of the first.
  Widget build_named(std::initializer_list<const char*> shell_names);
  // Manages the boards the tables mark as shown (after the top level is
  // realized).
  void show_initial();
  Widget widget(Dlg d, int id) const;
  // Writes every widget's dialog, id, name, text, toggle, sensitivity,
  // visibility and geometry to `path` (the test hook).
  void dump_state(const std::string& path);

  std::string text(Dlg d, int id) override;
  void put_text(Dlg d, int id, const std::string& t) override;
  void append_text(Dlg d, int id, const std::string& t, bool show_end) override;
  void scroll_lines(Dlg d, int id, int lines) override;
  void set_label(Dlg d, int id, const std::string& t) override;
  bool toggle(Dlg d, int id) override;
  void set_toggle(Dlg d, int id, bool on) override;
  bool sensitive(Dlg d, int id) override;
  void set_sensitive(Dlg d, int id, bool on) override;
  bool managed(Dlg d, int id) override;
  void set_managed(Dlg d, int id, bool on) override;
  void set_background(Dlg d, int id, const char* colour) override;
  void set_border(Dlg d, int id, const char* colour) override;
  void move(Dlg d, int id, int x, int y, int width) override;
  void set_submenu(Dlg d, int cascade_id, int pulldown_id) override;
  void focus(Dlg d, int id) override;
  void focus_next(Dlg d, int id) override;
  void raise(Dlg d, int id) override;
  void add_timeout(int ms, std::function<void()> fn) override;
  void quit(int status) override;

  // Callback plumbing (public for the C callbacks).
  struct Client {
    MotifUi* ui;
    Dlg dlg;
    int id;
    unsigned cb;
  };
  void on_callback(const Client& c, const char* reason, XtPointer call);
  bool suppressing() const { return suppress_ > 0; }

 private:
  struct Entry {
    Widget w;
    Kind kind;
  };
  const Entry* find(Dlg d, int id) const;
  // Labels keep the text they were given (an XmString loses its line breaks
  // when turned back into text).
  void set_label_text(Widget w, const std::string& t);
  std::string label_text(Widget w) const;
  // A label of a fixed width shows a long text broken into lines at blanks,
  // and grows downwards (with the widgets below it and its dialog) while
  // the lines need more room than its height.
  void set_fitted_label(const WidgetSpec& spec, Widget w, const std::string& t);
  std::map<Widget, std::string> labels_;
  std::map<Widget, int> grown_;  // a label's height beyond its table height
  XtAppContext app_;
  Widget top_;
  std::map<std::pair<Dlg, int>, Entry> widgets_;
  std::vector<std::pair<Dlg, Widget>> all_;
  std::vector<Widget> to_show_;  // every built widget, for the dump
  std::vector<std::unique_ptr<Client>> clients_;
  MotifHandlers handlers_;
  int suppress_ = 0;
};

}  // namespace kyg
