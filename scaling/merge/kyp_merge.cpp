#include "kyp_merge.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "average.hpp"
#include "basic_math.hpp"
#include "error_model.hpp"
#include "output_file.hpp"
#include "refine.hpp"
#include "reports.hpp"
#include "smoothing.hpp"
#include "sort_integration.hpp"

namespace kyp::scaling {

namespace {

void print_version(std::FILE* out) {
  static const char stars[] = "**********************************************************";
  std::fprintf(out, "\n%s\n\n", stars);
  std::fprintf(out, "  K Y P    S C A L I N G      Version %s\n", "1.2");
  std::fprintf(out, "\n%s\n\n", stars);
}

void seconds(std::FILE* log, const char* tail = "\n") {
  std::fprintf(log, "%ld seconds%s", long(std::clock() / CLOCKS_PER_SEC), tail);
}

void mark_frames(int F, const groups& g, std::vector<int>& table) {
  table.assign(F, -1);
  for (int j = 0; j < static_cast<int>(g.limits_of_groups.size()); ++j)
    for (int f = g.limits_of_groups[j].first; f <= g.limits_of_groups[j].last; ++f)
      if (f >= 0 && f < F) table[f] = j;
}

void mark_groups(ScaleJob& job) {
  const int F = job.nframes();
  mark_frames(F, job.frame_groups.addp, job.aff.addp);
  mark_frames(F, job.frame_groups.mos, job.aff.mos);
  mark_frames(F, job.frame_groups.cell, job.aff.cell);
  mark_frames(F, job.frame_groups.rot, job.aff.rot);
  mark_frames(F, job.frame_groups.reindex, job.aff.reindex);
}

void read_info(ScaleJob& job) {
  std::FILE* log = job.log;
  std::fprintf(log, "\nExisting combined file \"SORTED_REF\" will be used\n\n");
  const std::string path = attach_path(job.sb.out_dir, "INFO.lst");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!in) stop_job(log, "ERROR: cannot open INFO.lst file " + path + " for reading\n");
  for (int i = 0; i < job.nframes(); ++i) {
    try {
      read_info_file(in.get(), path, i, job.phi_1s[i], job.phi_2s[i], job.lambdas[i]);
    } catch (const ExchangeError& e) {
      stop_job(log, std::string("ERROR: ") + e.what() + "\n");
    }
    job.deltas[i] = float(double(job.ref_res.value[i].mos) / job.lambdas[i] * DEG2RAD);
    job.frames[i].phi_1 = job.phi_1s[i];
    job.frames[i].phi_2 = job.phi_2s[i];
    job.frames[i].lambda = job.lambdas[i];
  }
}

// Sorts the frames' integration files in batches into combine files and
// merges them into "SORTED_REF"; writes "INFO.lst".
void sort_and_combine(ScaleJob& job) {
  std::FILE* log = job.log;
  const std::string path = attach_path(job.sb.out_dir, "INFO.lst");
  std::FILE* info_file = open_output(job, path, "INFO.lst file");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> info(info_file, &std::fclose);
  ReindexState st;
  const int F = job.nframes();
  int n = 0, sorted_frames = 0;
  for (int b = 0; b < F; ++n) {
    const int size = num_files_in_batch(b, F);
    std::fprintf(log, "\nMerging %d frames \n", size);
    std::vector<std::vector<reflection>> lists;
    for (int j = 0; j < size; ++j) {
      lists.push_back(sort_integration_file(job, b + j, st, info.get()));
      std::fflush(info.get());
      ++sorted_frames;
    }
    create_combine_files(job, lists, n);
    b += size;
  }
  info_file = info.release();
  close_output(job, info_file, path);
  merge_combine_files(job, n);
  std::fprintf(log, "\nNumber of frames sorted:          %d\n", sorted_frames);
  if (sorted_frames > 0) {
    std::fprintf(log, "\nTotal number of peaks sorted:     %ld\n", st.sorted);
    std::fprintf(log, "\nOut of them not predicted:        %ld\n\n", st.not_predicted);
  }
}

// What a refinement changes of the job: the parameters and the error model
// fitted on the way (the next pass's outlier tests and weights follow it, so
// a trial's model left in place would steer the refinement after it).
struct RefinedState {
  std::vector<parameter> value;
  std::vector<frame> frames;
  std::vector<auxiliary_matrices> aux;
  std::vector<float> deltas;
  ErrorModel errmod;
  explicit RefinedState(const ScaleJob& j)
      : value(j.ref_res.value), frames(j.frames), aux(j.aux), deltas(j.deltas), errmod(j.errmod) {}
  void restore(ScaleJob& j) const {
    j.ref_res.value = value;
    j.frames = frames;
    j.aux = aux;
    j.deltas = deltas;
    j.errmod = errmod;
    for (int f = 0; f < j.nframes(); ++f) j.ref_res.shift[f] = j.ref_res.error[f] = parameter{};
  }
};

// The refined B factors referred to their mean over the run's frames: the
// fixed frame only sets the gauge of the refinement, and its own B (a frame
// like any other, measured with the run's drift and jitter) would otherwise
// become the resolution fall-off of every merged intensity.
void refer_B_factors_to_their_mean(ScaleJob& job) {
  const int F = job.nframes();
  if (F == 0) return;
  double mean = 0;
  for (int f = 0; f < F; ++f) mean += job.ref_res.value[f].B;
  mean /= F;
  for (int f = 0; f < F; ++f) job.ref_res.value[f].B = float(job.ref_res.value[f].B - mean);
  std::fprintf(job.log, "\nB factors referred to their mean over the frames: %+.4f subtracted from each\n",
               mean);
}

struct AlreadyRefined {
  int mos = 0, rot[3] = {0, 0, 0}, cell = 0;
};

// How far the fractions tell the cell of cycle c (which refines it with the
// setting angles held) from the orientation: the largest variance inflation
// of a cell parameter in the normal equations of the angles, the cell and
// the cycle's mosaicity together at the present values. 0 where there is
// nothing to tell (no angles to refine, too few observations, normal
// equations that cannot be decomposed).
double cell_inflation_by_the_angles(ScaleJob& job, const sw& c) {
  sw joint = c;
  joint.rot[0] = joint.rot[1] = joint.rot[2] = 1;
  joint.rot_ref = 1;
  NparLS np;
  Offsets off;
  count_parameters(job, joint, np, off);
  if (np.rot[0] == 0 || np.cell == 0) return 0;
  std::fprintf(job.log, "\nThe cell against the orientation: the angles and the cell together...\n ");
  NormalEquations ne;
  ne.reset(np.tot);
  const DesignTotals tot = design(job, joint, 1, np, off, ne);
  if (tot.n_obs <= np.tot || tot.n_independent < np.tot) return 0;
  std::vector<int> cell;
  const int ncell = job.env.npar_cell[job.sb.crystal_system];
  for (int t = 0; t < np.cell; ++t)
    for (int q = 0; q < ncell; ++q) cell.push_back(off.cell + t + q * np.cell);
  try {
    const std::vector<double> vif = variance_inflation(ne, cell, job.log);
    std::fprintf(job.log, "\nVariance of each cell parameter refined with the angles over its variance "
                          "with the angles held:");
    double most = 0;
    for (double v : vif) {
      std::fprintf(job.log, " %.1f", v);
      most = std::max(most, v);
    }
    std::fprintf(job.log, "\n");
    return most;
  } catch (const SvdFailure&) {
    return 0;
  }
}

// The errors the final iteration of a cycle of scale and B factors states
// for them: from the covariance of all its parameters, each kind of row at
// its own goodness of fit (stated_errors), in place of each parameter's error
// with the others held, which served the convergence test. The shifts and
// values stay.
void state_scale_errors(ScaleJob& job, const NparLS& np, const Offsets& off,
                        const NormalEquations& ne, const DesignTotals& tot, const Solution& sol) {
  std::vector<int> params;
  for (int t = 0; t < np.scale; ++t) params.push_back(off.scale + t);
  for (int t = 0; t < np.B; ++t) params.push_back(off.B + t);
  if (params.empty()) return;
  std::vector<double> e;
  double gof[ROW_KINDS] = {0, 0, 0};
  try {
    e = stated_errors(ne, tot, params, job.log, gof);
  } catch (const SvdFailure&) {
    return;
  }
  std::fprintf(job.log,
               "\nErrors of the scale and B factors from their covariance, the rows at their own "
               "goodness of fit: sums %.4g (%d), single pieces %.4g (%d), parts of sums %.4g (%d)\n",
               gof[ROW_SUM], tot.n_kind[ROW_SUM], gof[ROW_PIECE], tot.n_kind[ROW_PIECE],
               gof[ROW_SHARE], tot.n_kind[ROW_SHARE]);
  const groups& g = job.frame_groups.par;
  for (std::size_t k = 0; k < params.size(); ++k) {
    const int p = params[k];
    if (!sol.determined[p]) continue;
    const bool scale = p < off.B;
    const int t = scale ? p - off.scale : p - off.B;
    for (int f = g.limits_of_groups[t].first; f <= g.limits_of_groups[t].last; ++f)
      (scale ? job.ref_res.error[f].scale : job.ref_res.error[f].B) = float(e[k]);
  }
}

void refinement_cycle(ScaleJob& job, int ci, AlreadyRefined& done, std::FILE* cycle_file,
                      bool& plots_written) {
  std::FILE* log = job.log;
  sw c = job.refine[ci];
  // a cycle of the geometry stays one (its tables list the cell and angles)
  // when its cell is held below
  const int o = (c.rot_ref || c.cell) ? 1 : 0;
  if (c.mos && !done.mos) {
    equate_group_of_frames(job, 0, job.frame_groups.mos);
    done.mos = 1;
  }
  // A group's common cell is set before the first cycle that refines the
  // geometry when any cycle refines the cell: the orientation refined
  // before the cell is then refined with the cell the group starts from,
  // not with each frame's own (the cell would go back to where that
  // orientation fits).
  bool cell_refined = false;
  for (const sw& r : job.refine) cell_refined = cell_refined || r.cell != 0;
  if (!done.cell && (c.cell || (o && cell_refined))) {
    equate_group_of_frames(job, 4, job.frame_groups.cell);
    done.cell = 1;
  }
  for (int k = 0; k < 3; ++k)
    if (c.rot[k] && !done.rot[k]) {
      equate_group_of_frames(job, k + 1, job.frame_groups.rot);
      done.rot[k] = 1;
    }
  const RefinedState at_start(job);
  // A cell the fractions cannot tell from the orientation keeps its start
  // values (the integration program's, refined with its own model of the
  // rocking curve); the rest of the cycle is refined. It is judged with the
  // weights of the cycle's first iteration (the error model fitted here).
  bool model_fitted = false;
  if (c.cell && !c.rot_ref) {
    if (job.sb.aver == 1) {
      refit_error_model(job);
      model_fitted = true;
    }
    const double inflation = cell_inflation_by_the_angles(job, c);
    if (inflation > kCellOrientationInflation) {
      const std::string note = strprintf(
          "Note: refinement cycle %d keeps the cell it starts with: refined with the setting angles, "
          "a cell parameter's variance would be %.0f times its variance with them held (above %.0f: "
          "the fractions hardly tell the cell from the orientation)\n",
          ci + 1, inflation, kCellOrientationInflation);
      std::fputs(note.c_str(), log);
      std::fputs(note.c_str(), stdout);
      c.cell = 0;
    }
  }
  NparLS np;
  Offsets off;
  count_parameters(job, c, np, off);
  if (np.tot == 0) {
    // the cycle file still gets the cycle's block (the values stay)
    std::fprintf(log, "\nRefinement cycle %d: nothing left to refine\n", ci + 1);
    for (int f = 0; f < job.nframes(); ++f)
      job.ref_res.shift[f] = job.ref_res.error[f] = parameter{};
    print_refinement_results(job, ci, c.niter - 1, c, o, cycle_file, 0, 0);
    std::fflush(cycle_file);
    return;
  }
  for (int f = 0; f < job.nframes(); ++f) {
    job.ref_res.shift[f] = parameter{};
    job.ref_res.error[f] = parameter{};
  }
  NormalEquations ne;
  // a cycle of scale or B factors keeps the normal matrix by kind of row for
  // the errors it states (stated_errors)
  const bool scale_cycle = o == 0 && (c.scale == 1 || c.B == 1);
  int first_obs = 0, last_obs = 0;
  double first_chi2 = 0;
  bool stopped = false;
  for (int it = 0; it < c.niter; ++it) {
    seconds(log);
    std::fprintf(log, "\nBuilding normal equations...\n ");
    ne.reset(np.tot, scale_cycle);
    // the error model under the present values: before every iteration of
    // a cycle of scale factors (the weights follow them), once in the others
    if (job.sb.aver == 1 && ((it == 0 && !model_fitted) || c.scale == 1 || c.B == 1))
      refit_error_model(job);
    const DesignTotals tot = design(job, c, o, np, off, ne);
    if (tot.n_obs < np.tot || (tot.n_reflections > 0 && tot.n_independent < np.tot)) {
      const std::string count =
          tot.n_obs < np.tot
              ? strprintf(
                    "\n Number of observations (%d) is less than number of parameters (%d) \n",
                    tot.n_obs, np.tot)
              : strprintf(
                    "\n Number of independent observations (%d: the fulls, sums and pieces of each "
                    "reflection less one) is less than number of parameters (%d) \n",
                    tot.n_independent, np.tot);
      // Without any reflection there is nothing to merge either: the run
      // stops. Data that cannot determine this cycle's parameters (few
      // reflections measured more than once, as on a short or finely
      // sliced weak run) keep the values they have and are still merged.
      if (tot.n_reflections == 0) stop_job(log, count, stdout);
      std::fprintf(log, "\nNumber of LS observations is less than number of LS parameters\n");
      std::fputs(count.c_str(), log);
      const std::string warning = strprintf(
          "Warning: refinement cycle %d skipped: %d independent observations for %d parameters; "
          "its parameters keep the values they had\n",
          ci + 1, std::min(tot.n_obs, tot.n_independent), np.tot);
      std::fputs(warning.c_str(), log);
      std::fputs(warning.c_str(), stdout);
      // the values kept are still reported (the last cycle's table is the
      // run's final one) and written to the cycle file; a step of this
      // cycle that left too few observations is undone
      if (it > 0) at_start.restore(job);
      for (int f = 0; f < job.nframes(); ++f) job.ref_res.shift[f] = job.ref_res.error[f] = parameter{};
      print_refinement_results(job, ci, c.niter - 1, c, o, cycle_file, 0, 0);
      stopped = true;
      break;
    }
    if (it == 0) {
      first_obs = tot.n_obs;
      first_chi2 = tot.chi2;
    }
    last_obs = tot.n_obs;
    std::fprintf(log, "\nSolving normal equations...\n ");
    std::fflush(log);
    Solution sol;
    try {
      sol = solve_normal_equations(ne, tot.chi2, log);
    } catch (const SvdFailure&) {
      // the normal equations cannot be solved (as singular as data that
      // determine too little): the cycle leaves its parameters as they are
      const std::string warning = strprintf(
          "Warning: refinement cycle %d stopped: its normal equations could not be decomposed; "
          "its parameters keep the values they had\n",
          ci + 1);
      std::fputs(warning.c_str(), log);
      std::fputs(warning.c_str(), stdout);
      at_start.restore(job);
      print_refinement_results(job, ci, c.niter - 1, c, o, cycle_file, 0, 0);
      stopped = true;
      break;
    }
    update_all_refined_parameters(job, c, np, off, sol);
    if (c.scale == 1 && job.smooth.scale == 1) {
      smooth_parameters(job, 0, !plots_written);
      plots_written = true;
    }
    if (c.B == 1 && job.smooth.B == 1) smooth_parameters(job, 1, false);
    if (o)
      for (int f = 0; f < job.nframes(); ++f) synthesize_a_matrix(job, f);
    if (end_iteration_loop(job, c) == 0) it = c.niter - 1;
    if (scale_cycle && it == c.niter - 1) state_scale_errors(job, np, off, ne, tot, sol);
    if (c.B == 1 && it == c.niter - 1) refer_B_factors_to_their_mean(job);
    print_refinement_results(job, ci, it, c, o, cycle_file, tot.chi2, tot.rfactor);
  }
  // The observations of a cycle that refines the geometry are those our
  // model predicts as partials with a fraction above the cycle's limit: they
  // follow the parameters it refines. Their number may dip on the way (a
  // mosaicity that starts far too wide), but a cycle whose last iteration
  // still predicts most of them away has lowered chi-squared by losing data,
  // not by fitting it, and keeps the values it started with.
  //
  // Each iteration's chi-squared is that of the values it starts from, so
  // the values the last step leaves are judged once more on the
  // observations they predict: a cycle whose steps overshoot (its
  // observations swinging from most of the data to almost none and back)
  // can end where it fits its data worse than where it began, and is
  // undone as well.
  std::string undone;
  if (!stopped && (o == 1 || c.mos == 1)) {
    if (last_obs < first_obs / 2) {
      undone = strprintf("its last iteration uses %d observations of the %d of its first", last_obs, first_obs);
    } else {
      std::fprintf(log, "\nChi-squared of the refined values...\n ");
      ne.reset(np.tot);
      const DesignTotals fin = design(job, c, o, np, off, ne);
      if (geometry_cycle_fits_worse(first_chi2, fin.chi2))
        undone = strprintf("its refined values fit their %d observations with a chi-squared of %.4g, "
                           "its start values their %d with %.4g",
                           fin.n_obs, fin.chi2, first_obs, first_chi2);
    }
  }
  if (!undone.empty()) {
    const std::string warning = strprintf(
        "Warning: refinement cycle %d undone: %s; its parameters keep the values they had\n", ci + 1,
        undone.c_str());
    std::fputs(warning.c_str(), log);
    std::fputs(warning.c_str(), stdout);
    at_start.restore(job);
    for (int f = 0; f < job.nframes(); ++f) job.ref_res.shift[f] = job.ref_res.error[f] = parameter{};
    print_refinement_results(job, ci, c.niter - 1, c, o, cycle_file, 0, 0);
  }
  std::fflush(cycle_file);
}

// Every write to the log so far has reached its file.
bool log_written(std::FILE* log, std::string& why) {
  if (log == stdout) return standard_output_ok(why);
  errno = 0;
  if (std::fflush(log) == 0 && std::ferror(log) == 0) return true;
  why = errno != 0 ? std::strerror(errno) : "a write to it has failed";
  return false;
}

// The refinement cycles (with `scales_only`, those that refine scale or B).
void run_cycles(ScaleJob& job, std::FILE* cycle_file, bool plots_written,
                bool scales_only = false) {
  AlreadyRefined done;
  for (int ci = 0; ci < job.sb.nsteps_ref; ++ci)
    if (!scales_only || job.refine[ci].scale == 1 || job.refine[ci].B == 1)
      refinement_cycle(job, ci, done, cycle_file, plots_written);
}

// The refinement cycles, their scale and B factors first tried with free
// sets of reflections left out: refined scales that describe the free
// reflections' mates no better than the start values would only add their
// noise to data already on one scale (a short run, weak data, few mates),
// and are then not refined. The cycles then run on all reflections.
//
// One split decides by chance where the data hardly determine the factors
// (a few dozen reflections measured twice): its free set holds a handful of
// mates, and a slightly different integration of the same images can tip it
// either way. The reflections are therefore dealt into FREE_SET_FOLDS
// disjoint free sets, each left out of a trial refinement of its own, and
// the factors are refined only when no free set is described worse by its
// trial's factors than by the start values, and the free sets' inner and
// outer halves, taken together, are each described better by more than the
// margin. Factors the data determine lower the deviations several times
// over; a trial that fits noise describes its free set worse, and the first
// such set ends the trials. The halves are judged over all the sets: a set
// of a run with few mates holds a dozen reflections in each half, whose
// figure one or two of them can turn (a weak finely sliced I 4 run with
// planted factors of up to 20 %: four sets 1.6 to 5 times better, the fifth
// 1.041 against 1.053 over all, its inner half 0.80 against 0.47).
void refine_with_free_set(ScaleJob& job, std::FILE* cycle_file) {
  std::FILE* log = job.log;
  bool scales = false;
  for (const sw& c : job.refine) scales = scales || c.scale == 1 || c.B == 1;
  if (!scales || job.sb.aver != 1) {
    run_cycles(job, cycle_file, false);
    return;
  }
  // Fewer reflections measured more than once than there are frames cannot
  // judge each frame's factors: what then moves them is the partial sets'
  // shares over neighbouring frames, whose fraction errors the trials (which
  // judge by the mates) would pass by chance. A weak, finely sliced P 1 run
  // of 100 frames with 91 such reflections refined factors up to 9 % off
  // where it had none (every free set "better"); a slightly different
  // integration of the same images had one set fail and kept them.
  {
    MateData all;
    PassSums sums;
    dfa(job, 2, sums, &all);
    if (all.reflections() > 0 && all.reflections() < job.nframes()) {
      std::fprintf(log,
                   "\n\nThe scale and B factors keep their start values: %d reflections measured more "
                   "than once cannot judge those of %d frames (the cycles refine the rest on all "
                   "reflections)\n\n",
                   all.reflections(), job.nframes());
      for (sw& c : job.refine) c.scale = c.B = 0;
      run_cycles(job, cycle_file, false);
      return;
    }
  }
  const RefinedState start(job);
  std::fprintf(log,
               "\n\nTRIAL REFINEMENTS of the scale and B factors: the reflections dealt into %d "
               "free sets, each left out of one trial\n",
               FREE_SET_FOLDS);
  bool use = true;
  double refined_sum = 0, kept_sum = 0, refined_in = 0, kept_in = 0, refined_out = 0, kept_out = 0;
  std::vector<FreeSetFigures> figures;
  int trials = 0;
  for (int set = 0; set < FREE_SET_FOLDS && use; ++set) {
    std::fprintf(log, "\n\nTRIAL REFINEMENT %d of %d: free set %d left out\n", set + 1,
                 FREE_SET_FOLDS, set + 1);
    job.free_set = set;
    {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(std::tmpfile(), &std::fclose);
      if (!scratch) stop_job(log, "ERROR: cannot open a scratch file for the trial refinement\n");
      run_cycles(job, scratch.get(), true, true);
    }
    const MateData refined = free_set_mates(job);
    for (int f = 0; f < job.nframes(); ++f) {
      job.ref_res.value[f].scale = start.value[f].scale;
      job.ref_res.value[f].B = start.value[f].B;
    }
    const MateData kept = free_set_mates(job);
    start.restore(job);
    // The inner and the outer half of the free reflections (split at the
    // median resolution) are judged apart: B factors that fit the noise can
    // improve the strong inner mates while they bend the fall-off of the
    // weak outer ones, which the mates of all resolutions together hide.
    const double d_cut = median_resolution(kept);
    const double r_all = mate_chi2(refined), k_all = mate_chi2(kept);
    const double r_in = mate_chi2(mates_by_resolution(refined, d_cut, false)),
                 k_in = mate_chi2(mates_by_resolution(kept, d_cut, false));
    const double r_out = mate_chi2(mates_by_resolution(refined, d_cut, true)),
                 k_out = mate_chi2(mates_by_resolution(kept, d_cut, true));
    // Data on one scale already, or too weak to tell, give figures within a
    // per cent or so of each other either way: the refined factors must do
    // better by more than that.
    figures.push_back({r_all, k_all, r_in, k_in, r_out, k_out});
    use = !free_set_described_worse(figures.back());
    refined_sum += r_all;
    kept_sum += k_all;
    refined_in += r_in;
    kept_in += k_in;
    refined_out += r_out;
    kept_out += k_out;
    ++trials;
    std::fprintf(log,
                 "\nFree set %d: mean squared normalised deviation of the mates %.4f with the "
                 "refined scale and B factors, %.4f with the start values; below %.2f A %.4f and "
                 "%.4f, above %.4f and %.4f%s\n",
                 set + 1, r_all, k_all, d_cut, r_out, k_out, r_in, k_in,
                 use ? "" : ": described worse than by the start values");
  }
  // the halves over all the sets tried
  const bool halves = free_sets_keep_refined(figures);
  if (use && !halves)
    std::fprintf(log,
                 "\nFree sets' inner halves %.4f with the refined factors against %.4f, outer halves "
                 "%.4f against %.4f: not better by the margin\n",
                 refined_in / trials, kept_in / trials, refined_out / trials, kept_out / trials);
  use = use && halves;
  job.free_set = -1;
  std::fprintf(
      log,
      "\nFree sets: mean squared normalised deviation of the mates %.4f with the refined scale "
      "and B factors, %.4f with the start values (%d of %d sets tried): %s\n\n",
      refined_sum / trials, kept_sum / trials, trials, FREE_SET_FOLDS,
      use ? "they are refined on all reflections"
          : "they keep their start values (the cycles refine the rest on all reflections)");
  if (!use)
    for (sw& c : job.refine) c.scale = c.B = 0;
  run_cycles(job, cycle_file, false);
}

// A stopped run: its outputs are dropped (the files of an earlier run stay),
// the message goes to standard error and into "POST_ERROR".
int failed(ScaleJob& job, int status, const std::string& message, const char* log_name) {
  job.outputs.discard();
  std::fflush(job.log);
  report_failure("kyp_merge", message.empty() ? "the run stopped" : message,
                 std::strcmp(log_name, "S") == 0 ? "" : std::string("see the log ") + log_name);
  return status;
}

int run(int argc, char** argv, ScaleJob& job) {
  if (argc != 3) {
    std::printf("Usage: executable_name input_file_name log_file_name\n");
    std::printf(" Trick: if log_file_name is 'S',  the output goes to stdout\n");
    return 1;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_file(nullptr, &std::fclose);
  if (std::strcmp(argv[2], "S") == 0) {
    job.log = stdout;
  } else {
    log_file.reset(std::fopen(argv[2], "w"));
    if (!log_file) {
      const std::string text = std::string("ERROR: cannot open ") + argv[2] + "\n";
      std::fputs(text.c_str(), stdout);
      report_failure("kyp_merge", text);
      return 1;
    }
    job.log = log_file.get();
  }
  std::FILE* log = job.log;
  job.env.npar_cell = NPAR_CELL_MERGE;
  job.env.log = log;
  try {
    print_version(log);
    read_scale_inp(argv[1], job);
    check_restraints(job.restr, job.sb.scale_restr, job.sb.postref_restr);
    const int F = job.nframes();
    job.table_rej.assign(F, rejection_type{});
    if (const int missing = complete_point_group(job.pg, log); missing > 0)
      stop_job(log, strprintf("ERROR: the %d point-group operators of the control file are no group: "
                              "%d products of two of them are not among them\n",
                              job.pg.n, missing));
    mark_groups(job);
    job.phi_1s.assign(F, 0);
    job.phi_2s.assign(F, 0);
    job.lambdas.assign(F, 0);
    job.deltas.assign(F, 0);
    job.aux.assign(F, auxiliary_matrices{});
    if (job.sb.combine == 0) {
      read_info(job);
    } else {
      sort_and_combine(job);
    }
    job.rots.clear();
    for (int f = 0; f < F; ++f)
      job.rots.push_back(frame_rotations(job.phi_1s[f], job.phi_2s[f], job.frames[f].rot_dir));
    job.ref_res.error.assign(F, parameter{});
    job.ref_res.shift.assign(F, parameter{});
    if (job.sb.scale || job.sb.post_ref) {
      print_time(log);
      const std::string cp = attach_path(job.sb.out_dir, job.cycle_name);
      std::FILE* cycle_file = open_output(job, cp, "the cycle file");
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> cycle(cycle_file, &std::fclose);
      if (job.sb.post_ref == 1)
        for (int f = 0; f < F; ++f) {
          analyze_a_matrix(job, f);
          synthesize_a_matrix(job, f);
        }
      print_initial_values(job);
      if (job.sb.nsteps_ref == 0) {
        std::fprintf(log, "\nNo refinement requested \n ");
      } else {
        seconds(log);
        refine_with_free_set(job, cycle.get());
        seconds(log);
      }
      cycle_file = cycle.release();
      close_output(job, cycle_file, cp);
    }
    print_time(log);
    if (job.sb.aver == 1) {
      PassSums sums;
      refit_error_model(job);
      std::fprintf(log, "\n Outputting reflections ...\n ");
      dfa(job, 0, sums);
      if (job.sb.stat == 1) {
        seconds(log, " \n");
        std::fprintf(log, "\n Calculating statistics ...\n ");
        print_time(log);
        dfa(job, 1, sums);
      }
      seconds(log, " \n");
    }
    // the log is checked before the outputs are put in place: a run whose
    // record cannot be written replaces nothing
    if (std::string why; !log_written(job.log, why))
      throw JobStop{1, "ERROR: cannot write the log " + std::string(argv[2]) + ": " + why + "\n"};
    std::string error;
    if (!job.outputs.commit(error)) stop_job(log, "ERROR: " + error + "\n");
    print_time(log);
  } catch (const JobStop& stop) {
    return failed(job, stop.status, stop.message, argv[2]);
  } catch (const std::bad_alloc&) {
    const std::string text = "Error allocating memory for the working arrays\n";
    std::fputs(text.c_str(), log);
    return failed(job, 1, text, argv[2]);
  } catch (const std::exception& e) {
    const std::string text = std::string("ERROR: ") + e.what() + "\n";
    std::fputs(text.c_str(), log);
    return failed(job, 1, text, argv[2]);
  }
  std::string why;
  if (!(log_file ? close_stream_checked(log_file.release(), why) : standard_output_ok(why))) {
    report_failure("kyp_merge", "cannot write the log " + std::string(argv[2]) + ": " + why);
    return 1;
  }
  return 0;
}

}  // namespace

int kyp_merge_main(int argc, char** argv) {
  // a termination signal removes the temporaries of the outputs (the files
  // of an earlier run stay as they were) and ends the program with its status
  install_signal_cleanup();
  ScaleJob job;
  return run(argc, argv, job);
}

}  // namespace kyp::scaling
