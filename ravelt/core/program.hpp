// The state of one run of the integration program, passed to every routine
// of every floor.
//
// How to use:
//  - The blocks every floor shares are plain members: p.units (messages, see
//    units.hpp), p.frame (the current line and the line store), p.run (the
//    run-control counters and switches), p.warn (the end-of-run warnings,
//    warnsum.hpp), p.msgs.
//  - A block owned by one subsystem (the crystal, the MTZ output, the image
//    state ...) is reached through block<T>(), which creates it
//    (default-constructed) on first use and then always returns the same
//    object:
//        auto& img = p.block<rav::images::ImageSettings>();
//    so a module adds its own state struct without any change here or in
//    the program's start-up.
//  - Calls a floor makes into a floor above it go through the hooks held
//    here: p.display() (the interactive display, display_hooks.hpp; inert
//    until the program's start-up sets one) and p.stop (the parts of the
//    fatal stop that higher floors own, see STOPRUN in stoprun.hpp).
#pragma once

#include <any>
#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "display_hooks.hpp"
#include "keyline.hpp"
#include "limits.hpp"
#include "member_only.hpp"
#include "units.hpp"
#include "warnsum.hpp"

namespace rav::core {

struct Program;

// The keyword frame's state, shared with the handlers.
struct Frame {
  Tokens tok;                       // LINE, IBEG, IEND, ITYP, VALUE, IDEC, NTOK
  int ITOK = 0;                     // the handlers' reading position in tok
  std::string KEYWORD = "    ";     // first token, 4 characters, upper case, blank-padded
  std::string KEYWORD6 = "      ";  // the same with 6 characters
  std::vector<std::string> stored;  // stored lines of this input (whole text), at most MAXSTORED
  int NTLINE = 1;                   // slot of the next line; stored holds slots 1..NTLINE-1
  int NAVELINE = 1;                 // NTLINE value restored when the display abandons a run
  int REPLAYPOS = 1;                // the stored line to replay next (1-based)
  bool REPLAYING = false;           // the current line came from the store
  bool COMREAD = false;             // lines come from a command file (unit 4)
  bool DISPERR = false;             // an unrecognised keyword was typed in a display window
  int first_free_pack = 1;          // next free position of the image list
  // A command file ("@name"): its handler opens `comfile`, points units.in
  // at it, sets units.ITIN = 4 and COMREAD; end_command_file()
  // (ravelt/control/keywords.hpp) closes it and goes back to `saved_in`, the
  // normal input saved on entry.
  std::istream* saved_in = nullptr;
  std::unique_ptr<std::ifstream> comfile;
};

// Run-control values read by the frame, the end-of-input keywords and the
// main cycle. Fields other modules set are documented with their keywords.
struct RunState {
  int NRUN = 0;           // RUN/GO keywords accepted in this input
  int NSER = 0;           // PROCESS (SERIAL) keywords read
  int NPACK = 0;          // packs in the image list
  int NPROCRUN = 0;       // PROCESS keywords since the last RUN/GO
  bool MULTISEG = false;  // multi-segment post-refinement requested
  int NSEG = 0;           // segments of the post-refinement
  bool SEGONE = false;    // POSTREF SEGMENT 1 was given
  int NRLINE = 0;         // stored-line count at the first RUN of a multi-segment input
  bool STRATEGY = false;  // a STRATEGY request is pending
  bool TESTGEN = false;   // a TESTGEN request is pending
  int ISTRUN = 0;         // strategy run counter
  int NSTRUN = 0;         // strategy runs requested
  // addition of partials, post-refinement (the summation switch SUMPART is
  // rav::images::ImageSettings::SUMPART, which the image reading reads)
  bool ADDPART = false, POSTREF = true;
  bool SAVED_SUMPART = true, SAVED_ADDPART = false, SAVED_POSTREF = true;  // after run 1's set-up
  bool any_run_set_up = false;  // a run was set up since the program started
  bool SETUPERR = false;        // set-up error flag
  bool DISPACTIVE = false;      // the interactive display is active
  bool DISPREQ = false;         // an image-display request is pending
  // The switches of the display's parameter panel that the per-image loop
  // reads: questions and instructions shown, the display entered after each
  // image's refinement and after its integration, and the time-out mode of
  // the display's wait (its length is the TIME keyword's).
  bool PROMPTS = true, AFTERREF = false, AFTERINT = false, TIMEOUTMODE = false;
  // The display was entered to look at images (IMAGE at a terminal), not
  // during a processing run; set by the run set-up of the image display.
  bool IMAGEDISPLAY = false;
  // A run that the image display's session set up and handed to the main
  // cycle ("Refine cell", "Integrate"): once it is over (the keyword input
  // would be read at the terminal next) the session comes back on the image
  // it showed, with that image's identifier and phi.
  struct SessionReturn {
    bool pending = false;
    int image = 0;
    float phibeg = 0.0f, phiend = 0.0f;
    std::string ident;
  };
  SessionReturn SESSION_RETURN;
  bool window_library_active = false;
  int NIMAG = 0;                  // the display's current pack
  int NBLOCK = 10;                // images per block
  std::string NEWMAT = "NEWMAT";  // logical name of the new-matrix file
  std::string HKLOUT = "HKLOUT";  // logical name of the MTZ output
  // cell saved on entry with RPTFIRST: a, b, c (Angstrom), alpha, beta, gamma (degrees)
  std::array<float, 6> SAVECELL{};
  // The scanner type is known: set by the SCANNER keyword and when the first
  // image header has been read (STRATEGY and TESTGEN need it at RUN).
  bool SCANNER_KNOWN = false;
  // Phi values from the image headers: HDRPHI is derived at RUN from the
  // scanner's header flags (HEADERVALUES, TAILVALUES of
  // rav::images::KeywordValues, set by SITE and SCANNER) and the header-phi switch.
  bool HEADERPHI_SWITCH = true;
  bool HDRPHI = false;
  // The PROCESS keyword of this run: given, and whether START and ANGLE were.
  bool PROCESS_GIVEN = false, PROCESS_START_GIVEN = false, PROCESS_ANGLE_GIVEN = false;
  int FIRST_PART_FIRST = 0, FIRST_PART_LAST = 0;  // image numbers of the first PROCESS part
  int NADD = 0;  // last minus first image number of the first PROCESS part
  // Set by the UNPACK keyword's handler: RUN then calls it to unpack the
  // images instead of setting a run up, and the program stops afterwards.
  // It reports its own errors (a missing IDENT stops the program).
  void (*unpack_run)(Program&) = nullptr;
};

// The stored messages shown in the display's text window (lines 1..NMSGLINES
// of MSGLINELEN characters; index 0 unused).
struct MessageStore {
  std::array<std::string, NMSGLINES + 1> line;
  void clear();
  // Stores `text` in the first blank line (cut to MSGLINELEN); dropped when
  // the store is full.
  void add(const std::string& text);
};

// The parts of the fatal stop (STOPRUN) that floors above this one own, in
// the order STOPRUN calls them around the warning report; each is set by the
// floor that implements it and is skipped while unset.
struct FatalStopHooks {
  void (*warning_context)(Program&) = nullptr;  // before the report: the settings its texts show
  void (*run_tables)(Program&) = nullptr;       // after it: the run's tables
  void (*close_outputs)(Program&) = nullptr;    // then: open output files completed and closed
};

struct Program {
  Units units;
  Frame frame;
  RunState run;
  WarnFlags warn;
  MessageStore msgs;
  FatalStopHooks stop;

  // The interactive display as the lower floors call it: the inert forms of
  // DisplayHooks until set_display() hands over the display's own.
  DisplayHooks& display() { return *display_; }
  void set_display(std::unique_ptr<DisplayHooks> d) {
    if (!d) return;
    display_ = std::move(d);
    display_->attach(*this);
  }

  template <class T>
  T& block() {
    static_assert(!member_only<T>::value, "a member of a larger block: ask for the block that holds it");
    return slot<T>();
  }
  // Read access; a block not used yet reads as its default (it is created
  // then, as by the non-const form).
  template <class T>
  const T& block() const {
    static_assert(!member_only<T>::value, "a member of a larger block: ask for the block that holds it");
    return slot<T>();
  }

 private:
  // Each block type gets a small number the first time any program asks
  // for it; a program's blocks are kept by that number (the kernels ask for
  // blocks per reflection: an index, not a hash of the type's name).
  static std::size_t next_block_number() {
    static std::size_t n = 0;
    return n++;
  }
  template <class T>
  static std::size_t block_number() {
    static const std::size_t n = next_block_number();
    return n;
  }
  template <class T>
  T& slot() const {
    const std::size_t n = block_number<T>();
    if (n >= blocks_.size()) blocks_.resize(n + 1);
    auto& s = blocks_[n];
    if (!s) s = std::make_shared<T>();
    return *static_cast<T*>(s.get());
  }

  std::unique_ptr<DisplayHooks> display_ = std::make_unique<DisplayHooks>();
  mutable std::vector<std::shared_ptr<void>> blocks_;
};

}  // namespace rav::core
