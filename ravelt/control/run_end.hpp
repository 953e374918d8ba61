// End of a run of the per-image loop: the line stores of the two loggraph
// tables (image-plate summary lines, post-refinement result lines), the
// run-wide stability statistics that become end-of-run warnings, the
// post-refinement results table of the summary file, and the end-of-run
// report (WARNSUM, then LOGGRAPH). The fatal stop writes LOGGRAPH too.
//
//   clear_loggraph(p);                         // run start, fresh MTZ output
//   store_summary_line(p, line);               // each image's summary line
//   record_image(p, values);                   // each image: statistics
//   add_postref_entry(p, entry);               // each post-refined image
//   postref_results_table(p);                  // block end, with POSTREF
//   end_of_run(p);                             // warnings and tables
#pragma once

#include <array>
#include <string>
#include <vector>

namespace rav::core {
struct Program;
}

namespace rav::control {

inline constexpr int MAXLOGLINES = 1000;  // lines kept per loggraph table
inline constexpr int LOGLINELEN = 133;    // characters kept per line

struct LineStore {
  std::vector<std::string> lines;
  bool dropped = false;  // a line beyond MAXLOGLINES was dropped (reported once)
};

// One post-refined image of the results table.
struct PostrefEntry {
  int image = 0;
  bool refined = true;
  std::array<float, 3> missets{}, missets_sd{};
  std::array<float, 6> cell{}, cell_sd{};
  float mosaic = 0, divh = 0, divv = 0;  // degrees
  float resid = 0;
  int nref = 0;
  bool missmark = false, cellmark = false, warnmark = false, negmark = false;
};

// How one image's post-refinement enters the results table (besides the
// entry itself): where the image is in the post-refinement group, and the
// angles of the group's images when the group was refined as a whole.
struct PostrefBook {
  int ipack = 1, nadd = 1;
  int nblock = 0, numblock = 1;  // packs per results table (0: the whole run) and its number
  bool sumpart = false, posthoc = false, fixed = false;
  std::array<float, 6> cell_relsd{};  // edges: SD / value; angles: SD (degrees)
  // missetting angles and SDs of the images of the table's entries, three
  // per entry from its first (DELPHIV)
  std::vector<float> delphiv, delphiv_sd;
};

// The values of one image that the run-wide statistics follow.
struct ImageValues {
  int roff = 0, toff = 0;  // 0.01 mm, as stored for the summary line
  float ccom_deg = 0, wresid = 0, yscale = 1;
  int bad = 0;
  float bgratio = 0;  // average background ratio of the image (0 unknown)
  bool has_missets = false;
  std::array<float, 3> missets{};
};

struct RunEnd {
  bool active = false;  // a run's MTZ output was set up: the tables belong to it
  LineStore images, postref;
  std::vector<PostrefEntry> entries;  // results of the table (NFILMS entries)
  // refined mosaic spread and divergences (degrees, full widths) of each
  // post-refined pack of the run
  std::vector<float> run_mosaic, run_divh, run_divv;
  bool setup_lines_written = false;
  int repeats_reported = 0;  // group repeats a results table has already reported
  // statistics (previous values -999 mean none)
  bool have_prev = false;
  int prev_roff = 0, prev_toff = 0;
  float prev_ccom = -999;
  std::array<float, 3> prev_miss{-999, -999, -999};
  int max_droff = 0, max_dtoff = 0;  // 0.01 mm
  float max_dccom = 0, max_slip = 0, max_wresid = 0;
  int max_bad = 0;
  float bgmin = 10000.0f, bgmax = 0.0f;
  float yscale_dev = 0;        // kept for the life of the program
  float yscale_default = 1.0f;
};

// Adds a line to a store (cut to LOGLINELEN); beyond MAXLOGLINES the line is
// dropped and the first drop is reported with one log line.
void store_line(core::Program& p, LineStore& s, const std::string& line, const char* table);
void store_summary_line(core::Program& p, const std::string& line);
void clear_loggraph(core::Program& p);
// Clears the run statistics (the YSCALE deviation is kept).
void clear_run_statistics(core::Program& p);
void record_image(core::Program& p, const ImageValues& v);
void add_postref_entry(core::Program& p, const PostrefEntry& e);
// The results-table bookkeeping of one post-refined pack: entry `e` (image,
// marks, this refinement's values) is added. When the group's last image
// refined the group as a whole (NADD > 1 at pack NADD with summed partials,
// or pack NADD + 1 post-hoc) every entry from the first takes this
// refinement's cell, beam values, residual and count, and, without FIXED,
// its image's own angles from `b.delphiv`; otherwise only the new entry is
// filled, with the current angles. Each filled entry's cell SDs go into the
// run's largest SDs, raising warning 18 for an SD above 0.1. A pack that
// was not post-refined gets its entry only.
void store_postref_results(core::Program& p, const PostrefEntry& e, const PostrefBook& b);
// The "RESULTS OF POSTREFINEMENT" section of the summary file for the block's
// entries; each result line also goes to the post-refinement store.
void postref_results_table(core::Program& p, int nadd, bool fixed, int nrepeat);
// The results table of the block just ended (nothing without POSTREF or
// entries); it reports the group repeats since the last table.
void block_results_table(core::Program& p);
// Sets the statistics' warning switches, then WARNSUM and LOGGRAPH.
void end_of_run(core::Program& p);
// The run's settings that the warning texts depend on or show (ADDPART,
// SEPARATION and its CLOSE option, the profile tolerance, MINB, the fewest
// two-image partials of the post-refinement), copied into the warning
// context; called before every warning report.
void warn_settings(core::Program& p);
// The two loggraph tables to the summary file (written even when empty).
void LOGGRAPH(core::Program& p);
// Installs this floor's parts of the fatal stop (p.stop): the warning
// context (warn_settings) before the warning report and, once a run has
// started them, the loggraph tables after it. Called at the program's
// start-up and again when a run's tables start (clear_loggraph).
void connect_fatal_stop(core::Program& p);

// Hooks of the per-image loop:
// run start: the stores and statistics cleared, warning 27 for wide partials;
void start_run_tables(core::Program& p);
// the widest partial integrated, in images, for an image of `osc` degrees
// (nothing for 0): the MAXWIDTH width over the angle, at most 10 images
// (100 and warning 27 when it asks for more), at least 2;
void set_max_width(core::Program& p, float osc);
// after the image's MTZ batch: the symmetry analysis (Rsym, Nsym, SDRAT);
void after_image_output(core::Program& p);
// the image's summary line written: kept for the table, statistics updated.
void image_summary_done(core::Program& p, const std::string& line);

}  // namespace rav::control
