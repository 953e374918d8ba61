// The program state's calls into the floors above: the fatal stop runs the
// parts those floors registered around the warning report, in order, and
// ends with a failure status; the display entries reach the display handed
// to the program state, the inert forms until one is.
#include "ravelt/core/program.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"

namespace {

using rav::core::DisplayHooks;
using rav::core::Program;

// The log of a fatal stop of `p` with warning switch 6 raised.
std::string fatal_stop_log(Program& p) {
  std::ostringstream log;
  p.units.log = &log;
  p.warn.on[6] = true;
  try {
    rav::core::STOPRUN(p);
    ADD_FAILURE() << "STOPRUN returned";
  } catch (const rav::core::ProgramStop& s) {
    EXPECT_NE(s.status, 0);
  }
  p.units.log = nullptr;
  return log.str();
}

TEST(FatalStop, HigherFloorsPartsRunAroundTheWarningReport) {
  Program p;
  p.stop.warning_context = [](Program& q) { q.units.log_line("<context>"); };
  p.stop.run_tables = [](Program& q) { q.units.log_line("<tables>"); };
  p.stop.close_outputs = [](Program& q) { q.units.log_line("<close>"); };
  const std::string t = fatal_stop_log(p);
  const auto context = t.find("<context>"), report = t.find("*** Warning messages ***"),
             tables = t.find("<tables>"), close = t.find("<close>");
  ASSERT_NE(context, std::string::npos) << t;
  ASSERT_NE(report, std::string::npos) << t;
  ASSERT_NE(tables, std::string::npos) << t;
  ASSERT_NE(close, std::string::npos) << t;
  EXPECT_LT(context, report);
  EXPECT_LT(report, tables);
  EXPECT_LT(tables, close);
  // with nothing registered the report alone is written
  Program bare;
  EXPECT_NE(fatal_stop_log(bare).find("*** Warning messages ***"), std::string::npos);
}

// A display that records what it was asked to show and answers the main loop.
class Recorder : public DisplayHooks {
 public:
  explicit Recorder(std::vector<std::string>& shown) : shown_(shown) {}
  void VQZTXT(std::string_view text, int code) override {
    shown_.push_back(std::string(text) + "|" + std::to_string(code));
  }
  void forget_typed_lines() override { shown_.push_back("forget"); }
  void VQZSPL(int& code, bool&, int&, int&, bool&) override {
    shown_.push_back("session");
    code = 99;
  }

 private:
  std::vector<std::string>& shown_;
};

TEST(DisplayHooks, EntriesReachTheDisplayHandedOver) {
  Program p;
  int code = 5, request = 1, first_pack = 0;
  bool first_image = true, first_of_pass = true;
  // the inert display sends the session back to keyword input
  rav::core::DSPSTART(p, code, first_image, request, first_pack, first_of_pass);
  EXPECT_EQ(code, 20);
  std::vector<std::string> shown;
  p.set_display(std::make_unique<Recorder>(shown));
  p.set_display(nullptr);  // no display given: the one set stays
  rav::core::DSPSTART(p, code, first_image, request, first_pack, first_of_pass);
  EXPECT_EQ(code, 99);
  // the entry forgets the lines typed at the last one, then runs the session
  EXPECT_EQ(shown, (std::vector<std::string>{"forget", "session"}));
  shown.clear();
  p.msgs.clear();
  p.msgs.add(" Spots found");
  rav::core::FLUSHMSG(p, true);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Spots found|3");
}

}  // namespace
