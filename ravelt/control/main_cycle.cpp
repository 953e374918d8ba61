// Start-up and main cycle of the integration program.
#include "main_cycle.hpp"

#include <ccp4/ccp4_general.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "control.hpp"
#include "image_loop.hpp"
#include "run_setup.hpp"
#include "postref_check.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/core/temporaries.hpp"
#include "ravelt/geometry/genfile.hpp"
#include "ravelt/integrate/mtzout.hpp"
#include "run_end.hpp"
#include "strategy_run.hpp"

namespace rav::control {

namespace {

constexpr const char* kVersion = "1.0";

// The build date as dd-Mon-yyyy.
std::string build_date() {
  const std::string d = __DATE__;  // "Mmm dd yyyy"
  std::string day = d.substr(4, 2);
  if (day[0] == ' ') day[0] = '0';
  return day + "-" + d.substr(0, 3) + "-" + d.substr(7, 4);
}

// The file a logical name is assigned to (command line or environment), or
// empty when it has no assignment.
std::string logical_file(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// Reads the logical-name assignments and library switches of the command
// line through the CCP4 library. Without a CCP4 set-up (no CINCL) the
// library is told not to look for its environ.def and default.def files.
void read_command_line(int argc, char** argv) {
  std::vector<char*> args;
  args.push_back(argc > 0 ? argv[0] : const_cast<char*>("ravelt"));
  std::string no_defs = "-n";
  if (std::getenv("CINCL") == nullptr) args.push_back(no_defs.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  CCP4::ccp4fyp(static_cast<int>(args.size()) - 1, args.data());
}

// A file of the start-up that cannot be opened before the log exists: the
// report goes to standard error and the program ends with a failure status.
int cannot_open(const char* what, const std::string& file) {
  std::cerr << " ***** FATAL ERROR *****\n Cannot open " << what << ": " << file << "\n";
  return core::EXIT_FAILURE_STOP;
}

// The end of the program, whatever ended it: an MTZ output still open and
// the generate file are completed under their names (one without a
// reflection, or without a pack, is not: an earlier file of that name
// stays), then the summary file once a run has opened it; every output is
// checked last. A failure there is reported on standard error and makes the
// exit status a failure.
int finish_program(core::Program& p, int status) {
  core::Units& u = p.units;
  auto failed = [&](const std::string& what) {
    u.msg(" ***** ERROR ***** " + what);
    std::cerr << " ***** ERROR ***** " << what << "\n";
    if (status == 0) status = core::EXIT_FAILURE_STOP;
  };
  if (auto& mtz = p.block<integrate::MtzOutput>(); integrate::close_mtz_output(u, mtz) == integrate::MtzClose::failed)
    failed(mtz.error.empty() ? std::string("The MTZ file could not be completed") : mtz.error);
  std::string why;
  if (!p.block<geometry::GenFile>().finish(why)) failed(why);
  if (const std::string bad = u.failed_output(); !bad.empty())
    failed("Cannot write " + bad + ": a write to it has failed");
  auto& summary = p.block<SummaryOutput>();
  // a summary file no run opened: an earlier one stays as it was; where
  // there is none, an empty one is made, as ever
  std::error_code ec;
  if (!summary.opened && u.summary == nullptr && !std::filesystem::exists(summary.name, ec) &&
      !try_open_summary_output(p))
    failed("Cannot open the summary file (SUMMARY): " + summary.name);
  if (summary.opened) {
    const std::string sum = summary.name;
    if (!u.close_summary_file()) {
      core::discard_output(summary.out);
      failed("The summary file " + sum +
             " could not be written (an earlier file of that name is left as it was)");
    } else if (!core::commit_output(summary.out, why)) {
      failed("The summary file " + sum + " could not be completed: " + why);
    }
  }
  std::cout.flush();
  if (!std::cout && status == 0) {
    std::cerr << " ***** ERROR ***** Cannot write standard output: a write to it has failed\n";
    status = core::EXIT_FAILURE_STOP;
  }
  return status;
}

}  // namespace

std::string version_text() {
  std::string v = std::string("Version ") + kVersion + " for Image plate data " + build_date();
  if (v.size() > 80) v.resize(80);
  return v;
}

void write_banner(core::Units& u) {
  u.msg(" ************ " + version_text() + "  ***********");
  u.msg("");
  u.msg(" Integration of rotation images: the ravelt program of the kyp suite.");
  u.msg(" Autoindexing by the suite's direct-space vector method and by the");
  u.msg(" difference-vector method; both are described in the suite's documentation.");
  u.msg(" Interactive display through the suite's window view-object library.");
  u.msg(" References: the suite's manual, ravelt.md (this program), indexing.md (the");
  u.msg(" autoindexing methods) and viewer.md (the window library), installed with the");
  u.msg(" programs in share/doc/kyp/docs.");
  u.msg("");
  u.msg("");
}

int MAIN(int argc, char** argv, std::unique_ptr<core::DisplayHooks> display) {
  // step 1: the command line; a termination signal from here on removes the
  // temporaries of the outputs (the files under their real names stay as
  // they were)
  read_command_line(argc, argv);
  core::install_signal_cleanup();
  // step 2
  std::cout << "\n";
  auto p = std::make_unique<core::Program>();
  p->set_display(std::move(display));
  core::Units& u = p->units;
  u.stdout_ = &std::cout;
  // step 3: online test (standard output is a terminal)
  u.ONLINE = ::isatty(STDOUT_FILENO) != 0;
  // step 5: keyword input "DATA"
  std::ifstream data_file;
  u.ITIN = 5;
  u.TERMUNIT = 6;
  u.LPUNIT = 8;
  const std::string data = logical_file("DATA");
  if (!data.empty()) {
    data_file.open(data);
    if (!data_file) return cannot_open("the keyword input (DATA)", data);
    u.in = &data_file;
  } else {
    u.in = &std::cin;
  }
  // step 6: the log
  if (u.ONLINE) {
    std::string lp = logical_file("ravelt.lp");
    if (lp.empty()) lp = "ravelt.lp";
    if (!u.open_log_file(lp)) return cannot_open("the log file", lp);
    u.term = &std::cout;
  } else {
    u.LPUNIT = 6;
    u.TERMUNIT = 8;
    const std::string printer = logical_file("PRINTER");
    if (!printer.empty()) {
      if (!u.open_log_file(printer)) return cannot_open("the log file (PRINTER)", printer);
    } else {
      u.log = &std::cout;
    }
    u.term = nullptr;
  }
  // step 7
  u.SCRUNIT = 3;
  u.DUMPUNIT = 9;
  u.SUMUNIT = 7;
  u.COORDUNIT = 10;
  // step 8: the banner
  write_banner(u);
  // step 9: the summary file, opened when the first run opens its outputs
  // (through a temporary, completed when the program ends)
  std::string sum = logical_file("SUMMARY");
  if (sum.empty()) sum = "SUMMARY";
  p->block<SummaryOutput>().name = sum;
  u.summary_name = sum;

  // step 10 and the main cycle
  ControlArgs a;
  a.FIRSTTIME = true;
  a.RPTFIRST = false;
  a.CALLMODE = 0;
  connect_run_outputs(*p);
  connect_fatal_stop(*p);
  connect_strategy(*p);
  int status = 0;
  try {
    try {
      // after a run with the window display active the display is entered
      // again before any more keyword input is read
      bool display_next = false;
      for (;;) {
        if (!display_next) CONTROL(*p, a);
        display_next = false;
        if (show_requested_image(*p, a)) continue;
        const StrategyStep strategy = run_strategy_requests(*p, a);
        if (strategy == StrategyStep::again) continue;
        // a strategy run from the display: back to its session at once
        if (strategy == StrategyStep::display && show_requested_image(*p, a)) continue;
        const RunFinish end = process_run(*p, a);
        check_output_streams(*p);
        a.FIRSTTIME = false;
        if (end == RunFinish::complete || end == RunFinish::abandoned) display_next = display_after_run(*p, a);
      }
    } catch (const core::InputError& e) {
      core::fatal_error(*p, {e.where() + ": " + e.what()});
    } catch (const std::exception& e) {
      // anything else that ends the run is a fatal error as well
      core::fatal_error(*p, {e.what()});
    }
  } catch (const core::ProgramStop& s) {
    u.flush();
    // a run abandoned after too many group repeats, or one that wrote no
    // reflection, is a failure too
    const bool failed = p->block<RepeatState>().aborted || p->block<RunOutcome>().failed;
    status = s.status != 0 ? s.status : (failed ? core::EXIT_FAILURE_STOP : 0);
  }
  return finish_program(*p, status);
}

}  // namespace rav::control
