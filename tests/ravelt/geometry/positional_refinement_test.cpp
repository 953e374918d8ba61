// The positional refinement of one simulated image (central spots, then the
// whole image) from a beam 0.3 mm and 0.2 mm off and a distance 1 % long:
// the refined beam and distance are the simulator's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ravelt/control/posref.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/geometry/generate.hpp"
#include "ravelt/geometry/rdist.hpp"
#include "ravelt/geometry/refinement_settings.hpp"
#include "ravelt/integrate/chkras.hpp"
#include "ravelt/integrate/refspots.hpp"
#include "ravelt_sim.hpp"

using namespace rav::geometry;
using namespace rav::integrate;

namespace {

struct SimImage {
  kyp::sim::Truth t;
  rav::core::Program p;
  std::ostringstream log;
  DetPar truth;
  SimImage() {
    kyp::sim::SimulationParams sp = kyp::sim::example_params();
    sp.n_images = 1;
    // a sharp crystal: the central region holds enough fully recorded spots
    // (whose rocking curves end within the 1-degree image) for the refinement
    sp.mosaic_deg = 0.1;
    t = kyp::sim::predict_run(sp);
    p.units.log = &log;
    ravelt_sim::set_up_run(p, t);
    ravelt_sim::set_image(p, t, 0);
    ravelt_sim::load_image(p, t, 0);
    p.block<rav::geometry::IntegrationSettings>().raster.set_box({13, 13, 3, 2, 2});
    truth = p.block<DetPar>();
  }
  // Predicts the image with the detector as it stands.
  void predict() { ASSERT_EQ(ravelt_sim::predict_image(p), 1); }
  // The central spots with the run's criteria (left in io).
  int central_spots(CentrsIO& io) {
    rav::control::start_positional_run(p);
    io = p.block<rav::control::PositionalState>().centrs;
    return CENTRS(p, spot_context(p, false), io);
  }
  // The run at a terminal: answers read from `in`, its lines to `term`.
  void at_terminal(std::istream& in, std::ostream& term) {
    p.units.ONLINE = true;
    p.units.in = &in;
    p.units.term = &term;
  }
  // Replaces the image by a flat background without spots.
  void flatten() {
    auto& pel = p.block<rav::images::ImageState>().pel;
    std::fill(pel.IJBA.begin(), pel.IJBA.end(), std::int16_t{10});
  }
};

TEST(PositionalRefinement, RecoversBeamAndDistanceOfASimulatedImage) {
  SimImage s;
  auto& d = s.p.block<DetPar>();
  auto& film = s.p.block<FilmCon>();
  // wrong input: beam 0.3 mm off in X and 0.2 mm in Y, distance 151.5 mm
  // (the prediction scales with the nominal distance, XTOFRA corrects it)
  d.XCEN += 30.0f;
  d.YCEN -= 20.0f;
  film.XTOFD = 15150.0f;
  film.REFPOS = {d.XCEN, d.YCEN};
  s.predict();
  if (HasFatalFailure()) return;
  rav::control::start_positional_run(s.p);
  const auto out = rav::control::refine_image_position(s.p, 1, 1);
  ASSERT_FALSE(out.abandoned) << s.log.str();
  EXPECT_NEAR(d.XCEN, s.truth.XCEN, 2.0) << s.log.str();  // 0.02 mm
  EXPECT_NEAR(d.YCEN, s.truth.YCEN, 2.0);
  EXPECT_NEAR(film.XTOFD * d.XTOFRA, 15000.0, 10.0);     // 0.1 mm
  const auto& st = s.p.block<rav::control::PositionalState>();
  EXPECT_TRUE(st.refined);
  EXPECT_LT(st.rms, 5.0f);  // 0.05 mm
  EXPECT_GE(st.nspots, 20);
  // the camera constants carry the shift from the reference position
  EXPECT_EQ(film.CCX[0], static_cast<int>(d.XCEN - film.REFPOS[0]));
  EXPECT_NEAR(film.CCX[0], -30, 2);
  EXPECT_NEAR(film.CCY[0], 20, 2);
  EXPECT_NE(s.log.str().find("Refinement using reflections over entire image"), std::string::npos);
  EXPECT_NE(s.log.str().find("Repeating refinement using the same list of 60 reflections"), std::string::npos);
}

TEST(PositionalRefinement, WithoutTheMaskTheSecondCycleSaysSoAsItReusesTheList) {
  SimImage s;
  s.predict();
  if (HasFatalFailure()) return;
  s.p.block<RefinementSettings>().USEBOX = false;
  rav::control::start_positional_run(s.p);
  ASSERT_FALSE(rav::control::refine_image_position(s.p, 1, 1).abandoned) << s.log.str();
  const std::string log = s.log.str();
  EXPECT_NE(log.find(" The peak/background mask will not be used in determining centroids and the\n"
                     " refinement will not be weighted\n"),
            std::string::npos)
      << log;
  const std::regex again(R"( Repeating refinement using the same list of *\d+ Reflections and using\n)"
                         R"( the peak/background mask\n)");
  EXPECT_TRUE(std::regex_search(log, again)) << log;
  EXPECT_FALSE(std::regex_search(log, std::regex(R"(the same list of *\d+ reflections\n)")));
}

TEST(PositionalRefinement, CentralSpotsAreMeasuredWhereTheSimulatorPutThem) {
  // with the true detector, the centroids of the central spots lie on the
  // predicted positions to a small fraction of a pixel
  SimImage s;
  s.predict();
  if (HasFatalFailure()) return;
  rav::control::start_positional_run(s.p);
  auto io = s.p.block<rav::control::PositionalState>().centrs;
  const SpotContext ctx = spot_context(s.p, false);
  const int n = CENTRS(s.p, ctx, io);
  ASSERT_GE(n, 20) << s.log.str();
  const auto& rs = s.p.block<RefinementSpots>();
  const auto& L = s.p.block<RefList>();
  double sum = 0;
  for (int i = 1; i <= rs.NRS; ++i) {
    const auto e = static_cast<std::size_t>(std::abs(rs.IREF[static_cast<std::size_t>(i)]));
    EXPECT_EQ(L.IR[e], 0);  // fulls only
    float xs = 0, ys = 0;
    MMTOSCAN(s.truth, ScanCentre(s.p.block<ScanPar>()), xs, ys, L.X[e], L.Y[e]);
    const double dx = (rs.XG[static_cast<std::size_t>(i)] - xs) * ctx.FACT;
    const double dy = (rs.YG[static_cast<std::size_t>(i)] - ys) * ctx.FACT;
    sum += dx * dx + dy * dy;
  }
  EXPECT_LT(std::sqrt(sum / rs.NRS), 0.1);  // pixels
}

TEST(PositionalRefinement, AverageSpotProfileIsTheSumOfTheCentralSpotsBoxes) {
  // the spots just refined, measured again and summed: with the true
  // detector the 1-pixel spots sit on the box centre
  SimImage s;
  s.predict();
  if (HasFatalFailure()) return;
  CentrsIO io;
  const int n = s.central_spots(io);
  ASSERT_GE(n, 20);
  const SpotContext ctx = spot_context(s.p, false);
  const RefinementSpots refined = s.p.block<RefinementSpots>();
  io.DOPROFILE = true;
  EXPECT_EQ(CENTRS(s.p, ctx, io), n);
  EXPECT_EQ(io.NPROF, n);  // fulls only
  const auto& rs = s.p.block<RefinementSpots>();
  for (int i = 1; i <= n; ++i) EXPECT_EQ(rs.IREF[static_cast<std::size_t>(i)], refined.IREF[static_cast<std::size_t>(i)]);
  const auto& box = s.p.block<rav::integrate::ChkrasState>().IBOX;
  // background from the box's rim, then the centroid of what is above it
  double rim = 0;
  int nrim = 0;
  for (int k = 0; k < 169; ++k)
    if (k / 13 == 0 || k / 13 == 12 || k % 13 == 0 || k % 13 == 12) {
      rim += box[static_cast<std::size_t>(k)];
      ++nrim;
    }
  rim /= nrim;
  double sum = 0, sp = 0, sq = 0;
  for (int k = 0; k < 169; ++k) {
    const double v = box[static_cast<std::size_t>(k)] - rim;
    sum += v;
    sp += v * (k / 13 - 6);
    sq += v * (k % 13 - 6);
  }
  EXPECT_EQ(std::max_element(box.begin(), box.begin() + 169) - box.begin(), 84);  // the centre
  EXPECT_LT(std::fabs(sp / sum), 0.1);
  EXPECT_LT(std::fabs(sq / sum), 0.1);
  EXPECT_GT(sum, 20.0 * n);  // every spot strong
  EXPECT_NE(s.log.str().find(" Reflections included in AVERAGE SPOT PROFILE"), std::string::npos);
}

TEST(PositionalRefinement, FirstImageOptimisesTheMeasurementBoxOnTheCentralProfile) {
  // a 25 x 25 box with a 19 x 19 peak for 1-pixel spots: the check on the
  // first image shrinks the peak region to the spot (box size fixed), later
  // images only print the profile and keep the box
  SimImage s;
  auto& bs = s.p.block<rav::geometry::IntegrationSettings>().raster;
  bs.set_box({25, 25, 5, 3, 3});
  s.predict();
  if (HasFatalFailure()) return;
  rav::control::start_positional_run(s.p);
  auto out = rav::control::refine_image_position(s.p, 1, 1);
  ASSERT_FALSE(out.abandoned) << s.log.str();
  EXPECT_TRUE(out.box_optimised);
  EXPECT_EQ(bs.NXS, 25);
  EXPECT_EQ(bs.NYS, 25);
  EXPECT_GE(bs.NXS - 2 * bs.NRX, 5) << s.log.str();
  EXPECT_LE(bs.NXS - 2 * bs.NRX, 9);
  EXPECT_GE(bs.NYS - 2 * bs.NRY, 5);
  EXPECT_LE(bs.NYS - 2 * bs.NRY, 9);
  const std::string log = s.log.str();
  EXPECT_NE(log.find("Average spot profile for central region."), std::string::npos);
  EXPECT_NE(log.find(" Final optimised raster parameters:"), std::string::npos);
  const auto kept = bs.box();
  out = rav::control::refine_image_position(s.p, 2, 1);
  EXPECT_FALSE(out.box_optimised);
  EXPECT_EQ(bs.box().NRX, kept.NRX);
  EXPECT_EQ(bs.box().NC, kept.NC);
  EXPECT_EQ(s.log.str().find(" Final optimised raster parameters:"), s.log.str().rfind(" Final optimised raster parameters:"));
}

TEST(PositionalRefinement, CentralProfileAsksOnlyOnlineAndSumsAgainWithTheNewBox) {
  // without optimisation the first image's profile is offered for a new
  // box: online the answers give 15 x 15 and the profile is summed again over
  // it; a batch run keeps its box and never reads the input
  struct Case {
    bool online;
    int nxs, maxr;
    const char* rest;
  };
  const std::string input = "y\n   15   15    0    3    3    0    0\nn\n";
  for (const Case& c : {Case{true, 15, 225, ""}, Case{false, 13, 169, "y\n   15   15    0    3    3    0    0\nn\n"}}) {
    SimImage s;
    std::ostringstream term;
    std::istringstream in(input);
    s.p.units.ONLINE = c.online;
    s.p.units.term = &term;
    s.p.units.in = &in;
    auto& set = s.p.block<rav::geometry::IntegrationSettings>();
    set.profile.OPTIMISE = set.profile.OPTCENTRAL = false;  // PROFILE NOOPTIMISE ATALL
    set.raster.MAXR = 169;
    s.predict();
    if (HasFatalFailure()) return;
    rav::control::start_positional_run(s.p);
    ASSERT_FALSE(rav::control::refine_image_position(s.p, 1, 1).abandoned) << s.log.str();
    EXPECT_EQ(set.raster.NXS, c.nxs) << c.online;
    EXPECT_EQ(set.raster.NYS, c.nxs);
    EXPECT_EQ(set.raster.NRX, c.online ? 3 : 2);
    EXPECT_EQ(set.raster.MAXR, c.maxr);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.rest);
    // online: summed once with the old box and once with the new one
    const std::string t = term.str();
    std::size_t n = 0;
    for (std::size_t at = t.find("Accumulating spots for SPOT PROFILE"); at != std::string::npos;
         at = t.find("Accumulating spots for SPOT PROFILE", at + 1))
      ++n;
    EXPECT_EQ(n, c.online ? 2u : 0u);
  }
}

TEST(PositionalRefinement, AnImageWithoutSpotsIsAbandoned) {
  // a flat image: every central box is too weak, however far the criteria
  // go; the advice names the run's NREF (the default 20, and another)
  for (const int nref : {0, 15}) {
    SimImage s;
    s.predict();
    if (HasFatalFailure()) return;
    s.flatten();
    if (nref > 0) s.p.block<rav::geometry::RefinementSettings>().NREF = nref;
    rav::control::start_positional_run(s.p);
    const auto out = rav::control::refine_image_position(s.p, 1, 1);
    EXPECT_TRUE(out.abandoned);
    EXPECT_EQ(out.status, 5);
    const std::string log = s.log.str();
    EXPECT_NE(log.find(" Only     0 Refinement SPOTS found"), std::string::npos) << log;
    EXPECT_NE(log.find("The failure to find at least " + std::to_string(nref > 0 ? nref : 20) + " spots"),
              std::string::npos)
        << nref;
    EXPECT_NE(log.find("NSIG Reduced to"), std::string::npos);
    EXPECT_NE(log.find("*****  ABANDONING PROCESSING, going on to next pack *****"), std::string::npos);
  }
}

TEST(PositionalRefinement, PartialsRequestedForRefinementAlsoFormTheProfiles) {
  SimImage s;
  s.predict();
  if (HasFatalFailure()) return;
  s.p.block<RefinementSettings>().INCLPARTIALS = true;
  rav::control::start_positional_run(s.p);
  EXPECT_FALSE(rav::control::refine_image_position(s.p, 1, 1).abandoned);
  EXPECT_TRUE(s.p.block<rav::geometry::IntegrationSettings>().profile.PROFPARTIALS);
  EXPECT_TRUE(s.p.warn.on[23]);
  EXPECT_FALSE(s.p.warn.on[22]);  // not forced: asked for
  const std::string log = s.log.str();
  EXPECT_NE(log.find(" ***** WARNING *****\n Because you have requested inclusion of partials in refinement"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" This is equivalent to including keywords: PROFILE PARTIALS"), std::string::npos);
}

TEST(PositionalRefinement, InitialResidualRepeatsTheCentralStageOnce) {
  SimImage s;
  s.predict();
  if (HasFatalFailure()) return;
  rav::control::start_positional_run(s.p);
  s.p.block<rav::control::PositionalState>().LIMW = 1e-6f;  // every initial residual is too large
  EXPECT_FALSE(rav::control::refine_image_position(s.p, 1, 1).abandoned);
  const std::string log = s.log.str();
  std::size_t n = 0, cycles = 0;
  for (std::size_t at = 0; (at = log.find("Repeat refinement because INITIAL RESIDUAL", at)) != std::string::npos; ++at) ++n;
  for (std::size_t at = 0; (at = log.find(" Refinement cycle", at)) != std::string::npos; ++at) ++cycles;
  EXPECT_EQ(n, 1u) << log;
  EXPECT_EQ(cycles, 4u);  // two cycles, then the two again
}

TEST(PositionalRefinement, TerminalAnswersAfterATooLargeResidual) {
  struct Case {
    const char* answers;
    bool abandoned;
    int asked;  // times the residual was reported too large
  } cases[] = {
      {"N\nN\nY\n", false, 1},     // no more cycles, no display, carry on: limits 100
      {"Y\nN\nN\nN\n", true, 2},  // more cycles (still too large), then abandon
  };
  for (const auto& c : cases) {
    SimImage s;
    s.predict();
    if (HasFatalFailure()) return;
    std::istringstream in(c.answers);
    std::ostringstream term;
    s.at_terminal(in, term);
    rav::control::start_positional_run(s.p);
    auto& st = s.p.block<rav::control::PositionalState>();
    st.RESIDW = 0.01f;  // below any weighted residual
    const auto out = rav::control::refine_image_position(s.p, 1, 1);
    EXPECT_EQ(out.abandoned, c.abandoned) << c.answers;
    const std::string t = term.str();
    std::size_t asked = 0;
    for (std::size_t at = 0; (at = t.find("Final weighted residual too large", at)) != std::string::npos; ++at)
      ++asked;
    EXPECT_EQ(asked, static_cast<std::size_t>(c.asked)) << t;
    if (c.abandoned) {
      EXPECT_EQ(out.status, 6);
      continue;
    }
    EXPECT_EQ(st.RESIDW, 100.0f);
    EXPECT_EQ(st.RESID, 100.0f);
    EXPECT_EQ(st.LIMRMS1, 100.0f);
    EXPECT_NE(t.find("**They will not be RESET**"), std::string::npos);
    // the limits stay: the next image asks nothing
    term.str("");
    EXPECT_FALSE(rav::control::refine_image_position(s.p, 2, 2).abandoned);
    EXPECT_EQ(term.str().find("too large"), std::string::npos) << term.str();
  }
}

// A display whose session ends with a given code (99 abandon the run, 1
// the automatic matching, 20 back to keyword input), counting its entries.
struct CodeDisplay : rav::core::DisplayHooks {
  int code = 20;
  int* entries = nullptr;
  void VQZSPL(int& c, bool&, int&, int&, bool&) override {
    c = code;
    ++*entries;
  }
};

TEST(PositionalRefinement, AtATerminalAFailedImageMayBeInspectedInTheDisplay) {
  // a flat image (too few spots) and a good one whose final residual is
  // over a tiny limit; the answers at the terminal, then the display's code
  struct Case {
    const char* what;
    bool flat;
    const char* answers;
    int code;  // the display's answer
    int entries;
    bool abandoned, abort_run, match;
    bool advice;  // the abandon advice after the display
  } cases[] = {
      {"few spots, not inspected", true, "N\n", 20, 0, true, false, false, false},
      {"few spots, display back to input", true, "Y\n", 20, 1, true, false, false, true},
      {"few spots, display abandons the run", true, "Y\n", 99, 1, false, true, false, false},
      {"few spots, display asks for matching", true, "Y\n", 1, 1, false, false, true, false},
      {"residual, display abandons the run", false, "N\nY\n", 99, 1, false, true, false, false},
      // the cycles again after the display, then no more and abandon
      {"residual, cycles again after the display", false, "N\nY\nN\nN\nN\n", 20, 1, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimImage s;
    s.predict();
    if (HasFatalFailure()) return;
    if (c.flat) s.flatten();
    int entries = 0;
    auto disp = std::make_unique<CodeDisplay>();
    disp->code = c.code;
    disp->entries = &entries;
    s.p.set_display(std::move(disp));
    std::istringstream in(c.answers);
    std::ostringstream term;
    s.at_terminal(in, term);
    rav::control::start_positional_run(s.p);
    if (!c.flat) s.p.block<rav::control::PositionalState>().RESIDW = 0.01f;
    const auto out = rav::control::refine_image_position(s.p, 1, 1);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(out.abandoned, c.abandoned);
    EXPECT_EQ(out.abort_run, c.abort_run);
    EXPECT_EQ(out.match_requested, c.match);
    if (c.abandoned) {
      EXPECT_EQ(out.status, c.flat ? 5 : 6);
    }
    const std::string log = s.log.str(), t = term.str();
    if (c.flat) {
      // the count first, then the question
      const auto only = t.find(" Only     0 Refinement SPOTS found");
      ASSERT_NE(only, std::string::npos) << t;
      EXPECT_LT(only, t.find("Do you want to inspect the image (Y/N) ?"));
      EXPECT_EQ(log.find("The failure to find at least 20 spots") != std::string::npos, c.advice) << log;
      EXPECT_EQ(s.p.warn.on[4], c.advice);  // the end-of-run warning with the advice
    }
    EXPECT_EQ(in.rdbuf()->in_avail(), 0) << "answers left";
  }
}

TEST(PositionalRefinement, TheDisplaysTextWindowMayRaiseTheMaximumResidual) {
  // with the display active the residual dialogue is in its text window
  struct Case {
    std::vector<std::string> lines;
    bool abort_run;
    float residw;  // the limits after the dialogue
  } cases[] = {
      {{"", "12.5"}, false, 12.5f},       // reset (empty is yes), a new value
      {{"y", ""}, false, 100.0f},         // reset, the value kept
      {{"y", "x", "-3", "8"}, false, 8.0f},  // asked again until a usable number
      {{"n", "y"}, true, 0.01f},          // no reset, abandon
      {{"n", "n", "Y", "7"}, false, 7.0f},  // no, no: the first question again
      {{}, true, 0.01f},                  // no answer at all abandons the run
  };
  for (const auto& c : cases) {
    SimImage s;
    s.predict();
    if (HasFatalFailure()) return;
    s.p.units.ONLINE = true;
    s.p.run.DISPACTIVE = true;
    std::ostringstream term;
    s.p.units.term = &term;
    auto& d = s.p.block<rav::core::Dialogs>();
    d.lines.assign(c.lines.begin(), c.lines.end());
    rav::control::start_positional_run(s.p);
    auto& st = s.p.block<rav::control::PositionalState>();
    st.RESIDW = 0.01f;
    const auto out = rav::control::refine_image_position(s.p, 1, 1);
    const std::string shown = d.asked.empty() ? "" : d.asked.front();
    EXPECT_EQ(out.abort_run, c.abort_run) << shown;
    EXPECT_FALSE(out.abandoned);
    EXPECT_TRUE(d.lines.empty()) << "answers left";
    EXPECT_FLOAT_EQ(st.RESIDW, c.residw);
    if (!c.abort_run) {
      EXPECT_FLOAT_EQ(st.RESID, c.residw);
      EXPECT_FLOAT_EQ(st.LIMRMS1, c.residw);
    }
    ASSERT_FALSE(d.asked.empty());
    EXPECT_EQ(d.asked.front(), "Do you want reset the maximum residual (Y):");
    if (c.lines.size() >= 2 && !c.abort_run && c.lines[0] != "n") {
      EXPECT_EQ(d.asked[1], "New maximum residual ( 100.0) :");
    }
  }
}

TEST(PositionalRefinement, NoWayLeftIsAFatalStopWithAdvice) {
  // a flat image and a central square that may not grow: every relaxation
  // is tried (partials, then lower recorded fractions), then the run stops
  struct Case {
    int limit;         // half-width of the square (0.01 mm)
    const char* text;  // the stop's message
  } cases[] = {
      // 10 mm: fewer candidates than NREF even with partials
      {1000, "There are no FULLY recorded spots in central area of image"},
      // 25 mm: enough candidates, but fewer than 3 NREF and all too weak
      {2500, " REFINEMENT NREF 10 (say)"},
  };
  for (const auto& c : cases) {
    SimImage s;
    s.predict();
    if (HasFatalFailure()) return;
    s.flatten();
    rav::control::start_positional_run(s.p);
    auto io = s.p.block<rav::control::PositionalState>().centrs;
    io.LIMIT = c.limit;
    io.XMAX = static_cast<float>(c.limit);
    EXPECT_THROW(CENTRS(s.p, spot_context(s.p, false), io), rav::core::ProgramStop);
    const std::string log = s.log.str();
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
    EXPECT_TRUE(io.PARTLS);
    EXPECT_FLOAT_EQ(io.PTMIN, 0.01f) << c.limit;
  }
}

}  // namespace

namespace {

// CENTRS sums its spots' boxes into an average profile of MAXBOX pixels: a
// measurement box larger than that is refused with a fatal text naming
// MAXBOX before any box is read; the largest box that fits is accepted.
TEST(PositionalRefinement, ABoxBeyondMaxboxIsRefusedByName) {
  struct Case {
    int nx, ny;
    bool refused;
  } cases[] = {{39, 37, false}, {39, 39, true}, {41, 41, true}};  // 1443, 1521, 1681 pixels of 1500
  for (const Case& c : cases) {
    SimImage s;
    s.predict();
    if (HasFatalFailure()) return;
    rav::control::start_positional_run(s.p);
    auto io = s.p.block<rav::control::PositionalState>().centrs;
    auto ctx = spot_context(s.p, false);
    ctx.box[0] = c.nx;
    ctx.box[1] = c.ny;
    if (c.refused) {
      EXPECT_THROW(CENTRS(s.p, ctx, io), rav::core::ProgramStop) << c.nx << "x" << c.ny;
      EXPECT_NE(s.log.str().find("(MAXBOX = 1500 pixels): reduce the box (RASTER)"), std::string::npos)
          << s.log.str();
    } else {
      EXPECT_NO_THROW(CENTRS(s.p, ctx, io)) << c.nx << "x" << c.ny;
      EXPECT_EQ(s.log.str().find("MAXBOX"), std::string::npos);
    }
  }
}

}  // namespace
