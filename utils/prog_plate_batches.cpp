// plate_batches parameter-file
//
// Writes the integration program's keyword file for a run processed image
// by image, "Image_Dir/Image_Prefix_[Run_Number_]start_last.proc", with the
// per-image beam positions of the ".beam" list of the same name when there
// is one, and prints "@path" (the include form of a keyword file).
#include <cstdio>
#include <string>

#include "output_file.hpp"
#include "run_files.hpp"
#include "util_common.hpp"

namespace {

using namespace kyp::utils;

float required_real(const ParamFile& params, const char* tag) {
  params.required(tag);
  return params.real(tag, 0.0f);
}

int plate_batches_main(int argc, char** argv) {
  if (argc != 2) throw UtilError("usage: plate_batches parameter-file");
  kyp::set_parameter_message(1);
  const ParamFile params(argv[1]);
  // step 1
  PlateRun run;
  run.run = params.text("Run_Number", "");
  run.prefix = params.required("Image_Prefix");
  const std::string dir = params.required("Image_Dir");
  const std::string start_text = params.required("Start_Image_Number");
  run.first = params.required_integer("Start_Image_Number");
  const std::string last_text = params.required("Last_Image_Number");
  run.last = params.required_integer("Last_Image_Number");
  run.start_angle = required_real(params, "Start_Angle");
  run.delta_phi = required_real(params, "Delta_Phi");
  run.batch_add = params.integer("Batch_No_Add", 0);
  run.suffix = params.required("File_Suffix");
  check_image_range(run.first, run.last, "images");
  // step 2
  const std::string base = dir + "/" + run.prefix + "_" + (run.run.empty() ? "" : run.run + "_") +
                           start_text + "_" + last_text;
  const std::string beam_path = base + ".beam";
  const std::string proc_path = base + ".proc";
  std::vector<BeamListEntry> beams;
  const auto beam_text = read_text_file(beam_path);
  if (beam_text) beams = parse_beam_list(*beam_text, beam_path);
  // steps 3 and 4
  const std::string text = plate_batches_text(run, beam_text ? &beams : nullptr);
  if (!kyp::write_file_replacing(proc_path, text))
    throw UtilError("cannot write keyword file " + proc_path);
  // step 5
  std::printf("@%s\n", proc_path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_utility("plate_batches", argc, argv, plate_batches_main);
}
