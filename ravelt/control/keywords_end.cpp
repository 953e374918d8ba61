// End-of-input keywords RUN, GO, END, EXIT, STOP and QUIT, the report of an
// unrecognised keyword, and the keyword lookup.
#include <string>
#include <string_view>

#include "keywords.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/images/image_state.hpp"
#include "ravelt/integrate/mtzout.hpp"

namespace rav::control {

namespace {
// The summation switch, kept with the image settings that read it.
bool& sumpart(KeywordCall& c) { return c.prog.block<rav::images::ImageState>().set.SUMPART; }

// The first `letters` characters of `key` (upper case, blank-padded) are the
// entry's name followed by blanks: "GO" matches "GO  " but not "GOX ".
bool names(std::string_view key, const KeywordEntry& e) {
  const auto n = static_cast<size_t>(e.letters);
  if (key.size() < n) return false;
  key = key.substr(0, n);
  return key.starts_with(e.name) &&
         key.find_first_not_of(' ', e.name.size()) == std::string_view::npos;
}
}  // namespace

const KeywordEntry* find_keyword(KeywordCall& c) {
  if (c.tok().NTOK < 1) return nullptr;
  for (const KeywordEntry& e : keyword_table()) {
    const std::string& key = e.letters == 6 ? c.frame().KEYWORD6 : c.frame().KEYWORD;
    if (names(key, e) && (e.accept == nullptr || e.accept(c))) return &e;
  }
  return nullptr;
}

KeyResult keyword_not_recognised(KeywordCall& c) {
  if (c.args.CALLMODE == 3 || c.args.CALLMODE == 10) c.frame().DISPERR = true;
  c.units().msg("  ****** Keyword NOT RECOGNISED ***** ");
  return KeyResult::next_line;
}

void end_of_processing(KeywordCall& c) {
  core::Units& u = c.units();
  u.msg("");
  u.msg("");
  u.msg("");
  u.msg(" *********** END OF PROCESSING *****************");
  if (c.args.GENOPEN) {
    // the generate file stream belongs to the integration output; it is
    // closed there when it exists
    c.args.GENOPEN = false;
  }
  if (c.prog.block<integrate::MtzOutput>().open) integrate::complete_mtz_output(c.prog);
  u.flush();
  throw core::ProgramStop{core::EXIT_NORMAL};
}

KeyResult KEY_END(KeywordCall& c) {
  if (c.args.CALLMODE == 3) return KeyResult::return_to_caller;
  if (c.args.CALLMODE == 10 && c.run().DISPACTIVE) {
    c.run().DISPREQ = true;
    c.prog.display().VQZCIO(1, 0, 0, 0, 0);
    return KeyResult::return_to_caller;
  }
  end_of_processing(c);
}

KeyResult KEY_RUN(KeywordCall& c) {
  core::RunState& r = c.run();
  core::Units& u = c.units();
  // step 1
  if (c.args.CALLMODE == 3) return KeyResult::return_to_caller;
  // step 2: an unpacking run replaces the run
  if (r.unpack_run != nullptr) {
    sumpart(c) = false;
    r.unpack_run(c.prog);
    u.flush();
    throw core::ProgramStop{core::EXIT_NORMAL};
  }
  // step 3: one PROCESS per RUN in a multi-segment post-refinement
  if (r.MULTISEG && r.NPROCRUN > 1) {
    core::fatal_error(
        c.prog, {"In a multi-segment post-refinement run, you must only give a single \"PROCESS\"",
                 "keyword for each RUN keyword.",
                 core::strf("For this RUN there are%2d PROCESS keywords.", r.NPROCRUN)});
  }
  // step 4
  r.NPROCRUN = 0;
  // step 5: strategy calculations need the scanner type
  if ((r.TESTGEN || r.STRATEGY) && !r.SCANNER_KNOWN) {
    u.msg(" *** ERROR ***");
    u.msg(" A SCANNER keyword must be given for TESTGEN and STATEGY options");
    u.msg(" Possibilities are MAR, SMALLMAR, RAXIS, DIP2000,DIP3000, FUJI, MD, TORV");
    if (c.frame().COMREAD) end_command_file(c.prog);
    if (r.STRATEGY && r.NSTRUN > 1) return KeyResult::next_line;
    u.flush();
    throw core::ProgramStop{core::EXIT_FAILURE_STOP};
  }
  // steps 6 and 7: phi values from the headers, or from PROCESS START and ANGLE
  const auto& keys = c.prog.block<rav::images::ImageState>().keys;
  r.HDRPHI = (keys.HEADERVALUES || keys.TAILVALUES) && r.HEADERPHI_SWITCH;
  if (r.PROCESS_GIVEN && !r.HDRPHI && !(r.PROCESS_START_GIVEN && r.PROCESS_ANGLE_GIVEN)) {
    u.msg(" *** ERROR ***");
    u.msg(" With this scanner it is not possible to read phi values from the image header.");
    u.msg(" You must therefore give both START and ANGLE subkeywords on the PROCESS keyword.");
    u.msg(" eg PROCESS 1 TO 20 START 4 ANGLE 1.0");
    r.SETUPERR = true;
  }
  // step 8: a repeated first run starts from the saved cell
  if (c.args.RPTFIRST) c.prog.block<geometry::Crystal>().CELL = r.SAVECELL;
  // step 9
  ++r.NRUN;
  if (r.NRUN >= 2 && !r.MULTISEG) {
    sumpart(c) = r.SAVED_SUMPART;
    r.ADDPART = r.SAVED_ADDPART;
    r.POSTREF = r.SAVED_POSTREF;
  }
  // step 10
  if (u.debug(core::DEBUG_CONTROL)) {
    auto L = [](bool b) { return b ? " T" : " F"; };
    core::Frame& f = c.frame();
    u.msg(core::strf("Read a RUN card, ITIN=%3d NRUN is now%3d MULTISEG%s RPTFIRST%s COMREAD%s",
                     u.ITIN, r.NRUN, L(r.MULTISEG), L(c.args.RPTFIRST), L(f.COMREAD)));
    u.msg(core::strf("NSER=%3d NSEG=%3d ISTRUN=%3d NSTRUN=%3d SUMPART%s ADDPART%s POSTREF%s",
                     r.NSER, r.NSEG, r.ISTRUN, r.NSTRUN, L(sumpart(c)), L(r.ADDPART),
                     L(r.POSTREF)));
  }
  // step 11: a command file that ends with RUN hands the input back
  if (c.frame().COMREAD) end_command_file(c.prog);
  // step 12: segment bookkeeping
  if (r.MULTISEG && r.NSEG == 1) {
    r.NADD = r.FIRST_PART_LAST - r.FIRST_PART_FIRST;
    r.NRUN = 1;
    r.NRLINE = c.frame().NTLINE;
    r.SEGONE = false;
  }
  // step 13: further segments or strategy runs
  if ((r.MULTISEG && r.NSER < r.NSEG) || (r.STRATEGY && r.NSTRUN > 1 && r.NRUN < r.NSTRUN)) {
    if (c.args.RPTFIRST) {
      r.NSER = r.NSEG;
      r.NRUN = 1;
      c.frame().REPLAYPOS = r.NRLINE;
      return set_up_run(c);
    }
    if (r.NRUN >= 2) return set_up_run(c);
    r.NRLINE = c.frame().NTLINE;
    r.NRUN = 1;
    r.NADD = r.FIRST_PART_LAST - r.FIRST_PART_FIRST;
    if (const auto& h = c.prog.block<RunHooks>(); h.read_further_input != nullptr)
      return h.read_further_input(c);
  }
  // step 14: the set-up proper
  return set_up_run(c);
}

KeyResult set_up_run(KeywordCall& c) {
  const auto& h = c.prog.block<RunHooks>();
  return h.run_setup != nullptr ? h.run_setup(c) : RUNSETUP(c);
}

}  // namespace rav::control
