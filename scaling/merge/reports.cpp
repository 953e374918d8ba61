/*
 * Formats the state of a scaling job as text without changing the job. The initial lists go to
 * job.log before refinement; the per-iteration report goes to the log and, in a compact form, to a
 * cycle stream that the caller opens and owns. Units differ by source: rotations in ref_res are
 * radians and are divided by DEG2RAD here, while frames[].rot.vec is printed as it stands.
 * Mosaicities are doubled wherever they are printed. The two grouping reports take an inclusive
 * frame range.
 */
#include "reports.hpp"

#include "loggraph.hpp"

namespace kyp::scaling {

namespace {

// Breaks the line before items 0, 8, 16 and so on, so n = 0 prints only the closing blank lines.
// The format must hold one conversion that fits what get returns; the callers return double to
// match %f.
template <class Get>
void list_of_eight(std::FILE* log, int n, const char* fmt, Get get) {
  for (int i = 0; i < n; ++i) {
    if (i % 8 == 0) std::fprintf(log, "\n ");
    std::fprintf(log, fmt, get(i));
  }
  std::fprintf(log, " \n\n ");
}

}  // namespace

void print_initial_values(const ScaleJob& job) {
  std::FILE* log = job.log;
  const auto& v = job.ref_res.value;
  const int F = job.nframes();
  std::fprintf(log, " \n\n Initial scale factors:  \n");
  list_of_eight(log, F, "%9.5f  ", [&](int i) { return double(v[i].scale); });
  std::fprintf(log, " \n\n Initial decay factors:  \n");
  list_of_eight(log, F, "%9.3f  ", [&](int i) { return double(v[i].B); });
  std::fprintf(log, " \n\n Initial mosaicities (deg):  \n");
  // The stored mosaicity is half the printed one: 0.25 is listed as 0.5000.
  list_of_eight(log, F, "%9.4f  ", [&](int i) { return 2.0 * v[i].mos; });
  // Setting angles and cells are listed only for a job with post-refinement.
  if (!job.sb.post_ref) return;
  std::fprintf(log, " \n\n Initial setting angles (deg):  \n");
  // Three blocks follow one heading, one for each rotation component, each running over all
  // frames.
  for (int k = 0; k < 3; ++k)
    list_of_eight(log, F, "%9.3f  ", [&](int i) { return double(job.frames[i].rot.vec[k]); });
  std::fprintf(log, " \n\n Initial cell parameters:  \n");
  for (int k = 0; k < 6; ++k)
    list_of_eight(log, F, "%9.3f  ", [&](int i) { return double(job.frames[i].cell[k]); });
}

void print_orientation_matrices(const ScaleJob& job) {
  std::FILE* log = job.log;
  std::fprintf(log, "FRAME   a[0][0]    a[0][1]    a[0][2]    a[1][0]     a[1][1]    a[1][2]    "
                    "a[2][0]    a[2][1]    a[2][2]\n\n");
  // Frames are numbered from 0, as in the other tables, so rows can be matched by index.
  for (int f = 0; f < job.nframes(); ++f) {
    std::fprintf(log, "%4d", f);
    for (int i = 0; i < 9; ++i) std::fprintf(log, " %10.8f", flat(job.frames[f].a_mat)[i]);
    std::fprintf(log, "\n");
  }
  std::fprintf(log, "\n\n");
}

// Three conditions select the output: L is the last cycle, Fin the last allowed iteration of this
// cycle, P printing at each iteration. With nsteps_ref = 3 and niter = 10, L and Fin are both true
// only for cycle 2, iteration 9. An iteration that ends a cycle before niter is reached does not
// count as Fin.
void print_refinement_results(const ScaleJob& job, int cycle, int iteration, const sw& c, int o,
                              std::FILE* cf, double chi2, float rfactor) {
  std::FILE* log = job.log;
  const int nsteps = job.sb.nsteps_ref;
  const bool L = cycle + 1 == nsteps, Fin = iteration + 1 == c.niter;
  const bool P = job.sb.print_iter == 1;
  const int F = job.nframes();
  const auto& v = job.ref_res.value;
  const auto& e = job.ref_res.error;
  const auto& s = job.ref_res.shift;
  if (P) std::fprintf(log, " \nRefinement cycle: %d   Iteration: %d  \n\n", cycle, iteration);
  // The numbers are column positions in the rows printed below: 1 is the frame, 2 the scale, 5 B
  // and 8 the mosaicity, with error and shift after each value. Inserting a column means
  // renumbering them.
  static const char graphs[] =
      "$GRAPHS:Scale v frame number:A:1,2:\n:B v frame number:A:1,5:\n"
      ":Mosaicity v frame number:A:1,8: $$\n";
  if (L && Fin) {
    banner(log, "FINAL REFINED SCALE FACTOR, B FACTOR AND MOSAICITY");
    std::fprintf(log, "\n$TABLE: FINAL REFINED SCALE FACTOR, B FACTOR AND MOSAICITY:\n%s", graphs);
  } else if (Fin) {
    std::fprintf(log, "\n$TABLE: CYCLE %d; FINAL ITERATION:\n%s", cycle + 1, graphs);
  }
  if (P || Fin) {
    // The cycle stream gets the frame count, the refinement switches and the two quality figures,
    // then two lines per frame: the values, and the nine matrix elements. It is not flushed here.
    std::fprintf(cf, "nfr = %d\n", F);
    std::fprintf(cf, "scale = %d\nB = %d\nmos = %d\nrotX = %d\nrotY = %d\nrotZ = %d\ncell = %d\n",
                 c.scale, c.B, c.mos, c.rot[0], c.rot[1], c.rot[2], c.cell);
    std::fprintf(cf, "Chi-squared = %14e\n", chi2);
    std::fprintf(cf, "R-factor =     %12.2f%%\n", rfactor);
    std::fprintf(log, "      N      scale      error      shift          B     error     shift    "
                      "mosaicity      error      shift $$ $$\n");
    for (int i = 0; i < F; ++i) {
      // Value, error and shift of the mosaicity are all doubled, so their ratios stay those of the
      // refinement.
      std::fprintf(log, "%7d %10f %10f %10f %10f %10f %10f %10f %10f %10f\n", i, v[i].scale,
                   e[i].scale, s[i].scale, v[i].B, e[i].B, s[i].B, 2 * v[i].mos, 2 * e[i].mos,
                   2 * s[i].mos);
      std::fprintf(cf, "%7d %10f %10f %10f\n", i, v[i].scale, v[i].B, 2 * v[i].mos);
      for (int j = 0; j < 9; ++j) std::fprintf(cf, " %10.8f", flat(job.frames[i].a_mat)[j]);
      std::fprintf(cf, "\n");
    }
    std::fprintf(log, "$$\n");
    std::fprintf(cf, "\n");
  }
  // Without rotations or cell in this cycle the report ends here. The flush is repeated because
  // the one further down is not reached, and no cell table has been opened yet that would need
  // closing.
  if (!o) {
    std::fflush(log);
    return;
  }
  if (L && Fin) banner(log, "FINAL REFINED ORIENTATION MATRICES");
  if (Fin) print_orientation_matrices(job);
  if (L && Fin) banner(log, "FINAL REFINED SETTING ANGLES");
  if (P || Fin) {
    std::fprintf(log, "FRAME #      SETTING ANGLE #1         SETTING ANGLE #2          SETTING "
                      "ANGLE #3\n");
    std::fprintf(log, "\n$TABLE: REFINED SETTING ANGLES:\n");
    // Columns 2, 5 and 8 again pick the three values out of value, error, shift triples.
    std::fprintf(log, "$GRAPHS:Setting angle 1 v frame number:A:1,2:\n"
                      ":Setting angle 2 v frame number:A:1,5:\n"
                      ":Setting angle 3 v frame number:A:1,8: $$\n");
    std::fprintf(log, "      N   angle1   error    shift  angle2   error   shift   angle3   error"
                      "   shift  $$ $$\n");
    for (int i = 0; i < F; ++i) {
      std::fprintf(log, "%7d", i);
      // Radians become degrees: a rotation of 0.01 prints as 0.573.
      for (int k = 0; k < 3; ++k)
        std::fprintf(log, "  %7.3f %7.3f %7.3f", v[i].rot[k] / DEG2RAD, e[i].rot[k] / DEG2RAD,
                     s[i].rot[k] / DEG2RAD);
      std::fprintf(log, "\n");
    }
    std::fprintf(log, "$$\n");
  }
  // The table opened here is closed by end_table at the end of the function under the same
  // condition; keep the two conditions equal.
  if (L && Fin) {
    banner(log, "FINAL REFINED CELL PARAMETERS");
    begin_table(log, "FINAL REFINED CELL PARAMETERS");
  }
  if (job.sb.print_iter != 0) {
    // Prints count refined cell parameters from index c0 on, each as value, error and shift times
    // 1000. The narrower gap for the call (3, 1) fits the heading of the single angle.
    auto rows = [&](int c0, int count, const char* head) {
      std::fprintf(log, "%s", head);
      for (int i = 0; i < F; ++i) {
        std::fprintf(log, "%7d", i);
        for (int q = c0; q < c0 + count; ++q)
          std::fprintf(log, "%s%8.4f %8.4f %8.4f", count == 1 && c0 == 3 ? " " : "  ",
                       1000 * v[i].cell[q], 1000 * e[i].cell[q], 1000 * s[i].cell[q]);
        std::fprintf(log, "\n");
      }
    };
    static const char abc[] = "      N     a-axis     error     shift     b-axis     error     shift"
                              "     c-axis     error     shift\n";
    // ref_res holds only the free cell parameters, packed from index 0, so an index does not mean
    // the same thing in each system. In systems 3 and 4 index 1 is the c-axis, not b; in system 1
    // index 3 is the one free angle.
    switch (job.sb.crystal_system) {
      case 0:
        rows(0, 3, abc);
        std::fprintf(log, "\n");
        rows(3, 3, "      N      alpha     error     shift       beta     error     shift      "
                   "gamma     error     shift\n");
        break;
      case 1:
        rows(0, 3, abc);
        std::fprintf(log, "\n");
        rows(3, 1, "      N     angle    error    shift\n");
        break;
      case 2: rows(0, 3, abc); break;
      case 3:
      case 4:
        rows(0, 2, "      N     a-axis     error     shift     c-axis     error     shift\n");
        break;
      case 5: rows(0, 1, "      N     a-axis     error     shift\n"); break;
      default:
        // stop_job throws, so nothing after the switch is printed for an unknown system.
        stop_job(log, "ERROR: crystal system is not recognized in function \"print_refinement_results\"\n");
    }
  }
  if (P || Fin) {
    std::fprintf(log, "      N   a-axis   shift   b-axis   shift   c-axis   shift    alpha   shift"
                      "     beta   shift    gamma   shift\n");
    // These rows come from frames[], which holds all six cell constants in full, unlike the packed
    // parameters above, and they are printed without the factor 1000.
    for (int i = 0; i < F; ++i) {
      std::fprintf(log, "%7d", i);
      for (int q = 0; q < 6; ++q)
        std::fprintf(log, "  %7.3f %7.3f", job.frames[i].cell[q], job.frames[i].cell_shift[q]);
      std::fprintf(log, "\n");
    }
    std::fflush(log);
  }
  if (L && Fin) end_table(log);
}

// Shows each frame's own values, so it has to run before the group's frames are given common ones.
void print_old_param(const ScaleJob& job, int group, int first, int last) {
  std::FILE* log = job.log;
  std::fprintf(log, "\nCell and Setting parameters for group %d before grouping.\n", group);
  static const char* labels[9] = {"A-axis [Angstrom]:", "B-axis [Angstrom]:", "C-axis [Angstrom]:",
                                  "alpha [deg]:",       "beta [deg]:",        "gamma [deg]:",
                                  "rotX [deg]:",        "rotY [deg]:",        "rotZ [deg]:"};
  for (int q = 0; q < 9; ++q) {
    std::fprintf(log, "%s", labels[q]);
    for (int f = first; f <= last; ++f) {
      // The break follows the frame number, not the position in the group: for frames 5 to 9, the
      // values of 5, 6 and 7 stand beside the label and 8 starts a new line.
      if (f % 8 == 0) std::fprintf(log, "\n");
      // Indices 0 to 5 are cell constants and 6 to 8 are rotations 0 to 2, converted from radians
      // to degrees.
      const float val = q < 6 ? job.frames[f].cell[q] : job.ref_res.value[f].rot[q - 6] / DEG2RAD;
      std::fprintf(log, " %9.3f ", val);
    }
    std::fprintf(log, "\n\n");
  }
}

// The cell is read from frame first alone, which stands for the whole group, so first must be a
// valid frame even if the range is empty. The setting angles are still listed frame by frame.
void print_new_param(const ScaleJob& job, int group, int first, int last) {
  std::FILE* log = job.log;
  const float* cell = job.frames[first].cell;
  std::fprintf(log, "\nCell parameters for group %d after grouping.\n", group);
  std::fprintf(log, "a, b, c [Angstrom]: %9.3f  %9.3f  %9.3f \n", cell[0], cell[1], cell[2]);
  std::fprintf(log, "alpha, beta, gamma [deg]: %9.3f  %9.3f  %9.3f \n", cell[3], cell[4], cell[5]);
  std::fprintf(log, "\nSetting angles for frames in group %d after grouping.\n", group);
  std::fprintf(log, "\n");
  static const char* labels[3] = {"rotX [deg]:", "rotY [deg]:", "rotZ [deg]:"};
  for (int k = 0; k < 3; ++k) {
    std::fprintf(log, "%s", labels[k]);
    for (int f = first; f <= last; ++f) {
      if (f % 8 == 0) std::fprintf(log, "\n");
      std::fprintf(log, " %10.3f ", job.frames[f].rot.vec[k]);
    }
    std::fprintf(log, "\n\n");
  }
}

}  // namespace kyp::scaling
