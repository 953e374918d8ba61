// kyp_merge's reader of DENZO ".x" integration files (sort_integration_file)
// inside a small job read by read_scale_inp: two frames in one automatic
// reindexing group, frame 0 in the normal layout ("frame_000.x"), frame 1
// in the wide one ("frame_001.mx"). The first byte chooses the frame; the
// rest is its file. A bad file ends in JobStop.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "input_helpers.hpp"
#include "scaling/merge/job.hpp"
#include "scaling/common/symmetry.hpp"
#include "scaling/merge/sort_integration.hpp"

namespace {

using namespace kyp::scaling;

std::FILE* sink() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The job holds the run's staged outputs, which cannot be copied, so each
// input gets a job of its own, read from the control file written once.
ScaleJob make_job() {
  static const std::string dir = [] {
    const std::string dir = kyp_fuzz::scratch_dir() + "/denzo";
    std::error_code ec;
    std::filesystem::create_directories(dir + "/in", ec);
    std::string start;
    for (int i = 0; i < 2; ++i)
      start += std::to_string(i) + " 1.0 0.0 0.3\n 0.02 0 0 0 0.0166 0 0 0 0.0143\n";
    write(dir + "/job.inp", start);
    const std::string control =
        "KYP_Scale_Run_Sort_Combine = Y\nKYP_Scale_Run_Scaling = Y\nKYP_Scale_Run_Post_Refine = N\n"
        "KYP_Scale_Run_Averaging = Y\nKYP_Scale_Run_Collect_Statistics = Y\n"
        "KYP_Scale_Output_Directory = " + dir + "\nKYP_Scale_Read_Start_File = job.inp\n"
        "KYP_Scale_N_IIFrames = 2\nframe_000.x N\nframe_001.mx N\n"
        "KYP_Scale_Point_Group = 222 Orthorhombic\n"
        "KYP_Scale_Point_Grp_N_Symops = 2\n h, k, l\n -h, -k, l\n"
        "KYP_Scale_Write_Cycle_File = job.cycle\nKYP_Scale_Out_HKL_File = out.hkl\n"
        "KYP_Scale_Input_Directory = " + dir + "/in\n"
        "KYP_Scale_N_Reindex_Group = 1\n0 1 0\n h, k, l\nAllowence_For_Automatic_Reindexing = 0.05\n";
    write(dir + "/job.ctl", control);
    return dir;
  }();
  ScaleJob j;
  j.log = sink();
  read_scale_inp(dir + "/job.ctl", j);  // a stop here is a fault of this set-up
  // What kyp_merge sets up after reading the control file.
  const int F = j.nframes();
  complete_point_group(j.pg, nullptr);
  const auto& rg = j.frame_groups.reindex;
  j.aff.reindex.assign(F, -1);
  for (int g = 0; g < static_cast<int>(rg.limits_of_groups.size()); ++g)
    for (int f = rg.limits_of_groups[g].first; f <= rg.limits_of_groups[g].last; ++f)
      if (f >= 0 && f < F) j.aff.reindex[f] = g;
  j.phi_1s.assign(F, 0);
  j.phi_2s.assign(F, 0);
  j.lambdas.assign(F, 0);
  j.deltas.assign(F, 0);
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ScaleJob job = make_job();
  const int f = data[0] & 1;
  write(job.sb.inp_dir + job.frames[f].name,
        std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  ReindexState st;
  try {
    (void)sort_integration_file(job, f, st, sink());
  } catch (const JobStop&) {
  }
  return 0;
}
