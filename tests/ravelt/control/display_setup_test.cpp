// The run state the image display is entered with after a run: the display's
// Abort also drops what is left of the run (its keyword lines stored since
// the display was entered, the segments, a pending whole-run repeat); any
// other end of a run keeps the stored lines. Either way the outputs are
// closed and the session's image comes back. Without the window display
// nothing changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ravelt/control/image_loop.hpp"
#include "ravelt/control/keyword_input.hpp"
#include "ravelt/control/postref_check.hpp"
#include "ravelt/control/process_list.hpp"
#include "ravelt/control/run_setup.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/blocks.hpp"
#include "ravelt/geometry/integration_settings.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/meas.hpp"

namespace {

using rav::core::Program;

TEST(DisplayAfterRun, AbortDropsTheRunsLinesAndSegmentsAnyOtherEndKeepsTheLines) {
  struct Case {
    const char* what;
    bool online, display_abort;
    bool shown;         // the display is requested again
    int ntline;         // stored-line slot after
    bool rptfirst;      // the whole-run repeat still pending
  } cases[] = {
      {"Abort", true, true, true, 3, false},
      {"run complete", true, false, true, 6, true},
      {"batch", false, true, false, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto prog = std::make_unique<Program>();
    Program& p = *prog;
    auto& r = p.run;
    p.units.ONLINE = c.online;
    r.DISPACTIVE = true;
    p.block<rav::control::KeywordInput>().GRAPHDEV = 7;
    // a cell refinement over two segments of six packs, set up from the
    // display when three lines were stored
    p.frame.stored = {"IMAGE sim_001.img", "GO", "PLOT", "POSTREF SEGMENT  2", "RUN"};
    p.frame.NTLINE = 6;
    p.frame.NAVELINE = 3;
    r.NPACK = 6;
    r.MULTISEG = true;
    r.NSEG = 2;
    r.NBLOCK = 4;
    r.ADDPART = r.POSTREF = true;
    r.IMAGEDISPLAY = false;
    r.SESSION_RETURN = {true, 7, 3.0f, 4.0f, "abc"};
    p.block<rav::images::ImageState>().set.SUMPART = true;
    p.block<rav::geometry::IntegrationSettings>().profile.PROFREAD = true;
    p.block<rav::control::RepeatState>().NREPEAT = 2;
    p.block<rav::control::RunOutcome>().display_abort = c.display_abort;
    auto& spotod = p.block<rav::integrate::MeasState>().spotod;
    spotod.open("SPOTOD");
    rav::control::ControlArgs a;
    a.RPTFIRST = true;

    EXPECT_EQ(rav::control::display_after_run(p, a), c.shown);
    EXPECT_FALSE(p.block<rav::control::RunOutcome>().display_abort);
    EXPECT_EQ(p.frame.NTLINE, c.ntline);
    EXPECT_EQ(p.frame.stored.size(), static_cast<size_t>(c.ntline - 1));
    EXPECT_EQ(a.RPTFIRST, c.rptfirst);
    if (!c.shown) {
      EXPECT_EQ(r.NPACK, 6);
      EXPECT_TRUE(r.MULTISEG);
      EXPECT_TRUE(spotod.is_open());
      continue;
    }
    EXPECT_TRUE(r.IMAGEDISPLAY);
    EXPECT_TRUE(r.DISPREQ);
    EXPECT_EQ(r.NPACK, 0);
    EXPECT_FALSE(r.MULTISEG);
    EXPECT_EQ(r.NSEG, 0);
    EXPECT_EQ(r.NBLOCK, 10);
    EXPECT_FALSE(r.ADDPART || r.POSTREF || p.block<rav::images::ImageState>().set.SUMPART);
    EXPECT_FALSE(p.block<rav::geometry::IntegrationSettings>().profile.PROFREAD);
    EXPECT_EQ(p.block<rav::control::RepeatState>().NREPEAT, 0);
    EXPECT_FALSE(spotod.is_open());
    // the session's image with its identifier and phi
    EXPECT_FALSE(r.SESSION_RETURN.pending);
    EXPECT_EQ(p.block<rav::control::ProcessList>().IMAGENUM[1], 7);
    EXPECT_EQ(p.block<rav::images::ImageState>().set.IDENT, "abc");
    EXPECT_EQ(p.block<rav::geometry::RotPar>().PHIBEG, 3.0f);
    EXPECT_EQ(p.block<rav::geometry::RotPar>().PHIEND, 4.0f);
  }
}

}  // namespace
