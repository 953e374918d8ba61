// Keyword handlers and the dispatch table of CONTROL.
//
// How to add a keyword handler:
//  1. Write it in a keywords_<topic>.cpp of this folder, declared in a header
//     of the same name:
//        KeyResult KEY_IDENT(KeywordCall& c) {
//          const Tokens& t = c.tok();              // tokens of the line, 1-based
//          if (t.NTOK < 2) { c.units().msg(" ..."); return KeyResult::input_error; }
//          auto& img = c.prog.block<rav::images::ImageSettings>();  // your block
//          ...
//          return KeyResult::next_line;
//        }
//  2. Point the keyword's entry of the table in keywords_table.cpp at it
//     (the entries are in the fixed order in which keywords are tested; do not
//     reorder them).
//  3. Defaults set each time a new keyword input starts: add a function to
//     the defaults list in keywords_table.cpp.
//
// Results: next_line reads the next line; input_error takes the common error
// path (after the handler wrote its message: online the line is asked for
// again, in batch the fatal stop); return_to_caller makes CONTROL return (a
// run is set up, or the display takes over).
#pragma once

#include <span>
#include <string_view>

#include "ravelt/core/program.hpp"

namespace rav::control {

// Arguments of CONTROL, kept by the caller between calls.
struct ControlArgs {
  bool FIRSTTIME = true;                       // first call for this input
  int IFIRSTPACK = 0;                          // out: first pack of the next run
  bool NEWGENFILE = false;                     // a generate-file name was derived in this input
  bool GENOPEN = false;                        // the generate file is open
  bool RPTFIRST = false;                       // the caller repeats the first run of this input
  std::string cellref = std::string(50, ' ');  // cell parameters refined by post-refinement
  int CALLMODE = 0;  // 0 batch, 10 interactive, 3 display keyword window, 1-9 display
};

enum class KeyResult { next_line, input_error, return_to_caller };

struct KeywordCall;
using KeyResultHook = KeyResult (*)(KeywordCall&);

// The frame's hooks after RUN/GO, set by the modules that implement them
// (p.block<RunHooks>()).
struct RunHooks {
  // Reads the keyword lines of the further segments or strategy runs after
  // the first RUN (set by the module that implements that input); when unset
  // the set-up starts at once.
  KeyResultHook read_further_input = nullptr;
  // The run set-up after RUN; unset: RUNSETUP (tests of the frame alone set a stand-in).
  KeyResultHook run_setup = nullptr;
};

struct KeywordCall {
  core::Program& prog;
  ControlArgs& args;
  core::Units& units() { return prog.units; }
  core::Frame& frame() { return prog.frame; }
  const core::Tokens& tok() const { return prog.frame.tok; }
  core::RunState& run() { return prog.run; }
};

using KeywordHandler = KeyResult (*)(KeywordCall&);
// Optional extra condition for an entry to match (e.g. the second DIST test).
using KeywordAccept = bool (*)(const KeywordCall&);

struct KeywordEntry {
  std::string_view name;  // upper case, compared with the first `letters` characters
  int letters;            // 4 for most, 6 for a few, 1 for "@"
  KeywordHandler handler;
  KeywordAccept accept = nullptr;
};

// The dispatch table in test order, and the per-input default setters.
std::span<const KeywordEntry> keyword_table();
using DefaultsSetter = void (*)(core::Program&, bool rptfirst);
std::span<const DefaultsSetter> keyword_defaults();

// The entry whose name matches the current line's first token, or nullptr.
const KeywordEntry* find_keyword(KeywordCall& c);

// Handlers of this module.
KeyResult KEY_RUN(KeywordCall& c);              // RUN and GO
KeyResult KEY_END(KeywordCall& c);              // END, EXIT, STOP, QUIT
KeyResult keyword_not_recognised(KeywordCall& c);

// The run set-up that follows RUN/GO (run_setup.cpp).
KeyResult RUNSETUP(KeywordCall& c);
// RunHooks::run_setup when set, else RUNSETUP.
KeyResult set_up_run(KeywordCall& c);

// Ends a command file: closes it and reads the normal keyword input again.
void end_command_file(core::Program& p);

// Ends the keyword input normally: the END OF PROCESSING line, closes the
// generate file and the MTZ output, and stops the program with status 0.
[[noreturn]] void end_of_processing(KeywordCall& c);

}  // namespace rav::control
