// A keyword input run through CONTROL with its output captured, for the
// tests of the keyword handlers.
#pragma once

#include <sstream>
#include <string>

#include "ravelt/control/control.hpp"
#include "ravelt/control/errors.hpp"

namespace keyword_test {

struct Session {
  std::istringstream in;
  std::ostringstream log, term, out;
  rav::control::Program p;
  rav::control::ControlArgs a;
  int status = -1;  // exit status of a stop; -1 when CONTROL returned

  // Runs `input` (an END line is added) through CONTROL, in batch unless
  // `online`.
  explicit Session(const std::string& input, bool online = false, bool add_end = true)
      : in(add_end ? input + "END\n" : input) {
    p.units.in = &in;
    p.units.log = &log;
    p.units.term = &term;
    p.units.stdout_ = &out;
    p.units.ONLINE = online;
    run();
  }
  int run() {
    try {
      rav::control::CONTROL(p, a);
      status = -1;
    } catch (const rav::control::ProgramStop& s) {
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
