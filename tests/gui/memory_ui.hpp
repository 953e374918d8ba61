// An in-memory window layer for the dialog logic: every widget's text,
// toggle, sensitivity, visibility, label and colour in maps, and the
// time-outs in a queue that the test runs by hand.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui.hpp"
#include "widgets.hpp"

namespace kyg_test {

using kyg::Dlg;

// Stands in for real windows by keeping widget state in maps keyed by dialog and widget id, so
// what the dialog logic sets through the Ui interface can be read back by a test. The constructor
// seeds visibility and toggle labels from the panel's shell tables; everything else starts empty
// or at a default. Time-outs wait on a simulated clock that moves only inside advance(), which
// runs the callbacks on the caller's own stack.
class MemoryUi : public kyg::Ui {
 public:
  MemoryUi() {
    for (const kyg::ShellSpec& s : kyg::panel_shells()) {
      managed_[{s.dlg, s.board_id}] = s.board_managed;
      // Entries with a negative id get no state. Labels are seeded for toggles alone, so label()
      // gives an empty string for other kinds until set_label is called.
      for (const kyg::WidgetSpec& w : s.widgets)
        if (w.id >= 0) {
          managed_[{s.dlg, w.id}] = w.managed;
          if (w.kind == kyg::Kind::toggle) labels_[{s.dlg, w.id}] = w.label;
        }
    }
  }

  std::string text(Dlg d, int id) override { return get(text_, d, id); }
  void put_text(Dlg d, int id, const std::string& t) override { text_[{d, id}] = t; }
  void append_text(Dlg d, int id, const std::string& t, bool) override { text_[{d, id}] += t; }
  void scroll_lines(Dlg d, int id, int n) override { scrolled_[{d, id}] += n; }
  void set_label(Dlg d, int id, const std::string& t) override { labels_[{d, id}] = t; }
  bool toggle(Dlg d, int id) override { return toggles_[{d, id}]; }
  void set_toggle(Dlg d, int id, bool on) override { toggles_[{d, id}] = on; }
  bool sensitive(Dlg d, int id) override {
    auto it = sensitive_.find({d, id});
    // A widget never set counts as sensitive, unlike toggle() and managed(), where a missing key
    // reads as false.
    return it == sensitive_.end() ? true : it->second;
  }
  void set_sensitive(Dlg d, int id, bool on) override { sensitive_[{d, id}] = on; }
  bool managed(Dlg d, int id) override { return managed_[{d, id}]; }
  void set_managed(Dlg d, int id, bool on) override { managed_[{d, id}] = on; }
  void set_background(Dlg d, int id, const char* c) override { background_[{d, id}] = c; }
  void set_border(Dlg d, int id, const char* c) override { border_[{d, id}] = c; }
  void move(Dlg d, int id, int x, int y, int w) override { geometry_[{d, id}] = {x, y, w}; }
  void set_submenu(Dlg d, int cascade, int pulldown) override { submenu_[{d, cascade}] = pulldown; }
  void focus(Dlg d, int id) override { focus_ = {d, id}; }
  // The negated id tells this apart from a plain focus() on the same widget.
  void focus_next(Dlg d, int id) override { focus_ = {d, -id}; }
  void raise(Dlg d, int id) override { raised_.push_back({d, id}); }
  void add_timeout(int ms, std::function<void()> fn) override {
    // Inside a callback now_ is that callback's due time, so a 500 ms timer that re-arms itself
    // runs at 500 and 1000 during advance(1000).
    timers_.push_back({now_ + ms, std::move(fn)});
  }
  void quit(int status) override { quit_status_ = status; }

  // Runs every time-out due within the next `ms` milliseconds, in order.
  void advance(int ms) {
    const long end = now_ + ms;
    for (;;) {
      long best = -1;
      size_t bi = 0;
      for (size_t i = 0; i < timers_.size(); ++i)
        if (timers_[i].first <= end && (best < 0 || timers_[i].first < best)) {
          best = timers_[i].first;
          bi = i;
        }
      if (best < 0) break;
      // Taken out of the queue before the call, because the callback may add a time-out and so
      // reallocate timers_. A callback that re-arms itself needs a positive delay, or this loop
      // never ends.
      auto fn = std::move(timers_[bi].second);
      timers_.erase(timers_.begin() + static_cast<long>(bi));
      now_ = best;
      fn();
    }
    now_ = end;
  }

  std::string label(Dlg d, int id) { return get(labels_, d, id); }
  std::string background(Dlg d, int id) { return get(background_, d, id); }
  std::string border(Dlg d, int id) { return get(border_, d, id); }
  int scrolled(Dlg d, int id) { return scrolled_[{d, id}]; }
  size_t pending_timers() const { return timers_.size(); }
  int quit_status() const { return quit_status_; }
  std::vector<std::pair<Dlg, int>> raised_;

 private:
  using Key = std::pair<Dlg, int>;
  template <class M>
  static std::string get(const M& m, Dlg d, int id) {
    auto it = m.find({d, id});
    return it == m.end() ? std::string() : it->second;
  }
  std::map<Key, std::string> text_, labels_, background_, border_;
  std::map<Key, bool> toggles_, sensitive_, managed_;
  std::map<Key, int> scrolled_, submenu_;
  std::map<Key, std::array<int, 3>> geometry_;
  Key focus_{Dlg::kyg, 0};
  std::vector<std::pair<long, std::function<void()>>> timers_;
  long now_ = 0;
  // Stays -1 until quit() is called.
  int quit_status_ = -1;
};

}  // namespace kyg_test
