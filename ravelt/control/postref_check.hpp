// The checks the per-image loop makes on each post-refinement result: the
// residual and cell-change limits (fatal), the negative mosaic-spread
// warning, the beam-change warning, the missetting-shift test, and the
// choice between going on, measuring the image again, measuring the first
// group of images again (after writing the new matrix file) and aborting
// the run after too many group repeats.
//
//   auto& rs = p.block<rav::control::RepeatState>();   // NREPEAT, marks, results
//   RepeatAction a = postref_check(p, args, outcome);
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ravelt/geometry/postrefl.hpp"

namespace rav::core {
struct Program;
}

namespace rav::control {

// What the post-refinement of one image returned.
struct PostrefOutcome {
  int nref = 0;                           // reflections used
  float resid = 0.0f;                     // rms residual, degrees
  float eta = 0.0f, divh = 0.0f, divv = 0.0f;  // refined full widths, radians
  bool failed = false;
  std::array<float, 3> shift{}, sd{};     // missetting shifts and their SDs (degrees)
  float cellshift = 0.0f;                 // largest cell shift in SDs
  float cellfrac = 0.0f;                  // largest fractional cell change
};

// Where the image is in the run and the limits that apply.
struct PostrefCheckArgs {
  int ipack = 1, image = 1, nadd = 1, ifirstp = 1;
  bool posthoc = false, multiseg = false, fixed = false;
  float maxshift = 0.05f, shiftfac = 2.5f, residlimit = 1.0f;
  int repeat_limit = 5;
  bool first_pass = true;
  // the images so far were measured before the rocking curve's width was
  // refined (the lattice point's extent has no input value) and the refined
  // width is used from now on: they are measured again, once
  bool width_new = false;
  // packs in the run (0: not known). The images are measured again for the
  // new width while they are at most half the run: a post-refinement that
  // pools most of the run before its first refinement would otherwise
  // measure the run nearly twice. Past half the run they are measured again
  // only where the new width widens the rocking curves the images were
  // predicted with by more than WIDTH_REPEAT_GROWTH (the widest ratio over
  // the pool's reflections, `width_growth`): measured with the mosaic
  // spread alone, a short run's low-resolution partials, whose width the
  // lattice point's extent makes, lose the parts on the images their
  // predicted width leaves out (on a rendered run of 24 half-degree images
  // up to 30 %, CC 0.99930 against 0.99998 measured again).
  int run_packs = 0;
  double width_growth = 1.0;
};

// A curve predicted over its central 6 standard deviations, whose true
// width is 1.1 times as large, leaves 0.6 % of itself outside.
inline constexpr double WIDTH_REPEAT_GROWTH = 1.1;

// Whether the images so far are to be measured again for a newly refined
// rocking width: few enough of them, or a width that grows enough.
inline bool width_repeat_affordable(const PostrefCheckArgs& a) {
  return a.run_packs <= 0 || 2 * a.ipack <= a.run_packs || a.width_growth > WIDTH_REPEAT_GROWTH;
}

enum class RepeatAction {
  none,           // go on with the image
  image,          // measure this image again with the refined values
  block_restart,  // start the block again from its first image (no repeat counted)
  group,          // the first group again: counted, new matrix file written
  abort,          // more group repeats than allowed: the run is abandoned
  end_block,      // the automatic matching failed or only refined the divergence: the block ends
};

// The decision alone (no messages, no state): the repeat rules of the loop.
struct RepeatDecision {
  RepeatAction action = RepeatAction::none;
  bool bigshift = false;    // a missetting shift over both its limits
  bool cellbig = false;     // CELLSHIFT over SHIFTFAC
  bool warn = false;        // the "consider a smaller/larger width" warning
  bool counts = false;      // the repeat adds to NREPEAT
  bool width = false;       // the group again for the newly refined rocking width
};
// `image_repeats` is how often this image has been measured again already:
// after `repeat_limit` such repeats the image goes on with the warning mark.
RepeatDecision decide_repeat(const PostrefCheckArgs& a, const PostrefOutcome& o, int nrepeat,
                             int image_repeats);

// The segments of a multi-segment post-refinement read so far: each is one
// PROCESS part, a range of packs (pack numbers go on from segment to
// segment). The per-image loop works on one range at a time: `first_pack`
// is read afresh (both slots of a partial pair) and has no partner image for
// the post-refinement's pairs, `last_pack` completes the pairs and is not
// read again. A plain run is one range, packs 1 to NPACK.
struct SegmentState {
  std::vector<std::array<int, 2>> segs;  // first and last pack of each segment
  int first_pack = 1, last_pack = 0;
};

// Per-image marks read by the results table (cleared after use).
struct ImageMarks {
  bool refined = false, missmark = false, cellmark = false, warnmark = false, negmark = false;
};

// Values saved at the start of a run (half widths in radians, degrees).
struct PostrefSaved {
  float eta = 0.0f, divh = 0.0f, divv = 0.0f;
  std::array<float, 3> missets{};
  std::array<float, 6> cell{};
};

// Per-run state of the repeats.
struct RepeatState {
  int NREPEAT = 0;
  bool RPTIMAGE = false, BIGSHIFT = false;
  int image_repeats = 0, repeated_pack = 0;  // repeats of the image `repeated_pack` so far
  float CELLSHIFT = 0.0f;
  std::array<float, 3> shift{}, sd{};
  ImageMarks marks;  // marks of the current image
  // missetting angles of the first image of the group (for the matrix file)
  std::array<float, 3> first_missets{};
  // each pooled image's angles as refined when the group was last repeated:
  // the images of the repeat start from them (without FIXED)
  geometry::PooledAngles repeat_angles;
  bool aborted = false;  // a run was abandoned after too many group repeats
};

// The post-refinement step of the per-image loop for pack `ipack` (image
// number `image`), after the image is integrated and before its MTZ batch is
// written: the two-image partials of this and the previous image give the
// observed fractions (see pair_second_parts below),
// POSTREFL refines, postref_check decides. The results go to the
// post-refinement table. Returns none when post-refinement is off.
RepeatAction postref_image(core::Program& p, int ipack, int image);

// The partial parts of pack `ipack`'s reflection list (flags by entry,
// NREF + 1 of them) whose intensities postref_image will not pair: parts of
// partials over three or more images, second parts on the first pack of the
// run or segment or whose first part is missing, first parts on the
// segment's last pack.
std::vector<char> parts_not_paired(core::Program& p, int ipack);

// The two-image partials: keep_first_parts holds the first parts on pack
// `ipack`'s reflection list (the partials that go on to the next image);
// pair_second_parts, on the next image's list, gives each partial whose
// first part was held the fraction recorded before the boundary (first part
// over the set's total, at the end of the first image) when the set's total
// holds SDFAC times its SD and the model's fraction lies within FRACMIN and
// FRACMAX (geometry::set_fraction). The parts are profile-fitted, or where
// the set's I/sigma is below 20 summed.
void keep_first_parts(core::Program& p);
void pair_second_parts(core::Program& p);

// Where too few partials lie on only two images for the post-refinement (the
// generation's FEWPARTIALS: a rocking width of more than twice the image),
// postref_image calls this for each image: the parts of partials over three
// or more images on pack `ipack`'s reflection list join their sets, and a set
// whose last part is on this image gives, when `fractions` is set, the
// fraction recorded before each of its image boundaries (cumulative parts
// over the set's total, at the end of the boundary's image; those within
// FRACMIN and FRACMAX whose two sides hold SDFAC times their deviations) to
// the image's observations (PostrefState::image). A set with a part not
// measured, or begun before the run, gives none.
void gather_part_sets(core::Program& p, int ipack, bool fractions);

// While the sets serve the post-refinement its pool covers at least 2.5
// degrees and the cell is fixed; the next run's set-up calls this first to
// put back the pool and the cell's fixes the run was set up with.
void restore_part_set_settings(core::Program& p);

// On a repeat of the first group of images (or of a multi-segment run)
// without FIXED, an image of the group that is not measured again on its
// own starts from the angles refined for it before the repeat and from the
// beam position its positional refinement found then. Called for pack
// `ipack` after its beam is set up, before its reflections are predicted;
// true when the values were reset.
bool repeat_start_values(core::Program& p, int ipack, int image);

// An image abandoned before its post-refinement leaves the next image
// without a partner: the parts kept for the pairs are forgotten.
void forget_partner(core::Program& p);

// A group repeat starts the MTZ output afresh (the batches written so far are
// measured again) and empties the loggraph stores and the results table.
void restart_group_output(core::Program& p);

// " Values in DELPHIV" and the pool's angles, three to a line (debug output).
void write_delphiv(core::Program& p);

// The full check of one image: fatal texts and the fatal stop for a failed
// refinement, a residual over RESIDLIMIT or a cell change over 10 %;
// warnings 16 and 19; the shift messages; on a group repeat the matrix file
// (NEWMAT) is written. Returns what the loop is to do next.
RepeatAction postref_check(core::Program& p, const PostrefCheckArgs& a, const PostrefOutcome& o);

// Writes the orientation-matrix file under the NEWMAT name with the given
// missetting angles and the program's current A, U and cell, with its log
// messages. A file that cannot be written is reported; the run goes on.
void write_newmat(core::Program& p, const std::array<float, 3>& missets);
// The end of a multi-segment post-refinement, after pack `ipack`: at the
// last pack but one of the last segment (the last pack is only read for the
// partials it completes) the refined matrix goes to NEWMAT (with the FIXED
// switch the angles common to all images, else those of the first image)
// and the segment state is cleared, so that keyword input goes on afresh;
// true when the run ends here.
bool end_of_multiseg(core::Program& p, int ipack);

}  // namespace rav::control
