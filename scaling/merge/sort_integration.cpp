/*
 * Turns the frames' integration files into one sorted reflection file, by way of sorted lists in
 * memory and scratch files on disk. sort_integration_file settles a frame's angles and orientation
 * matrix before it reads reflections, because the partiality check and the reindexing of the
 * indices depend on them. ReindexState carries the reference matrix, offset rotation and running
 * angle from frame to frame, so frames must be passed in ascending order with the same state
 * object. Bad input ends the job through stop, which does not return.
 */
#include "sort_integration.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "basic_math.hpp"
#include "mat_inversion.hpp"
#include "refine.hpp"
#include "output_file.hpp"

namespace kyp::scaling {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void stop(ScaleJob& job, const std::string& text) {
  stop_job(job.log, text);
}

// Fixed-width field [pos, pos + width) of a line as a number; false when
// it is blank or not a number.
bool field(const std::string& line, std::size_t pos, std::size_t width, double& v) {
  if (line.size() < pos + width) return false;
  // The columns are cut out before parsing because neighbouring fields may touch: with width 4,
  // "-100-103" gives -100 and -103, where strtod on the whole text would depend on the sign to
  // stop.
  const std::string s = line.substr(pos, width);
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(v)) return false;  // "nan" and "inf" are no numbers here
  while (*end == ' ') ++end;
  // Blanks may follow the number, but other text makes the field invalid: "12  " passes, "1 2"
  // does not.
  return *end == '\0';
}

// Lines shorter than four columns are padded first, since field refuses a line that ends inside
// its field. Both " 999" and "999" match.
bool is_999(const std::string& line) {
  double v;
  return field(line.size() >= 4 ? line : line + std::string(4 - line.size(), ' '), 0, 4, v) &&
         v == 999;
}

void print_3x3mat(std::FILE* log, const float* m) {
  std::fprintf(log, "\n");
  for (int r = 0; r < 3; ++r)
    std::fprintf(log, "%10.8f %10.8f %10.8f \n", m[3 * r], m[3 * r + 1], m[3 * r + 2]);
  std::fprintf(log, "\n");
}

}  // namespace

// Stops at the first element that is too far off, leaving T partly rounded, so T must not be used
// after -1. With allowance 0.1, the elements 0.98 and -0.03 become 1 and 0 and add 0.05 to the
// sum.
float get_transformation_matrix(const float* R, const float* A, float* T, float allowance) {
  mat33xmat33(R, A, T);
  float sum = 0;
  for (int i = 0; i < 9; ++i) {
    const float n = nearint(T[i]);
    const float d = std::fabs(T[i] - n);
    if (d >= allowance) return -1;
    T[i] = n + 0.0f;  // no negative zero
    sum += d;
  }
  return sum;
}

// The products read the copy in v, so the indices can be overwritten at the end. The cast cuts
// toward zero, which is exact for integer matrices: rows (0 1 0), (1 0 0), (0 0 -1) turn (1, 2, 3)
// into (2, 1, -3).
void reindex_hkl(const float* T, int& h, int& k, int& l) {
  const float v[3] = {float(h), float(k), float(l)};
  int out[3];
  for (int r = 0; r < 3; ++r) out[r] = static_cast<int>(T[3 * r] * v[0] + T[3 * r + 1] * v[1] + T[3 * r + 2] * v[2]);
  h = out[0];
  k = out[1];
  l = out[2];
}

int symabs(int h, int k, int l, const symop& s) {
  auto off_integer = [](double x) { return std::fabs(x - std::nearbyint(x)) > 0.05; };
  // General translations are tested on every reflection. With t = (1/2, 1/2, 1/2), (1, 0, 0) gives
  // 0.5 and is forbidden, while (1, 1, 0) gives 1 and goes on. The tolerance of 0.05 absorbs the
  // rounding of fractions such as 1/3.
  for (const vector_3& t : s.general_transl)
    if (off_integer(double(h) * t.vec[0] + double(k) * t.vec[1] + double(l) * t.vec[2])) return 1;
  for (int j = 0; j < s.number_sym_op; ++j) {
    if (!s.flag_transl[j]) continue;
    const float* M = flat(s.matrix[j]);
    const float c0 = h * M[0] + k * M[3] + l * M[6], c1 = h * M[1] + k * M[4] + l * M[7],
                c2 = h * M[2] + k * M[5] + l * M[8];
    // An operator's own translation counts only for reflections its matrix maps onto themselves.
    // For diag(-1, 1, -1) with translation (0, 1/2, 0), (0, 3, 0) stays in place and gives 1.5, so
    // it is forbidden; (1, 3, 0) moves and is skipped.
    if (c0 != h || c1 != k || c2 != l) continue;
    const float* u = s.transl[j].vec;
    if (off_integer(double(h) * u[0] + double(k) * u[1] + double(l) * u[2])) return 1;
  }
  return 0;
}

// With F = 23, batches starting at 0 and 10 take ten frames and the one starting at 20 takes the
// remaining 3.
int num_files_in_batch(int b, int F) { return F - b <= MAX_FRAMES_IN_BATCH ? F - b : MAX_FRAMES_IN_BATCH; }

std::vector<reflection> sort_integration_file(ScaleJob& job, int f, ReindexState& st,
                                              std::FILE* info) {
  frame& fr = job.frames[f];
  const std::string path = job.sb.inp_dir + fr.name;
  File in(std::fopen(path.c_str(), "r"));
  if (!in) stop(job, "ERROR: cannot open " + path + "\n");
  // header: kind "i" when the second line has decimal points at the matrix columns
  std::vector<std::string> head;
  std::string line;
  for (int i = 0; i < 2; ++i) {
    if (!kyp_getline(in.get(), line, 150)) stop(job, "ERROR: integration file " + path + " ends inside its header\n");
    head.push_back(line);
  }
  bool kind_i = true;
  for (std::size_t c : {6u, 21u, 36u, 48u, 58u, 68u}) kind_i = kind_i && c < head[1].size() && head[1][c] == '.';
  const int header_lines = kind_i ? 5 : 6;
  for (int i = 2; i < header_lines; ++i) {
    if (!kyp_getline(in.get(), line, 150)) stop(job, "ERROR: integration file " + path + " ends inside its header\n");
    head.push_back(line);
  }
  double p1, p2, lam;
  const std::string& angles = head[header_lines - 1];
  if (!field(angles, 0, 12, p1) || !field(angles, 12, 12, p2) || !field(angles, 36, 12, lam))
    stop(job, "ERROR: the rotation range line of the header of " + path + " is malformed\n");
  if (std::fabs(p1) > MAX_ABS_VALUE || std::fabs(p2) > MAX_ABS_VALUE || !(lam > 0) || lam > MAX_ABS_VALUE)
    stop(job, "ERROR: the rotation range line of the header of " + path +
                  " gives an angle beyond 1e20 or a wavelength not above 0\n");
  float phi_1 = float(p1), phi_2 = float(p2), lambda = float(lam);
  float* A = flat(fr.a_mat);
  const int g = job.aff.reindex.empty() ? -1 : job.aff.reindex[f];
  groups_with_mat33& rg = job.frame_groups.reindex;
  if (g >= 0) {
    // Mode 0 derives T from the orientation matrices, mode 1 takes the stored T, and both change A
    // below. Other modes leave A alone and apply T to the indices only.
    const int mode = rg.key[g];
    float* T = flat(rg.tran_oper[g]);
    if (mode == 0) {
      if (f == rg.limits_of_groups[g].first) {
        std::fprintf(job.log, "\n\n REFERENCE ORIENTATION MATRIX FOR GROUP %d:\n\n", g);
        print_3x3mat(job.log, A);
        cop_mat33(A, st.ref_inverse);
        invert_matrix33(st.ref_inverse);
      }
      float sum;
      // A frame that starts where the previous one ended belongs to the same batch and reuses the
      // offset chosen at the batch's start. The offset begins as the identity, so it leaves the
      // first frame unrotated.
      if (f == 0 || st.prev_end == phi_1) {
        if (phi_1 == st.running_angle) {
          sum = get_transformation_matrix(st.ref_inverse, A, T, job.allowance);
        } else {
          float Ap[9];
          mat33xmat33(st.offset, A, Ap);
          cop_mat33(Ap, A);
          sum = get_transformation_matrix(st.ref_inverse, A, T, job.allowance);
        }
      } else {
        std::fprintf(job.log, "WARNING:\nAssumed offset phi angle of %7.2f degrees for frames number %d and up\n",
                     st.running_angle, f);
        const float w = st.running_angle * DEG2RAD;
        float rots[3][9], Ts[3][9], d[3];
        get_rot_mat_3(w, 1, rots[2]);
        get_rot_mat_2(w, 1, rots[1]);
        get_rot_mat_1(w, 1, rots[0]);
        // A new batch counts its angles afresh, so the rotation reached so far is tried about each
        // of the three axes, to see which brings A closest to the reference setting.
        for (int ax = 2; ax >= 0; --ax) {
          float Ap[9];
          mat33xmat33(rots[ax], A, Ap);
          d[ax] = get_transformation_matrix(st.ref_inverse, Ap, Ts[ax], job.allowance);
        }
        // A distance of -1 marks an axis that does not fit. With d = {-1, 0.02, 0.05} the choice
        // moves from 2 to 1. If all three fail it stays 2, and the negative sum below stops the
        // job.
        int choice = 2;
        if ((d[2] >= 0 && d[1] >= 0 && d[1] < d[2]) || ((d[2] < 0 || d[1] < 0) && d[1] >= 0)) choice = 1;
        if (d[0] > 0 && (choice == 1 ? d[0] < d[1] : (d[2] < 0 || d[0] < d[2]))) choice = 0;
        cop_mat33(rots[choice], st.offset);
        float Ap[9];
        mat33xmat33(st.offset, A, Ap);
        cop_mat33(Ap, A);
        sum = get_transformation_matrix(st.ref_inverse, A, T, job.allowance);
      }
      if (sum < 0)
        stop(job, strprintf("ERROR: Failed to satisfactory reindex frame %d.\n"
                            "There are several choices now:\n"
                            "[1]Reindex current frame, see also [2].\n"
                            "[2]If frames were processed in batches, make sure the starting phi angle\n"
                            "   of the new batch is the ending phi angle of the previous batch.\n"
                            "[3]If the above suggestions fail you can increase the allowence for automatic\n"
                            "   indexing in the input file.\n"
                            "   The current value for the allowence is: %f\n",
                            f, job.allowance));
      if (!UnityMatrix(T)) {
        std::fprintf(job.log, "\nAutomatic reindexing matrix for frame %d:\n\n", f);
        print_3x3mat(job.log, T);
      }
      // prev_end takes the end angle as read, before phi_2 is moved, because the next frame's
      // phi_1 is compared with it. After 90 degrees, a batch's first frame from 0 to 1 becomes 90
      // to 91 while prev_end is 1.
      st.prev_end = phi_2;
      const float w = phi_2 - phi_1;
      phi_1 = st.running_angle;
      phi_2 = st.running_angle + w;
      st.running_angle += w;
    }
    // The indices are multiplied by T further down, so A has to take up the inverse: (A T^-1)(T h)
    // = A h, and the predicted positions stay where they were.
    if (mode == 0 || mode == 1) {
      // A becomes A times the inverse of T
      float Tinv[9], Ap[9];
      if (invert(T, Tinv) != 0) stop(job, "ERROR: singular reindexing matrix for frame " + std::to_string(f) + "\n");
      mat33xmat33(A, Tinv, Ap);
      cop_mat33(Ap, A);
    }
  }
  if (phi_2 < phi_1) {
    std::fprintf(job.log, "ERROR: Oscillation angle PHI_2 = %f is smaller than PHI_1 = %f in file:\n", phi_2, phi_1);
    stop(job, path + "\n");
  }
  if (phi_1 == 0 && f != 0 && g < 0) {
    std::fprintf(job.log, "WARNING: Oscillation angle PHI_1 = 0. for file:\n%s\n", path.c_str());
    std::fprintf(job.log, "This indicates that the data has been processed in batches with\n");
    std::fprintf(job.log, "different orientation matrices.\n");
    std::fprintf(job.log, "Suggestion: run scaling program with automatic re-indexing enabled.\n");
  }
  job.phi_1s[f] = fr.phi_1 = phi_1;
  job.phi_2s[f] = fr.phi_2 = phi_2;
  job.lambdas[f] = fr.lambda = lambda;
  job.deltas[f] = fr.delta = float((job.ref_res.value[f].mos / lambda) / 180 * 3.141592654);
  // The last character but one of the file name selects the column layout, so renaming a file can
  // change where its sigma is read.
  const bool wide = fr.name.size() >= 2 && fr.name[fr.name.size() - 2] == 'm';
  if (wide && !kind_i) stop(job, "ERROR: for file " + fr.name + " the header format is not DENZO IP\n");
  write_info_block(info, fr.name, lambda, phi_1, phi_2, fr.a_mat, true);
  std::vector<reflection> list;
  const sw plain{};
  const auxiliary_matrices aux{};
  long line_no = header_lines;
  bool ended = false;
  while (kyp_getline(in.get(), line, 150)) {
    ++line_no;
    if (is_999(line)) {
      ended = true;
      break;
    }
    double h, k, l, I, s;
    const std::size_t sig_pos = wide ? 38 : 37, sig_w = wide ? 8 : 6;
    if (!field(line, 0, 4, h) || !field(line, 4, 4, k) || !field(line, 8, 4, l) ||
        !field(line, 14, 8, I) || !field(line, sig_pos, sig_w, s))
      stop(job, "ERROR: malformed reflection line " + std::to_string(line_no) + " in " + path + "\n");
    // The limits are tested on the doubles, because converting a value outside the range of int is
    // undefined.
    if (std::fabs(h) > MAX_ABS_INDEX || std::fabs(k) > MAX_ABS_INDEX || std::fabs(l) > MAX_ABS_INDEX ||
        std::fabs(I) > MAX_ABS_VALUE || std::fabs(s) > MAX_ABS_VALUE)
      stop(job, "ERROR: reflection line " + std::to_string(line_no) + " in " + path +
                    " holds an index beyond " + std::to_string(MAX_ABS_INDEX) +
                    " or an intensity or sigma beyond 1e20\n");
    reflection r;
    r.h = int(h);
    r.k = int(k);
    r.l = int(l);
    r.rint = float(I);
    r.sig = float(s);
    if (g >= 0) reindex_hkl(flat(rg.tran_oper[g]), r.h, r.k, r.l);
    const Reduced red = reduce_observation(job.pg, r.h, r.k, r.l);
    r.hr = red.hr;
    r.kr = red.kr;
    r.lr = red.lr;
    r.centr = red.sign;
    float p, res;
    p_derivatives der;
    r.flag1 = partiality_check(job.env, fr.a_mat, aux, lambda, job.deltas[f], fr.rot_dir, phi_1,
                               phi_2, r.h, r.k, r.l, p, res, der, plain, 0, job.sb.crystal_system);
    if (r.flag1 == 0) ++st.not_predicted;
    // flags is given positive sigmas only; the other reflections are marked 3 directly.
    if (r.sig > 0) flags(r.flag1, r.flag2, r.rint, r.sig, job.sb.sigma_crit);
    else r.flag2 = 3;
    r.frame = f;
    list.push_back(r);
  }
  if (!ended) stop(job, "ERROR: line with 999 is not encountered in " + fr.name + "\n");
  sort_reflections(list);
  st.sorted += static_cast<long>(list.size());
  std::fflush(job.log);
  return list;
}

void create_combine_files(ScaleJob& job, const std::vector<std::vector<reflection>>& lists, int n) {
  const std::string path = attach_path(job.sb.out_dir, "TEMP_" + std::to_string(n));
  remove_on_signal(path);  // a scratch file until the merge removes it
  File out(std::fopen(path.c_str(), "w"));
  if (!out) stop(job, "ERROR: cannot open file " + path + " for combining sorted frames\n");
  std::fprintf(job.log, "\n# of frames to be merged: %d\n", static_cast<int>(lists.size()));
  std::fprintf(job.log, "\n Merging...\n");
  std::fflush(job.log);
  std::vector<reflection> all;
  for (const auto& l : lists) all.insert(all.end(), l.begin(), l.end());
  sort_reflections(all);  // stable: equal keys keep the frame order
  for (reflection& r : all) {
    // Adding 10 keeps the earlier class recoverable: a flag2 of 3 becomes 13.
    if (symabs(r.h, r.k, r.l, job.spgr)) r.flag2 += 10;
    write_sorted_ref_line(out.get(), r);
  }
  // release gives up ownership, so FileCloser does not close the stream a second time. The checked
  // close reports buffered data that could not be written.
  if (std::string why; !close_stream_checked(out.release(), why))
    stop(job, "ERROR: cannot write " + path + ": " + why + "\n");
}

void merge_combine_files(ScaleJob& job, int count) {
  const std::string target = job.outputs.stage(attach_path(job.sb.out_dir, "SORTED_REF"));
  // A single batch is already in its final order, so its file is moved instead of merged. Its
  // signal entry is dropped after the move, so that until then an interruption still removes the
  // scratch file.
  if (count == 1) {
    const std::string temp = attach_path(job.sb.out_dir, "TEMP_0");
    if (std::string why; !move_output_file(temp, target, why))
      stop(job, "ERROR: can not rename TEMP_0 to " + target + ": " + why + "\n");
    keep_on_signal(temp);
    return;
  }
  std::fprintf(job.log, "Number of combine files to be merged: %d\n", count);
  std::fprintf(job.log, "\n Merging...\n");
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) inputs.push_back(attach_path(job.sb.out_dir, "TEMP_" + std::to_string(i)));
  try {
    merge_sorted_files(inputs, target, true);
    for (const std::string& i : inputs) keep_on_signal(i);
  } catch (const ExchangeError& e) {
    stop(job, std::string("ERROR: ") + e.what() + "\n");
  }
}

}  // namespace kyp::scaling
