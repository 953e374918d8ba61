// kyp_merge's own sorting of DENZO integration files: headers of both
// kinds, normal and wide lines, automatic reindexing of a frame in a
// permuted setting, batches of ten, systematic absences.
#include <gtest/gtest.h>

#include <cstring>

#include "kyp_merge.hpp"
#include "run_kyp_merge.hpp"
#include "scaling_fixture.hpp"
#include "sort_integration.hpp"
#include "test_support.hpp"

namespace {

using namespace scaling_fixture;
namespace fs = std::filesystem;

// Writes one frame's integration file: ".mx" names get the wide layout and
// the "i" header, others the normal layout and the "y" header.
void write_denzo(const fs::path& p, const matrix_3x3& a, float phi_1, float phi_2, float lambda,
                 const std::vector<reflection>& obs, bool with_999 = true) {
  std::FILE* f = std::fopen(p.c_str(), "w");
  const float* m = flat(a);
  // The test is for ".mx" anywhere in the file name, and it picks header and line layout together,
  // so a frame cannot mix the two kinds.
  const bool wide = p.filename().string().find(".mx") != std::string::npos;
  if (wide) {
    std::fprintf(f, "a title line\n");
    for (int r = 0; r < 3; ++r)
      std::fprintf(f, "%15.8f%15.8f%15.8f%10.6f%10.6f%10.6f\n", m[3 * r], m[3 * r + 1], m[3 * r + 2], 0.0, 0.0, 0.0);
    std::fprintf(f, "%12.3f%12.3f%12.3f%12.5f%10.3f%10.3f%10.3f\n", phi_1, phi_2, 0.0, lambda, 0.0, 0.0, 0.0);
  } else {
    std::fprintf(f, "first title\nsecond title\n");
    for (int r = 0; r < 3; ++r) std::fprintf(f, "%15.7f%15.7f%15.7f\n", m[3 * r], m[3 * r + 1], m[3 * r + 2]);
    std::fprintf(f, "%12.3f%12.3f%12.3f%12.5f\n", phi_1, phi_2, 0.0, lambda);
  }
  for (const reflection& o : obs) {
    if (wide)
      std::fprintf(f, "%4d%4d%4d%2d%8.1f%8.1f%8.1f%8.1f\n", o.h, o.k, o.l, 0, o.rint, 0.0, 0.0, o.sig);
    else
      std::fprintf(f, "%4d%4d%4d%2d%8.1f%8.1f%7.1f%6.1f\n", o.h, o.k, o.l, 0, o.rint, 0.0, 0.0, o.sig);
  }
  if (with_999) std::fprintf(f, " 999\n");
  std::fclose(f);
}

// Goes through the same "%.1f" text as write_denzo, so 12.34 becomes the float nearest 12.3, just
// as a reader of the file gets it. Rounding by arithmetic could differ in the last bit and upset
// the byte comparison of the sorted files.
float round1(float x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return std::strtof(buf, nullptr);
}

struct SortJob {
  Truth t;
  Generated g;
  StartValues sv;
  std::string control;
};

// 25 frames; frame 7 is written in a setting with h and k exchanged and l
// reversed, its start-file matrix likewise.
SortJob make_job(const fs::path& dir, int permuted_frame) {
  // Passing -1 as permuted_frame matches no frame, so all 25 keep the reference setting.
  SortJob j;
  j.t.frames = 25;
  j.g = generate(j.t);
  j.sv = start_values(j.t, true);
  // T sends (1, 2, 3) to (2, 1, -3). Applied twice it gives the identity, hence the same nine
  // numbers for its inverse.
  const float T[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1}, Tinv[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  for (int f = 0; f < j.t.frames; ++f) {
    std::vector<reflection> mine;
    for (const reflection& o : j.g.obs)
      if (o.frame == f) mine.push_back(o);
    matrix_3x3 a = j.sv.a[f];
    if (f == permuted_frame) {
      matrix_3x3 ap{};
      // The indices take T and the matrix takes its inverse, so matrix times index is unchanged:
      // the frame describes the same reflections under other names.
      kyp::mat33xmat33(flat(a), Tinv, flat(ap));
      a = ap;
      j.sv.a[f] = ap;
      for (reflection& o : mine) {
        // The old indices are copied first because o.h and o.k are overwritten before the later
        // rows of T have used them.
        const int h = o.h, k = o.k, l = o.l;
        o.h = int(T[0] * h + T[1] * k + T[2] * l);
        o.k = int(T[3] * h + T[4] * k + T[5] * l);
        o.l = int(T[6] * h + T[7] * k + T[8] * l);
      }
    }
    char name[32];
    // Frames 0, 3, ... 24 get the wide layout, nine in all, and the other sixteen the normal one,
    // so both kinds occur within a batch. Frames 4 and 7, which the tests single out, are normal.
    std::snprintf(name, sizeof name, f % 3 == 0 ? "frame_%3.3d.mx" : "frame_%3.3d.x", f);
    write_denzo(dir / "in" / name, a, f * j.t.width, (f + 1) * j.t.width, j.t.lambda, mine);
  }
  // Must follow the loop, which may have replaced a matrix in j.sv; written earlier, the start
  // file would disagree with the permuted frame's own header.
  write_inputs(dir, j.t, j.sv);
  std::string c = control_text(dir, j.t, {}, {}, "", false);
  // 30 is the exact length of the text searched for, so the line is swapped in place. If
  // control_text stopped writing it, find would give npos and replace would throw.
  c.replace(c.find("KYP_Scale_Run_Sort_Combine = N"), 30, "KYP_Scale_Run_Sort_Combine = Y");
  c += "KYP_Scale_Input_Directory = " + (dir / "in").string() + "\n";
  // One group covers frames 0 to 24 and leaves h, k, l as they are, so nothing in the control text
  // gives away the exchanged setting of a frame.
  c += "KYP_Scale_N_Reindex_Group = 1\n0 24 0\n h, k, l\nAllowence_For_Automatic_Reindexing = 0.05\n";
  for (int f = 0; f < j.t.frames; ++f) {
    char from[32], to[32];
    std::snprintf(from, sizeof from, "dummy_file_%3.3d.mx", f);
    std::snprintf(to, sizeof to, f % 3 == 0 ? "frame_%3.3d.mx" : "frame_%3.3d.x", f);
    c.replace(c.find(from), std::strlen(from), to);
  }
  j.control = c;
  return j;
}

TEST(SortIntegration, SortedFileEqualsTheGeneratorsAfterReindexing) {
  suite_test::TempDir dir("sort");
  fs::create_directories(dir / "in");
  SortJob j = make_job(dir.path(), 7);
  ASSERT_EQ(run_kyp_merge(dir.path(), j.control), 0) << suite_test::read_file(dir / "job.log");
  // expected: the generator's observations as the files carry them
  std::vector<reflection> want = j.g.obs;
  // j.g.obs still has the reference indices, since make_job permuted copies. The flags are taken
  // after the rounding so that they belong to the values in the files.
  for (reflection& o : want) {
    o.rint = round1(o.rint);
    o.sig = round1(o.sig);
    kyp::scaling::flags(o.flag1, o.flag2, o.rint, o.sig, 2.0f);
  }
  sort_reflections(want);
  write_sorted(dir / "want", want);
  EXPECT_EQ(suite_test::read_file(dir / "SORTED_REF"), suite_test::read_file(dir / "want"));
  const std::string log = suite_test::read_file(dir / "job.log");
  int batches = 0;
  // Stepping p past the newline just found keeps the search from matching the same heading again.
  // 25 frames make batches of 10, 10 and 5.
  for (std::size_t p = 0; (p = log.find("\nMerging ", p)) != std::string::npos; ++p) ++batches;
  EXPECT_EQ(batches, 3);
  EXPECT_NE(log.find("Number of combine files to be merged: 3"), std::string::npos);
  EXPECT_NE(log.find("Automatic reindexing matrix for frame 7:"), std::string::npos);
  EXPECT_EQ(log.find("Automatic reindexing matrix for frame 6:"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "TEMP_0"));
  // INFO.lst carries frame 7's matrix back in the reference setting
  std::FILE* info = std::fopen((dir / "INFO.lst").c_str(), "r");
  float p1, p2, lam;
  // The reader is called for frames 0 to 7 in turn and overwrites its results, so p1 and p2 end
  // with the angles of frame 7, from 7 to 8 degrees.
  for (int f = 0; f < 8; ++f) kyp::scaling::read_info_file(info, "INFO.lst", f, p1, p2, lam);
  std::fclose(info);
  EXPECT_FLOAT_EQ(p1, 7.0f);
  EXPECT_FLOAT_EQ(p2, 8.0f);
}

TEST(SortIntegration, BadFilesStopNamingFileAndLine) {
  suite_test::TempDir dir("sortbad");
  fs::create_directories(dir / "in");
  SortJob j = make_job(dir.path(), -1);
  // frame 4 loses its 999 line
  std::string text = suite_test::read_file(dir / "in/frame_004.x");
  text.erase(text.find(" 999\n"));
  suite_test::write_file(dir / "in/frame_004.x", text);
  suite_test::write_file(dir / "INFO.lst", "the frames of an earlier run\n");
  EXPECT_EQ(run_kyp_merge(dir.path(), j.control), 1);
  // the frames sorted before the fault replace nothing
  EXPECT_EQ(suite_test::read_file(dir / "INFO.lst"), "the frames of an earlier run\n");
  EXPECT_FALSE(fs::exists(dir / "SORTED_REF"));
  EXPECT_NE(suite_test::read_file(dir / "job.log").find("ERROR: line with 999 is not encountered in frame_004.x"),
            std::string::npos);
  // a malformed line before 999 names file and line
  text.insert(text.find('\n', text.find('\n', text.find("second title")) + 200) + 1, "  1x  2   3\n");
  suite_test::write_file(dir / "in/frame_004.x", text + " 999\n");
  EXPECT_EQ(run_kyp_merge(dir.path(), j.control), 1);
  const std::string log = suite_test::read_file(dir / "job.log");
  EXPECT_NE(log.find("ERROR: malformed reflection line"), std::string::npos) << log.substr(log.size() - 300);
  EXPECT_NE(log.find("frame_004.x"), std::string::npos);
}

TEST(SortIntegration, TransformationAllowanceAndAbsences) {
  using namespace kyp::scaling;
  const float I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float T[9];
  const float ok[9] = {0.96f, 1.96f, -1.97f, 2.04f, 0, 0, 0, 0, 1};
  // With the identity as reference, T is the second matrix rounded to whole numbers and the result
  // is the sum of the deviations, 0.15 here. That sum exceeds the allowance of 0.05, which
  // therefore applies to single elements.
  EXPECT_NEAR(get_transformation_matrix(I, ok, T, 0.05f), 0.04 + 0.04 + 0.03 + 0.04, 1e-5);
  EXPECT_EQ(T[0], 1.0f);
  EXPECT_EQ(T[1], 2.0f);
  EXPECT_EQ(T[2], -2.0f);
  const float bad[9] = {0.9f, 0, 0, 0, 1, 0, 0, 0, 1};
  // 0.9 lies 0.1 from the nearest whole number, so the matrix is refused with -1.
  EXPECT_EQ(get_transformation_matrix(I, bad, T, 0.05f), -1.0f);
  // P 21 21 21: (0 0 3) absent, (0 0 4) not; C centring: (1 0 0) absent
  symop p212121;
  p212121.number_sym_op = 2;
  p212121.matrix = {matrix_3x3{{{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}},
                    matrix_3x3{{{{-1, 0, 0}}, {{0, -1, 0}}, {{0, 0, 1}}}}};
  p212121.transl = {vector_3{{0, 0, 0}}, vector_3{{0.5f, 0, 0.5f}}};
  p212121.flag_transl = {0, 1};
  // The second operator leaves (0 0 l) in place and shifts its phase by l/2 cycles: 1.5 for l = 3,
  // which cancels, and 2 for l = 4, which does not. It turns (1 2 3) into (-1 -2 3), another
  // reflection, so no absence follows.
  EXPECT_EQ(symabs(0, 0, 3, p212121), 1);
  EXPECT_EQ(symabs(0, 0, 4, p212121), 0);
  EXPECT_EQ(symabs(1, 2, 3, p212121), 0);
  symop c2;
  c2.general_transl = {vector_3{{0.5f, 0.5f, 0}}};
  c2.number_general_transl = 1;
  // A centring shift acts on all indices: (1 0 0) gets half a cycle and cancels, (1 1 0) a whole
  // one.
  EXPECT_EQ(symabs(1, 0, 0, c2), 1);
  EXPECT_EQ(symabs(1, 1, 0, c2), 0);
  EXPECT_EQ(num_files_in_batch(20, 25), 5);
  EXPECT_EQ(num_files_in_batch(0, 25), 10);
}

}  // namespace
