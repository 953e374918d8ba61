// kyp_index: the suite's stand-alone autoindexing.
//
//   kyp_index [-debug LEVEL] < control_input
//
// -debug 2 (or more) lists the periodicity fit of every refined trial
// vector on standard output and leaves the histogram, spectrum and
// projections of the last one in "bin.out", "fft.out" and "proj.out".
//
// Reads the control input, gathers the spots of its peaks files, turns them
// into reciprocal-space points within the resolution limits, runs do_index,
// refines the chosen matrix by least squares against the points it indexes
// and writes it to the OMFILE (three lines of three reals, line i holding
// component i of a*, b*, c*), the file kyp_matreport reads. Any failure is
// left in "POST_ERROR" and ends the program with a non-zero status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cryst_matrix.hpp"
#include "diffraction_geometry.hpp"
#include "do_index.hpp"
#include "exit_cleanly.hpp"
#include "index_control.hpp"
#include "om_refine.hpp"
#include "spot_join.hpp"
#include "vector_search.hpp"
#include "lib/common/output_file.hpp"

namespace ic = kyp::index_control;

int main(int argc, char** argv) {
  kyp::check_output_at_exit("kyp_index");
  if (argc == 3 && std::strcmp(argv[1], "-debug") == 0) {
    char* end = nullptr;
    const long level = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || level < 0 || level > 9) {
      std::fprintf(stderr, "kyp_index: -debug takes a level from 0 to 9, not \"%s\"\n", argv[2]);
      return 1;
    }
    kyp::set_vector_search_debug(static_cast<int>(level));
  } else if (argc > 1) {
    ic::print_help();
    std::printf("       index -debug LEVEL < control_input \n");
    return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)
               ? 0
               : 1;
  }
  try {
    ic::index_control control;
    kyp::index_geometry geometry;
    ic::reset_geometry(&geometry);
    int target_count = 0;
    kyp::target_vector targets[ic::MAX_TARGETS];
    if (ic::read_control_do_read(stdin, &control, &geometry, &target_count, targets) != 1) {
      std::fflush(stdout);
      kyp::exit_cleanly(1, "Error: bad control input for kyp_index.",
                        "See the messages of kyp_index.");
    }
    std::vector<kyp::index_spot> spots;
    std::vector<float> counts;
    const int total = ic::read_multiple_rs(control, spots, &counts);
    // With JOIN_PEAKS the refinement fits each reflection once: its peaks on
    // consecutive images joined, at the middle of the range they span.
    // Those reaching the first or last image of a run of images are left
    // out (they may go on beyond it); where too few others remain the peaks
    // are fitted image by image.
    std::vector<kyp::index_spot> joined;
    std::size_t joined_at_ends = 0;
    bool join = control.join_peaks;
    if (join) {
      const std::vector<kyp::index_spot> all_joined = kyp::join_spots(spots, counts);
      joined = kyp::interior_joined(spots, all_joined);
      joined_at_ends = all_joined.size() - joined.size();
      if (joined.empty()) {
        std::printf("Joined peaks of consecutive images: %zu reflections, %zu of them reaching the first or last"
                    " image of their run: the peaks are fitted image by image\n",
                    all_joined.size(), joined_at_ends);
        join = false;
      }
    }
    std::vector<kyp::vector3> all(spots.size());
    kyp::spots_2_xyz(total, geometry, spots.data(), all.data(), 0);
    std::vector<kyp::vector3> points(spots.size());
    const int kept = kyp::xyz_resolution_cut(total, all.data(), spots.data(), control.d_max,
                                             control.d_min, points.data());
    if (kept < 10) {
      std::fflush(stdout);
      char detail[96];
      std::snprintf(detail, sizeof detail, "Only %d spots within the resolution limits.", kept);
      kyp::exit_cleanly(1, "Error: too few spots for kyp_index.", detail);
    }
    float om9[9] = {0};
    kyp::target_vector spare;
    const int found = kyp::do_index(kept, points.data(), spots.data(), control.max_cell, 0, 1, om9,
                                    &geometry, target_count, target_count > 0 ? targets : &spare);
    std::printf("\n");
    if (found < 1) {
      std::fflush(stdout);
      kyp::exit_cleanly(1, "Error: no orientation matrix from kyp_index.",
                        "Direct space vectors did not result in an orientation matrix.");
    }
    kyp::matrix3 om = kyp::matrix3_from_floats(om9);
    // The points carry the rotation angle of their image's middle, so a fit
    // in reciprocal space is only a start; the fit on the detector uses the
    // measured positions (of the joined reflections with JOIN_PEAKS).
    kyp::OmRefinement fit = kyp::refine_om_from_points(&om, points.data(), kept, 0.2f, 3);
    if (fit.ok) {
      const kyp::matrix3 start = om;
      if (join) {
        const int njoined = static_cast<int>(joined.size());
        std::vector<kyp::vector3> joined_all(joined.size());
        kyp::spots_2_xyz(njoined, geometry, joined.data(), joined_all.data(), 0);
        std::vector<kyp::vector3> joined_points(joined.size());
        if (joined_at_ends > 0)
          std::printf("Joined peaks of consecutive images: %zu reflections reaching the first or last image"
                      " of their run left out\n", joined_at_ends);
        std::printf("Joined peaks of consecutive images: %d reflections, ", njoined);
        const int joined_kept =
            kyp::xyz_resolution_cut(njoined, joined_all.data(), joined.data(), control.d_max,
                                    control.d_min, joined_points.data());
        fit = kyp::refine_om_on_detector(&om, joined_points.data(), joined.data(), joined_kept,
                                         geometry, 0.2f, 8);
      } else {
        fit = kyp::refine_om_on_detector(&om, points.data(), spots.data(), kept, geometry, 0.2f,
                                         8);
      }
      if (fit.ok)
        std::printf("Refined against %d indexed spots, RMS %.3f (half pixels and angle widths)\n",
                    fit.indexed, fit.rms);
      else
        om = start;
    } else {
      om = kyp::matrix3_from_floats(om9);
    }
    kyp::print_cell_from_om(om);
    if (kyp::write_om(control.omfile.c_str(), om) != 1) {
      std::fflush(stdout);
      kyp::exit_cleanly(1, "Error: kyp_index cannot write the orientation matrix.",
                        control.omfile.c_str());
    }
    std::printf("Orientation matrix written to %s\n", control.omfile.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kyp_index: %s\n", e.what());
    kyp::exit_cleanly(1, "Error: bad input for kyp_index.", e.what());
  }
}
