// MTZ output of the integrated intensities: MTZHEAD opens the file (under a
// temporary name beside the final one) and writes its header; WRMTZ streams
// the reflections of one image as one batch; close_mtz_output writes the
// header, closes the file and renames it to its final name. Opening the
// output registers its close with the fatal stop (Program::stop).
//
// Columns: H K L M/ISYM BATCH I SIGI IPR SIGIPR FRACTIONCALC XDET YDET ROT
// WIDTH LP MPART, types "HHHYBJQJQRRRRRRR". The parts of a partial over
// several images are numbered MPART = 100 n + i as partsets.hpp describes;
// their rows reach the file once their sets have ended.
#pragma once

#include <array>
#include <string>

#include "partsets.hpp"

namespace rav::core {
struct Program;
struct Units;
}  // namespace rav::core
namespace rav::geometry {
struct Symmetry;
}

namespace rav::integrate {

inline constexpr const char* kMtzTypes = "HHHYBJQJQRRRRRRR";

// MTZOPEN: whether an MTZ output is open, and its library file index
// (p.block<MtzOutput>()).
struct MtzOutput {
  bool open = false;
  int index = 0;
  long run_rows = 0;      // rows WRMTZ wrote since the run control last cleared it
  std::string completed;  // the integration file last completed (continue_mtz_output)
  PartialSets sets;       // the partial sets of the rows WRMTZ hands over
  std::string error;      // why the last close failed (close_mtz_output)
};

enum class MtzClose { none, written, empty, failed };

// Closes an open MTZ output (printing level 1) and marks it closed. A file
// holding a reflection is completed and renamed to its name once it reads
// back as a whole MTZ file ("written"); one without a reflection, or one a
// write was refused to (a full device; that write's fatal stop said so), is
// removed, an earlier file of that name staying as it was ("empty");
// "failed" (with the message written, or kept in MtzOutput::error for the
// caller when the rows still waiting for their sets could not be written:
// the file is then removed) when it could not be completed: a file that
// does not read back whole is removed, a whole one that cannot be renamed
// is kept under its temporary name; "none" when no output was open.
MtzClose close_mtz_output(rav::core::Units& u, MtzOutput& mtz);
// The same, with a failure ending in the fatal stop that names the file.
void complete_mtz_output(rav::core::Program& p);
// Drops an open MTZ output without completing it (its batches are to be
// measured again): the temporary is removed, an earlier file kept.
void discard_mtz_output(rav::core::Units& u, MtzOutput& mtz);
// Opens the integration file completed last (MtzOutput::completed) again to
// write more batches into it: a new temporary takes its header, batches and
// rows, and the close renames it over the file. Nothing when no file was
// completed or an output is open; a file that cannot be read back is a
// fatal stop naming it.
void continue_mtz_output(rav::core::Program& p);

// Whether the MTZ output name `hklout` (a logical name resolved as MTZHEAD
// resolves it) names the integration file completed last.
bool names_completed_file(const MtzOutput& mtz, const std::string& hklout);

// Counts of the rows WRMTZ wrote for the last image, for its summary line.
struct MtzImageCounts {
  int full = 0, partial = 0, negative = 0;
  double isig = 0.0, isig_outer = 0.0;  // mean I/sigma(I): overall, outermost of 8 bins in 1/d^2
  int n = 0, n_outer = 0;
};

// Opens the MTZ output named by the run's HKLOUT and writes its header.
void MTZHEAD(rav::core::Program& p);

// Writes the reflections of the current image as batch `batch`: reduced
// indices, LP-corrected intensities (unless nolp), detector position, ROT,
// WIDTH, LP and MPART; stores the reduced indices and rounded intensities
// back into the reflection list. Returns the number of rows written.
int WRMTZ(rav::core::Program& p, int batch, bool addpart, bool third, bool writeall, bool nolp);

// The MTZ file of predicted reflections (strategy): columns H K L BATCH PHI
// IC, types "HHHBRI", all in the run's dataset.
inline constexpr int kNpredCol = 6;
inline constexpr const char* kPredTypes = "HHHBRI";

// Opens `filename` as the program's MTZ output for predicted reflections
// (closing an open one first), with `title`, the run's cell, project and
// dataset, and the symmetry `sym`; close_mtz_output completes it.
void open_prediction_mtz(rav::core::Program& p, const std::string& title,
                         const std::string& filename, const rav::geometry::Symmetry& sym);

// Appends one predicted reflection (h, k, l, batch, phi, ic) to the open
// prediction file; nothing when none is open.
void put_prediction_row(rav::core::Program& p, const std::array<float, kNpredCol>& row);

}  // namespace rav::integrate
