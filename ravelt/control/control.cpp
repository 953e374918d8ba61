// The keyword interpreter frame CONTROL: entry, line sources (keyword input,
// command file, stored lines, display window), keyword extraction, the line
// store, dispatch through the keyword table and the common error path.
#include "control.hpp"

#include <cassert>
#include <string>

#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/geometry/crystal.hpp"
#include "ravelt/images/image_state.hpp"
#include "run_setup.hpp"

namespace rav::control {

void end_command_file(core::Program& p) {
  core::Frame& f = p.frame;
  f.COMREAD = false;
  if (f.saved_in != nullptr) p.units.in = f.saved_in;
  p.units.ITIN = 5;
  p.units.in_name = "keyword input";
  f.comfile.reset();
}

namespace {

// Fills KEYWORD and KEYWORD6 from the first token.
void extract_keyword(core::Frame& f) {
  f.KEYWORD = f.tok.key(1, 4);
  f.KEYWORD6 = f.tok.key(1, 6);
}

std::string trimmed(std::string_view s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

// Step 15: are the stored lines replayed instead of reading new ones?
bool replay_wanted(const core::Program& p, const ControlArgs& a) {
  const core::RunState& r = p.run;
  if (r.MULTISEG && (a.RPTFIRST || (r.NRUN <= r.NSEG && !a.FIRSTTIME && !r.SEGONE))) return true;
  return r.STRATEGY && r.ISTRUN < r.NSTRUN && !a.FIRSTTIME && a.CALLMODE != 10 && !r.SEGONE;
}

enum class Got { line, retry, end_of_input };

// Step 15: the next stored line.
Got replay_line(core::Program& p) {
  core::Frame& f = p.frame;
  core::Units& u = p.units;
  f.REPLAYING = true;
  if (f.REPLAYPOS > core::MAXSTORED || f.REPLAYPOS > static_cast<int>(f.stored.size())) {
    u.msg(" **** ERROR ***");
    u.msg(" Error in reading stored lines of input");
    u.flush();
    throw core::ProgramStop{core::EXIT_FAILURE_STOP};
  }
  const std::string text = f.stored[static_cast<size_t>(f.REPLAYPOS - 1)];
  if (u.debug(core::DEBUG_CONTROL))
    u.msg(core::strf(" Reading line%3d from stored input: ", f.REPLAYPOS) + text);
  ++f.REPLAYPOS;
  f.tok.LINE = text;
  core::LINETOK(f.tok.LINE, f.tok, core::LINELEN);
  if (f.tok.NTOK <= 0) return Got::retry;
  if (f.tok.key(1, 6) == "AUTOIN") {
    // a replayed autoindexing step reads the matrix it produced
    f.tok.LINE = "MATRIX " + p.run.NEWMAT;
    core::LINETOK(f.tok.LINE, f.tok, core::LINELEN);
  }
  u.msg(" RAVELT => " + trimmed(f.tok.LINE));
  return Got::line;
}

}  // namespace

void CONTROL(core::Program& p, ControlArgs& a) {
  core::Units& u = p.units;
  core::Frame& f = p.frame;
  core::RunState& r = p.run;
  KeywordCall call{p, a};

  // entry step 1
  if (r.window_library_active) {
    int status = 0;
    p.display().qmvf_flush_events(status);
  }
  // step 2
  if (f.COMREAD || f.comfile) end_command_file(p);
  // step 3
  f.DISPERR = false;
  f.REPLAYING = false;
  r.SETUPERR = false;

  if (a.CALLMODE < 1 || a.CALLMODE > 9) {
    // step 5: a new input
    if (a.GENOPEN) a.NEWGENFILE = false;
    f.saved_in = u.in;
    if (a.RPTFIRST) r.SAVECELL = p.block<geometry::Crystal>().CELL;
    if (r.STRATEGY || r.TESTGEN) {
      ++r.ISTRUN;
      r.SAVECELL = p.block<geometry::Crystal>().CELL;
    }
    // step 6
    if (!r.MULTISEG) {
      r.NSER = 0;
      r.NPACK = 0;
      f.first_free_pack = 1;
    }
    // step 8
    r.NIMAG = 0;
    if (a.FIRSTTIME) {
      // step 9
      if (a.RPTFIRST) {
        f.REPLAYPOS = 1;
      } else {
        f.stored.clear();
        f.NTLINE = 1;
        f.NAVELINE = 1;
      }
      if (u.debug(core::DEBUG_CONTROL))
        u.msg(core::strf(" In CONTROL, NTLINE=%5d NAVELINE=%5d", f.NTLINE, f.NAVELINE));
      // step 10
      for (DefaultsSetter set : keyword_defaults()) set(p, a.RPTFIRST);
    }
  } else {
    // step 4 / 11: display calls that need a set-up
    if (a.CALLMODE == 1 || a.CALLMODE == 2 || a.CALLMODE == 4) {
      p.block<rav::images::ImageState>().set.SUMPART = r.SAVED_SUMPART;
      r.ADDPART = r.SAVED_ADDPART;
      r.POSTREF = r.SAVED_POSTREF;
      // the display's integration set-up fills the run tables with one
      // range of images: one PROCESS part (no part would refuse the run)
      if (a.CALLMODE == 2) r.NSER = 1;
      if (a.CALLMODE == 4) {
        r.POSTREF = r.SAVED_POSTREF = true;
        p.block<rav::images::ImageState>().set.SUMPART = r.SAVED_SUMPART = true;
      }
      if (set_up_run(call) == KeyResult::return_to_caller) return;
    }
  }
  // step 11
  if (a.CALLMODE != 3) a.IFIRSTPACK = r.NPACK + 1;

  for (;;) {
    // steps 12 to 16: get one line
    Got got = Got::retry;
    const bool display_mode = a.CALLMODE == 3 || a.CALLMODE == 10;
    if (!f.COMREAD && display_mode) {
      // step 13: the display's keyword window
      // the notice follows a wrong line once: both flags are read here
      if (u.INPERR || f.DISPERR) {
        p.display().VQZTXT("Error in input, please repeat.", 2);
        f.DISPERR = false;
        u.INPERR = false;
      }
      p.display().VQZTXT("RAVELT => ", 0);
      std::string reply;
      if (!p.display().VQZRDS(reply, core::LINELEN)) {
        got = Got::end_of_input;
      } else {
        reply = trimmed(reply);
        if (!reply.empty()) u.msg(" RAVELT => " + reply);
        f.tok.LINE = reply;
        core::LINETOK(f.tok.LINE, f.tok, core::LINELEN);
        f.REPLAYING = false;
        got = f.tok.NTOK > 0 ? Got::line : Got::retry;
      }
    } else {
      if (!f.COMREAD && u.ONLINE) {  // step 14
        u.term_text(" RAVELT => ");
        if (u.BRIEFOUT && u.brief != nullptr) *u.brief << " RAVELT => ";
      }
      if (replay_wanted(p, a)) {  // step 15
        got = replay_line(p);
        if (got == Got::line && f.tok.key(1, 4) == "CELL" && a.RPTFIRST)
          u.msg(" This CELL keyword will be ignored.");
      } else {  // step 16
        // a run the display's session handed over is over: back to the session
        if (!f.COMREAD && resume_image_display(p)) return;
        f.REPLAYING = false;
        core::KEYLINE(u, f.tok);
        if (f.tok.NTOK == 0) continue;
        if (f.tok.NTOK == core::KEYLINE_UNREADABLE) {
          // input that is no keyword text (its message written): in batch
          // the fatal stop; online a command file ends, the keyword input
          // is at its end
          if (!u.ONLINE) core::STOPRUN(p);
          if (f.COMREAD) {
            end_command_file(p);
            continue;
          }
          got = Got::end_of_input;
        } else if (f.tok.NTOK < 0) {
          if (f.COMREAD) {
            end_command_file(p);
            continue;
          }
          got = Got::end_of_input;
        } else {
          got = Got::line;
        }
      }
    }
    if (got == Got::retry) continue;
    if (got == Got::end_of_input) {
      // step 17
      if (!r.any_run_set_up && !r.STRATEGY) u.msg(" *** WARNING **   NO \"RUN\" CARD GIVEN");
      end_of_processing(call);
    }

    // step 18: the keyword
    if (f.COMREAD && u.ONLINE) {
      const core::Tokens& t = f.tok;
      std::string shown = f.tok.LINE.substr(0, static_cast<size_t>(t.IEND[t.NTOK]));
      if (shown.size() > 120) shown.resize(120);
      u.term_line(" RAVELT => " + shown);
    }
    extract_keyword(f);
    f.ITOK = 1;

    // step 19: storing in slot NTLINE; lines after it (those of a run that the
    // display abandoned, when NTLINE was set back to NAVELINE) are dropped
    if (f.KEYWORD[0] != '@' && !f.REPLAYING) {
      assert(f.NTLINE >= 1 && static_cast<size_t>(f.NTLINE - 1) <= f.stored.size());
      if (f.NTLINE > core::MAXSTORED) {
        u.msg(" **** ERROR ***");
        u.msg(" More than 200 lines of input to RAVELT before eof");
        if (r.DISPACTIVE) p.display().VQZTXT("Fatal error, see terminal window", 2);
        u.flush();
        throw core::ProgramStop{core::EXIT_FAILURE_STOP};
      }
      f.stored.resize(static_cast<size_t>(f.NTLINE - 1));
      f.stored.push_back(f.tok.LINE);
      if (u.debug(core::DEBUG_CONTROL))
        u.msg(core::strf(" Stored line%4d in CONTROL is ", f.NTLINE) + f.tok.LINE);
      ++f.NTLINE;
    }

    // step 20: dispatch
    const KeywordEntry* e = find_keyword(call);
    KeyResult res = KeyResult::next_line;
    try {
      res = e != nullptr ? e->handler(call) : keyword_not_recognised(call);
    } catch (const core::InputError& err) {
      // input a handler cannot take (a limit, a file it cannot read): in
      // batch the fatal stop as ever; at a terminal the line is refused
      // with its reason and the next one is read. The run set-up of RUN
      // and GO may have opened the run's outputs: its faults stay fatal.
      if (!u.ONLINE || (e != nullptr && e->handler == &KEY_RUN)) throw;
      u.msg("");
      u.msg(" ***** ERROR *****");
      u.msg(" " + err.where() + ": " + err.what());
      res = KeyResult::input_error;
    }
    if (res == KeyResult::return_to_caller) return;
    if (res == KeyResult::input_error) {
      // the common error path: batch stops; online an open command file
      // ends and the next line is asked for with the prompt
      if (!u.ONLINE) core::STOPRUN(p);
      if (f.COMREAD)
        end_command_file(p);
      else if (a.CALLMODE == 3 || a.CALLMODE == 10)
        f.DISPERR = true;  // the window's next prompt says the line was refused
    }
  }
}

}  // namespace rav::control
