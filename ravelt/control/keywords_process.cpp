// PROCESS and SERIAL: the images of the run, their phi values and batch
// offsets. A refused line leaves the image list, the PROCESS record and the
// highest batch number as they were: everything is worked out first and
// stored only when the whole line has been accepted.
#include "keywords_process.hpp"

#include <cmath>

#include "keyword_tools.hpp"
#include "process_list.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/stoprun.hpp"
#include "ravelt/images/image_state.hpp"

namespace rav::control {

// This reports the refusal and leaves the result to the caller. KEY_PROCESS and KEY_SERIAL both
// return next_line after it, not input_error.
void illegal_from_menu(KeywordCall& c) {
  core::Units& u = c.units();
  u.msg(" **** ILLEGAL INPUT ***");
  u.msg(" Use the \"Integrate\" menu option");
  c.prog.display().VQZTXT("Cannot use this keyword from menu.", 2);
}

namespace {

// Online: the input-error ending; in batch: a plain stop.
KeyResult online_error_or_stop(KeywordCall& c) {
  // plain_stop ends the run, so the return below is reached only online. KEY_SERIAL relies on the
  // same thing when it finishes on plain_stop without returning a value.
  if (!c.units().ONLINE) plain_stop(c.units());
  return KeyResult::input_error;
}

}  // namespace

KeyResult KEY_PROCESS(KeywordCall& c) {
  const core::Tokens& t = c.tok();
  core::Units& u = c.units();
  core::RunState& r = c.run();
  auto& pl = c.prog.block<ProcessList>();
  auto& keys = c.prog.block<rav::images::ImageState>().keys;
  // step 1
  if (keys.IMAGESET) {
    // This test comes before PROCESS_GIVEN is set, so a line ignored here does not count as a
    // PROCESS line.
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(" IMAGE and PROCESS keywords must NOT be given in the same \"run\".");
    u.msg(" This keyword will be ignored");
    return KeyResult::next_line;
  }
  // step 2
  r.PROCESS_GIVEN = true;
  // step 3
  if (c.args.CALLMODE == 3) {
    illegal_from_menu(c);
    return KeyResult::next_line;
  }
  // step 4: first and last image ("PROCESS a b" or "PROCESS a TO b")
  int sub_from = 4;
  int first_tok = 2, last_tok = 3;
  // Token 3 is not compared with TO: whatever is not a number there moves the last image to token
  // 4 and the subkeywords to token 5.
  if (!t.is_number(3)) {
    last_tok = 4;
    sub_from = 5;
  }
  if (!core::KEYNUM(u, 1, first_tok, t) || !core::KEYNUM(u, 1, last_tok, t))
    return online_error_or_stop(c);  // step 5
  const int first = nint(t.VALUE[first_tok]);
  const int last = nint(t.VALUE[last_tok]);
  // step 6: sub-keywords, into local values
  float phistart = static_cast<float>(keys.PHISTART);
  float oscangle = static_cast<float>(keys.OSCANGLE);
  bool start_given = false, angle_given = false, unknown = false;
  // ADD starts from zero on each line, while the two angles, NBLOCK and NFILM start from the
  // stored values and so carry over when a line omits them.
  int add = 0, nblock = r.NBLOCK, nfilm = pl.NFILM;
  bool nblock_given = false;
  ItemReader it(c, sub_from - 1);
  while (it.next()) {
    const std::string w4 = it.word(4);
    const std::string w3 = it.word(3);
    float v = 0;
    if (w4 == "STAR") {
      if (!it.number(v)) return KeyResult::input_error;
      phistart = v;
      start_given = true;
    } else if (w3 == "OSC" || w3 == "ANG") {
      if (!it.number(v)) return KeyResult::input_error;
      oscangle = v;
      angle_given = true;
    } else if (w4 == "BLOC") {
      if (!it.number(v)) return KeyResult::input_error;
      nblock = nint(v);
      nblock_given = true;
    } else if (w4 == "FILM") {
      if (!it.number(v)) return KeyResult::input_error;
      nfilm = nint(v);
    } else if (w3 == "ADD") {
      if (!it.number(v)) return KeyResult::input_error;
      add = nint(v);
    } else {
      // Reading goes on after an unknown word so that later ones are reported too; the line is
      // refused after the loop.
      subkeyword_not_recognised(c, it.word(4));
      unknown = true;
    }
  }
  // step 7
  if (angle_given && !start_given) {
    // START without ANGLE is accepted and uses the stored oscillation angle. The reverse is
    // refused, since a new angle would be paired with an old start.
    u.msg("");
    u.msg("");
    u.msg(" ***** ERROR *****");
    u.msg(" If an ANGLE subkeyword has been given, you MUST supply a START subkeyword.");
    return online_error_or_stop(c);
  }
  if (unknown) {
    u.INPERR = true;
    return KeyResult::input_error;
  }
  // Image numbers and ADD are kept small enough that every batch number
  // (image + ADD) and the image count fit an MTZ batch number.
  constexpr int kMaxImageNumber = 999999999;
  // The largest sum is 999999999 + 999999999 = 1999999998, which still fits a 32-bit int, so the
  // additions and the image count below cannot overflow.
  for (const int v : {first, last, add}) {
    if (v > kMaxImageNumber || v < -kMaxImageNumber) {
      u.msg("");
      u.msg(" ***** ERROR *****");
      u.msg(core::strf(" PROCESS: image numbers and ADD must lie between %d and %d", -kMaxImageNumber,
                       kMaxImageNumber));
      return online_error_or_stop(c);
    }
  }
  // step 8: batch numbers must increase (an equal first batch is a duplicate)
  const int first_batch = first + add;
  // -999 means that no batch has been stored yet. After PROCESS 1 TO 20, BATCHMAX is 20, so
  // PROCESS 15 TO 30 is refused because 15 <= 20; with ADD 100 its first batch is 115 and it
  // passes.
  if (pl.BATCHMAX != -999 && first_batch <= pl.BATCHMAX) {
    const char* relation = first_batch < pl.BATCHMAX ? "less than" : "the same as";
    auto block = [&] {
      u.msg("");
      u.msg("");
      u.msg(" ***** ERROR *****");
      u.msg(" ***** ERROR *****");
      u.msg(" The output batch number in the MTZ file is set to the image number plus the");
      u.msg(" number specified by the ADD subkeyword on the PROCESS keyword.");
      u.msg(" Due to restrictions in the MTZ library, these batch numbers MUST increase for");
      u.msg(" successive processed images. However the first batch number for the current");
      u.msg(core::strf(" PROCESS keyword is%6d which is %s batch%6d given on a previous",
                       first_batch, relation, pl.BATCHMAX));
      u.msg(" PROCESS keyword.");
    };
    block();
    if (u.ONLINE) {
      u.msg(" Give the PROCESS keyword again but supply an ADD subkeyword to ensure");
      u.msg(" batch numbers");
      u.msg(" are increasing.");
      return KeyResult::input_error;
    }
    u.log_line(
        " Rerun processing using the ADD keyword to ensure that the batch numbers increase.");
    core::STOPRUN(c.prog);
  }
  // step 12 (tested before anything is stored): the oscillation angle
  if (oscangle < 0.0f) {
    msg_and_brief(u, " *** ERROR ***");
    msg_and_brief(u, " The oscillation angle per image must be positive");
    if (!u.ONLINE) core::STOPRUN(c.prog);
    return KeyResult::input_error;
  }
  // step 11: the record's limit
  const int nser = r.NSER + 1;
  // nser is the slot used for BATCHADD, PACKFIRST, IMGFIRST and IMGLAST below, so it must be
  // within the limit before they are written.
  if (nser > MAXPROC) {
    u.msg("");
    u.msg("");
    u.msg(core::strf(" Only %d PROCESS cards allowed", MAXPROC));
    core::STOPRUN(c.prog);
  }
  // step 10: phi continuity with the list so far
  bool separate = false;
  if (nser >= 2 && start_given && angle_given && !r.MULTISEG && r.NPACK >= 1) {
    // Compares the end of the last listed image with the new start, ignoring whole turns. If the
    // list ends at 15.0, START 15.0 and START 375.0 both give 0 and continue it, while START 20.0
    // gives 5 and makes a separate run.
    const double d =
        std::fmod(std::fabs(pl.PACKPHI2[static_cast<size_t>(r.NPACK)] - phistart), 360.0);
    if (d > 0.001) {
      // The room in runtab is tested here, ahead of the stores, so the push_back further down
      // needs no test of its own.
      if (static_cast<int>(pl.runtab.size()) >= MAXRUNTAB) {
        u.msg(" Too many SERIAL keywords");
        core::STOPRUN(c.prog);
      }
      separate = true;
    }
  }
  // step 14: the list's limit
  const int npacks = last - first + 1;
  // A separate run adds nothing to the list and skips this limit. A range whose last image is
  // below its first counts as zero images, so it cannot offset the total.
  if (!separate && r.NPACK + std::max(npacks, 0) > core::MAXPAX) {
    u.msg("");
    u.msg("");
    u.msg(" *** FATAL ERROR ***");
    u.msg(core::strf(" Maximum number of images is%4d", core::MAXPAX));
    u.msg(
        core::strf(" To change this change parameter MAXPAX (PARAMETER (MAXPAX=%d)", core::MAXPAX));
    u.msg("   with a global edit and recompile.");
    plain_stop(u);
  }

  // The line is accepted: store it.
  pl.BATCHMAX = last + add;
  keys.PHISTART = phistart;
  keys.OSCANGLE = oscangle;
  // These flags describe this line alone: a line without START or ANGLE clears them, even though
  // the carried-over value is still used.
  keys.STARTSET = start_given;
  keys.ANGLESET = angle_given;
  r.PROCESS_START_GIVEN = start_given;
  r.PROCESS_ANGLE_GIVEN = angle_given;
  pl.ADD = add;
  pl.NFILM = nfilm;
  if (nblock_given) {
    r.NBLOCK = nblock;
    pl.NBLOCKSET = true;
  }
  // step 9
  r.NSER = nser;
  ++pl.NPROCTOT;
  ++r.NPROCRUN;
  pl.current_run = nser;
  pl.BATCHADD[static_cast<size_t>(nser)] = add;
  if (nser == 1) {
    r.FIRST_PART_FIRST = first;
    r.FIRST_PART_LAST = last;
  }
  if (separate) {
    u.msg(" The first image in this PROCESS run does not start at the final phi value");
    u.msg("  of the last image in the previous run, and so these images will be");
    u.msg(" processed as a separate run.");
    // A separate run is kept in runtab alone. NPACK and first_free_pack stay as they are, and
    // PACKFIRST is 0 because no list entry belongs to this line.
    pl.runtab.push_back({first, last, oscangle, phistart, add});
    pl.PACKFIRST[static_cast<size_t>(nser)] = 0;
    pl.current_run = std::max(nser - 1, 1);
    return KeyResult::next_line;  // step 13
  }
  pl.IMGFIRST[static_cast<size_t>(nser)] = first;
  pl.IMGLAST[static_cast<size_t>(nser)] = last;
  // steps 14 and 15: append the images
  core::Frame& f = c.frame();
  const int istartp = f.first_free_pack;
  pl.PACKFIRST[static_cast<size_t>(nser)] = istartp;
  r.NPACK += std::max(npacks, 0);
  if (u.debug(core::DEBUG_CONTROL))
    u.msg(core::strf(" NPACK=%3d NSER=%2d NPACKS=%3d IFIRSTPACK=%4d ISTARTP=%3d ISERADD=%4d",
                     r.NPACK, r.NSER, npacks, c.args.IFIRSTPACK, istartp, add));
  // NPACK was raised above, so the loop covers just the new entries. With 20 images stored,
  // PROCESS 21 TO 30 START 15 ANGLE 0.5 fills entries 21 to 30; entry 25 has k = 4 and phi 17.0 to
  // 17.5. Multiplying by k avoids the rounding that repeated addition would build up.
  for (int i = istartp; i <= r.NPACK; ++i) {
    const auto k = static_cast<float>(i - istartp);
    const auto s = static_cast<size_t>(i);
    pl.IMAGENUM[s] = first + (i - istartp);
    pl.PACKPHI1[s] = phistart + k * oscangle;
    pl.PACKPHI2[s] = pl.PACKPHI1[s] + oscangle;
    pl.FILMCOUNT[s] = {1, 1};
  }
  // The next PROCESS line appends from here, so this must stay one past NPACK.
  f.first_free_pack = r.NPACK + 1;
  return KeyResult::next_line;
}

KeyResult KEY_SERIAL(KeywordCall& c) {
  if (c.args.CALLMODE == 3) {
    illegal_from_menu(c);
    return KeyResult::next_line;
  }
  core::Units& u = c.units();
  c.run().PROCESS_GIVEN = true;
  u.msg("");
  for (int i = 0; i < 3; ++i) u.msg(" ***** WARNING *****");
  u.msg(" The SERIAL keyword is now obsolete, please use the PROCESS keyword");
  u.msg(" eg PROCESS 1 to 20 START 5.0 ANGLE 0.5 BLOCK 5 ADD 1000");
  plain_stop(u);
}

void process_defaults(core::Program& p, bool /*rptfirst*/) {
  if (p.run.MULTISEG) return;  // the segments of one input share the list
  auto& pl = p.block<ProcessList>();
  // This is the value KEY_PROCESS takes as no earlier batch, so the first line of a new input is
  // not compared with the previous input.
  pl.BATCHMAX = -999;
  pl.runtab.clear();
  pl.current_run = 0;
  pl.NBLOCKSET = false;
  p.run.PROCESS_GIVEN = false;
}

}  // namespace rav::control
