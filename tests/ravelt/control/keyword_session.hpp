// A keyword input run through CONTROL with its output captured, for the
// tests of the keyword handlers.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ravelt/control/control.hpp"
#include "ravelt/control/keywords.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/integrate/mtzout.hpp"

namespace keyword_test {

// A stand-in for the run set-up, for tests of the keyword handlers and the
// frame: it acts on the set-up error as the set-up does and accepts the run
// otherwise (the set-up itself is tested on complete inputs).
inline rav::control::KeyResult frame_only_setup(rav::control::KeywordCall& c) {
  using rav::control::KeyResult;
  rav::core::RunState& r = c.run();
  if (r.SETUPERR) {
    if (c.units().ONLINE) {
      if (c.frame().COMREAD) rav::control::end_command_file(c.prog);
      r.SETUPERR = false;
      return KeyResult::next_line;
    }
    throw rav::core::ProgramStop{rav::core::EXIT_FAILURE_STOP};
  }
  r.any_run_set_up = true;
  c.args.IFIRSTPACK = r.NPACK + 1;
  return KeyResult::return_to_caller;
}

// The display's keyword window: answers the frame's reads with the lines
// `typed` (then no more lines) and keeps every text shown in it but the
// prompt (code 0).
class KeywordWindow : public rav::core::DisplayHooks {
 public:
  KeywordWindow(std::vector<std::string> typed, std::vector<std::string>& shown)
      : typed_(std::move(typed)), shown_(shown) {}
  void VQZTXT(std::string_view text, int code) override {
    if (code != 0) shown_.emplace_back(text);  // code 0 is the prompt
  }
  bool VQZRDS(std::string& line, int) override {
    if (next_ == typed_.size()) return false;
    line = typed_[next_++];
    return true;
  }

 private:
  std::vector<std::string> typed_;
  size_t next_ = 0;
  std::vector<std::string>& shown_;
};

struct Session {
  std::istringstream in;
  std::ostringstream log, term, out;
  rav::core::Program p;
  rav::control::ControlArgs a;
  int status = -1;  // exit status of a stop; -1 when CONTROL returned

  // Runs `input` (an END line is added) through CONTROL, in batch unless
  // `online`.
  // With `real_setup` RUN runs the program's set-up, else frame_only_setup.
  explicit Session(const std::string& input, bool online = false, bool add_end = true,
                   bool real_setup = false)
      : in(add_end ? input + "END\n" : input) {
    if (!real_setup) p.block<rav::control::RunHooks>().run_setup = frame_only_setup;
    p.units.in = &in;
    p.units.log = &log;
    p.units.term = &term;
    p.units.stdout_ = &out;
    p.units.ONLINE = online;
    run();
  }
  // An input without END may leave an MTZ output open: completes it, as
  // the end of input would.
  void close_mtz() {
    if (p.block<rav::integrate::MtzOutput>().open)
      rav::integrate::close_mtz_output(p.units, p.block<rav::integrate::MtzOutput>());
  }
  int run() {
    try {
      rav::control::CONTROL(p, a);
      status = -1;
    } catch (const rav::core::ProgramStop& s) {
      status = s.status;
    }
    return status;
  }
  template <class T>
  T& block() {
    return p.block<T>();
  }
  bool logged(const std::string& s) const { return log.str().find(s) != std::string::npos; }
};

}  // namespace keyword_test
