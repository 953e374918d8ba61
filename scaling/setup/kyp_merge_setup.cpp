// The driver of kyp_merge_setup: start file, runs, frames, reflections,
// exchange files and control text.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "output_file.hpp"
#include "exchange_files.hpp"
#include "mtz_input.hpp"
#include "partiality.hpp"
#include "run_outputs.hpp"
#include "setup.hpp"
#include "symmetry.hpp"

namespace kyp::scaling::setup {

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& n) {
  std::error_code ec;
  return fs::is_regular_file(n, ec);
}

// Copies a file that exists (a device or link named `to` is written
// through, as every output is); a copy that cannot be written stops the
// set-up.
void copy_if_exists(const std::string& from, const std::string& to) {
  if (!exists(from)) return;
  std::string text, why;
  if (!read_input_file(from, MAX_START_FILE_BYTES, text, why, "start file",
                       "MAX_START_FILE_BYTES") ||
      !write_output_file(to, text, why))
    throw SetupStop("***" + why + "\n");
}

// The point group of the control text, as kyp_merge builds it from there.
PointGroup control_point_group(const std::string& name, std::FILE* log) {
  const std::string block = point_group_symops(name);
  std::vector<std::string> lines;
  std::size_t p = block.find('\n') + 1;
  while (p < block.size()) {
    const std::size_t e = block.find('\n', p);
    lines.push_back(block.substr(p, e - p));
    p = e + 1;
  }
  return point_group_from_lines(lines, log);
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

struct RunState {
  RunState(const Params& params, std::string pre) : p(params), prefix(std::move(pre)) {}
  const Params& p;
  std::string prefix;
  bool use_existing = false;
  int spindle = 0;
  GroupNames names;
  PointGroup pg;
  std::vector<int> frames_per_run;
  int total = 0;
  std::vector<FrameData> frames;  // by frame number
  std::vector<char> have_frame;
  long invalid_isym = 0;
  long bad_values = 0;  // rows whose intensity or sigma is not a usable number
};

// Frames and reflections of one run.
void read_run(RunState& st, const Run& run, SortedRefWriter* writer, const PartialityEnv& env) {
  MtzRunFile file(run.mtz);
  std::vector<int> numbers;
  for (const BatchHeader& b : file.batches()) numbers.push_back(b.num);
  std::vector<Range> ranges = batch_ranges(numbers);
  choose_batches(ranges, run.first, run.last);
  const int n = range_frames(ranges);
  const int before = st.total;
  st.frames_per_run.push_back(n);
  st.total += n;
  if (st.use_existing || n == 0) return;
  if (st.total > MAX_FRAMES) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "\nToo many frames - max %d!\nIncrease MAX_FRAMES in kyp_merge_setup.",
                  MAX_FRAMES);
    throw SetupStop(buf);
  }
  st.frames.resize(st.total);
  st.have_frame.resize(st.total, 0);
  std::map<int, int> frame_of_batch;  // spans the whole run
  for (const BatchHeader& b : file.batches()) {
    int offset = before;
    for (const Range& r : ranges) {
      if (b.num >= r.first && b.num <= r.last) {
        // the frame's geometry comes from its header: it must be one
        if (const std::string why = batch_header_fault(b); !why.empty())
          throw SetupStop("***MTZ file " + run.mtz + ": the header of batch " +
                          std::to_string(b.num) + " " + why + "\n");
        const int f = offset + b.num - r.first;
        frame_of_batch[b.num] = f;
        st.frames[f] = frame_data(b, st.spindle);
        st.have_frame[f] = 1;
        break;
      }
      offset += r.last - r.first + 1;
    }
  }
  const int nops = file.symmetry_operators();
  sw ref_switch;
  ref_switch.calcp = 1;
  ref_switch.krat = 1;
  ref_switch.sigma_crit = 2.0f;
  ref_switch.part_toler = 0.1f;
  ref_switch.part_lim = 0.1f;
  ref_switch.res_limits[0] = 0.1f;
  ref_switch.res_limits[1] = 10000.0f;
  auxiliary_matrices aux{};
  p_derivatives der{};
  std::vector<FrameRotations> rots(st.total);
  for (int f = before; f < st.total; ++f)
    rots[f] = frame_rotations(st.frames[f].phi1, st.frames[f].phi2, -1);
  MtzRow row;
  while (file.next(row)) {
    if (!(std::fabs(row.batch) < 1e9f)) continue;  // no batch of the table
    const auto it = frame_of_batch.find(static_cast<int>(row.batch));
    if (it == frame_of_batch.end()) continue;
    const int f = it->second;
    if (!(std::fabs(row.h) <= MAX_ABS_INDEX && std::fabs(row.k) <= MAX_ABS_INDEX &&
          std::fabs(row.l) <= MAX_ABS_INDEX && row.isym >= 0 && row.isym < 65536)) {
      ++st.invalid_isym;  // not an index triple: counted with the invalid rows
      continue;
    }
    // An intensity or sigma that is not a finite number, or beyond any
    // count a detector gives, is no measurement: the row is skipped and
    // counted, never merged.
    if (!usable_value(row.ipr) || !usable_value(row.sigipr)) {
      ++st.bad_values;
      continue;
    }
    const int H = static_cast<int>(row.h), K = static_cast<int>(row.k), L = static_cast<int>(row.l);
    const int isym = static_cast<int>(row.isym) & 0xff;
    if (isym < 1 || isym > 2 * nops) {
      std::printf("Invalid sym code %d for %d %d %d\n", isym, H, K, L);
      ++st.invalid_isym;
      continue;
    }
    int h, k, l;
    file.observed(isym, H, K, L, h, k, l);
    const Reduced red = reduce_observation(st.pg, h, k, l);
    const FrameData& fd = st.frames[f];
    float part = 0, res = 0;
    // The partiality model works with delta / lambda, as kyp_merge does.
    const int cls = partiality_check(env, fd.amat, aux, fd.lambda,
                                     fd.delta * 0.00872664626f / fd.lambda, -1, fd.phi1, fd.phi2,
                                     h, k, l, part, res, der, ref_switch, 0,
                                     st.names.crystal_system_code, &rots[f]);
    reflection r;
    r.hr = red.hr;
    r.kr = red.kr;
    r.lr = red.lr;
    r.centr = red.sign;
    r.h = h;
    r.k = k;
    r.l = l;
    r.rint = row.ipr;
    r.sig = row.sigipr;
    r.flag1 = cls;
    r.flag2 = r.sig < 0 ? 3 : 2 * r.sig > r.rint ? 1 : cls == 0 ? 2 : 0;
    if (file.systematically_absent(h, k, l)) r.flag2 += 10;
    r.frame = f;
    r.fcalc = row.fraction;
    r.mpart = row.mpart;
    writer->add(r);
  }
}

// Writes `text` under the staged name of `path`.
void write_staged(StagedOutputs& out, const std::string& path, const std::string& text) {
  std::string why;
  if (!out.write(path, text, why)) throw SetupStop("***" + why + "\n");
}

std::string read_whole(const std::string& path) {
  std::string t, why;
  if (!read_input_file(path, MAX_START_FILE_BYTES, t, why, "start file", "MAX_START_FILE_BYTES"))
    throw SetupStop("***" + why + "\n");
  return t;
}

// Everything the set-up writes: the staged files, and the copies of the
// previous start file that are made when they are renamed into place.
struct SetupOutputs {
  StagedOutputs files;
  std::vector<std::pair<std::string, std::string>> copies;  // from, to
  void commit() {
    for (const auto& [from, to] : copies) copy_if_exists(from, to);
    std::string error;
    if (!files.commit(error)) throw SetupStop("***" + error + "\n");
  }
};

std::string run_setup(const char* param_path, SetupOutputs& out) {
  Params p;
  p.read(param_path);
  RunState st(p, make_prefix(p));
  st.use_existing = std::atoi(p.value("Use_Existing_File").c_str()) != 0;
  bool have_list = false;
  const std::vector<Run> runs = read_run_list(p, st.prefix, have_list);
  st.names = group_names(p);
  ControlInput ci;
  ci.params = &p;
  ci.prefix = st.prefix;
  ci.names = st.names;
  if (!have_list && st.use_existing) {
    const int s = std::atoi(p.required("Start_Image_Number").c_str());
    const int l = std::atoi(p.required("Last_Image_Number").c_str());
    ci.frames = l - s + 1;
    ci.frames_per_run = {ci.frames};
    if (ci.frames < 1) throw SetupStop("No frames to scale!\n");
    return control_file_text(ci);
  }
  std::unique_ptr<std::FILE, FileCloser> scratch(std::tmpfile());
  st.pg = control_point_group(st.names.point_group, scratch.get());

  // Start file: a copy of the previous one is kept, and the chosen block of
  // the last cycle file may become the new one.
  const std::string start = st.prefix + ".kyp_merge_inp";
  out.copies.emplace_back(start, st.prefix + ".kyp_merge_last_inp");
  if (!st.use_existing) out.copies.emplace_back(start, start + "_old");
  const std::string choice = p.value("Scale_Start");
  bool keep_start = false, copied = false;
  if (choice == "input_to_last_scaling/post-ref") {
    keep_start = exists(start);
  } else if (choice == "output_from_last_scaling/post-ref" || choice == "output_from_last_scaling") {
    copied = keep_start =
        copy_info_file(st.prefix, choice == "output_from_last_scaling" ? 0 : 1, out.files.stage(start)) == 0;
  }
  const std::string start_now = out.files.current(start);  // the start file this run reads

  // Rejection list, in the reduced indices of the control text's point group.
  if (p.value("Scale_Read_Rej") == "1" && !p.value("Rej_File_In").empty())
    convert_rejection_list(p.value("Rej_File_In"), st.pg);

  // ravelt's MTZ files turn with the spindle's positive sense (1): that is
  // the sense when the parameter file does not give one.
  st.spindle = p.present("Spindle_dir") ? std::atoi(p.value("Spindle_dir").c_str()) : 1;
  PartialityEnv env{NPAR_CELL_SETUP, scratch.get()};
  std::unique_ptr<SortedRefWriter> writer;
  if (!st.use_existing) writer = std::make_unique<SortedRefWriter>(out.files.stage("SORTED_REF"));
  for (const Run& run : runs) read_run(st, run, writer.get(), env);
  if (st.invalid_isym > 0)
    std::printf("%ld reflection rows with an invalid sym code or indices skipped\n", st.invalid_isym);
  if (st.bad_values > 0)
    std::printf(
        "%ld reflection rows with an intensity or sigma (IPR, SIGIPR) that is not a finite number "
        "or beyond %g skipped\n",
        st.bad_values, static_cast<double>(MAX_ABS_VALUE));
  if (st.total < 1) throw SetupStop("No frames to scale!\n");

  if (!st.use_existing) {
    for (int f = 0; f < st.total; ++f)
      if (!st.have_frame[f])
        throw SetupStop("***No batch header for frame " + std::to_string(f) + "\n");
    std::string info, fresh;
    char name[32];
    std::unique_ptr<std::FILE, FileCloser> mem(std::tmpfile());
    for (int f = 0; f < st.total; ++f) {
      const FrameData& fd = st.frames[f];
      std::snprintf(name, sizeof name, "dummy_file_%3.3d.mx", f);
      write_info_block(mem.get(), name, fd.lambda, fd.phi1, fd.phi2, fd.amat, false);
    }
    const long info_len = std::ftell(mem.get());
    for (int f = 0; f < st.total; ++f)
      write_start_block(mem.get(), f, 1.0f, 0.0f, st.frames[f].delta, st.frames[f].amat);
    const long all = std::ftell(mem.get());
    std::rewind(mem.get());
    std::string both(static_cast<std::size_t>(all), '\0');
    if (std::fread(both.data(), 1, both.size(), mem.get()) != both.size())
      throw SetupStop("***Cannot write INFO.lst\n");
    info = both.substr(0, static_cast<std::size_t>(info_len));
    fresh = both.substr(static_cast<std::size_t>(info_len));
    if (keep_start) {
      try {
        read_start_file(start_now, st.total);
      } catch (const ExchangeError& e) {
        std::printf("***Warning: %s; the start file is written fresh\n", e.what());
        keep_start = false;
      }
    }
    writer->finish();
    if (!keep_start) write_staged(out.files, start, fresh);
    write_staged(out.files, "INFO.lst", info);
  } else if (keep_start) {
    try {
      read_start_file(start_now, st.total);
    } catch (const ExchangeError& e) {
      // the copied block does not fit: the start file stays as it was
      std::printf("***Warning: %s; the start file is left as before\n", e.what());
      if (copied) write_staged(out.files, start, read_whole(start));
    }
  }
  ci.frames = st.total;
  ci.frames_per_run = st.frames_per_run;
  return control_file_text(ci);
}

// A failed set-up: the message on standard output (where the control
// scripts read it), on standard error and in "POST_ERROR".
int failed(const std::string& message) {
  std::fputs(message.c_str(), stdout);
  std::fflush(stdout);
  report_failure("kyp_merge_setup", message);
  return 1;
}

}  // namespace

int kyp_merge_setup_main(int argc, char** argv) {
  if (argc < 2) return failed("Insufficient arguments to kyp_merge_setup.");
  // Without an output file, or with "std", the control text goes to
  // standard output; a named file is replaced only by a complete text.
  const bool to_file = argc > 2 && std::strcmp(argv[2], "std") != 0;
  std::string text;
  SetupOutputs out;
  try {
    text = run_setup(argv[1], out);
    if (to_file) {
      write_staged(out.files, argv[2], text);
    } else {
      // the control text is written before the other files are put in
      // place: a text that cannot be written leaves them as they were
      std::fputs(text.c_str(), stdout);
      if (std::string why; !standard_output_ok(why))
        throw SetupStop("***Cannot write the control text to standard output: " + why + "\n");
    }
    out.commit();
  } catch (const SetupStop& e) {
    return failed(e.what());
  } catch (const ExchangeError& e) {
    return failed(std::string("***") + e.what() + "\n");
  }
  return 0;
}

}  // namespace kyp::scaling::setup
