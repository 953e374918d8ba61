// MEAS on a patterned pixel store: every box written to SPOTOD equals the
// pixels around its centre; partial pairs and one-image-at-a-time halves are
// summed.
#include "ravelt/integrate/meas.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>

#include "kernel_env.hpp"
#include "ravelt/core/display_hooks.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/program.hpp"
#include "ravelt/geometry/reflist.hpp"
#include "ravelt/images/pel.hpp"
#include "ravelt/integrate/getbox.hpp"
#include "test_support.hpp"

using namespace rav::integrate;
using rav::integrate::testing::Env;

namespace {

constexpr int NPIX = 400;  // 400 x 400 pixels of 0.1 mm

int pattern(int slot, int rec, int pos) { return (rec * 37 + pos * 11 + slot * 5000) % 20000; }

struct Fixture {
  Env e;
  rav::images::PEL pel;
  std::unique_ptr<rav::geometry::SortList> sort = std::make_unique<rav::geometry::SortList>();
  std::unique_ptr<rav::geometry::RefList> ref = std::make_unique<rav::geometry::RefList>();
  std::unique_ptr<ProfileLayout> lay = std::make_unique<ProfileLayout>();
  MeasState st;
  suite_test::TempDir tmp{"meas"};
  Fixture() {
    pel.NREC = pel.IYLEN = NPIX;
    pel.reserve_slots(2);
    for (int slot = 0; slot < 2; ++slot)
      for (int rec = 1; rec <= NPIX; ++rec)
        for (int pos = 1; pos <= NPIX; ++pos)
          pel.IJBA[static_cast<size_t>((slot * NPIX + rec - 1) * NPIX + pos - 1)] =
              static_cast<std::int16_t>(pattern(slot, rec, pos));
    // four areas between 0, 20 and 40 mm with different boxes
    lay->NXLINES = lay->NYLINES = 3;
    for (int i = 1; i <= 3; ++i) lay->XLINES[static_cast<size_t>(i)] = lay->YLINES[static_cast<size_t>(i)] = 2000.0f * (i - 1);
    lay->NPBOX = 4;
    lay->scale = 0.1f;
    const int sizes[5][2] = {{0, 0}, {9, 9}, {11, 9}, {9, 13}, {15, 15}};
    for (int k = 1; k <= 4; ++k) {
      lay->genuine[static_cast<size_t>(k)] = true;
      lay->NX[static_cast<size_t>(k)] = sizes[k][0];
      lay->NY[static_cast<size_t>(k)] = sizes[k][1];
    }
    e.set.raster.NXS = 9;
    e.set.raster.NYS = 9;
    e.set.raster.NC = 2;
    e.set.raster.NRX = e.set.raster.NRY = 2;
    st.spotod.open_path((tmp / "spotod").string());
  }
  // Reflection-list entry n with status ir and indices (h, k, l).
  void entry(int n, int ir, int h, int k, int l) {
    const auto e = static_cast<size_t>(n);
    ref->IR[e] = static_cast<std::int16_t>(ir);
    ref->H[e] = static_cast<std::int16_t>(h);
    ref->K[e] = static_cast<std::int16_t>(k);
    ref->L[e] = static_cast<std::int16_t>(l);
  }
  void add(int x, int y, int r) {
    const auto n = static_cast<size_t>(++sort->NMEAS);
    sort->MEASX[n] = x;
    sort->MEASY[n] = y;
    sort->MEASREC[n] = r;
    sort->MEASREC[n + 1] = 0;
  }
  // Reads the boxes of one image back.
  struct Read {
    BoxHeader h;
    std::vector<std::int16_t> pix;
  };
  std::vector<Read> read_back() {
    SpotodHeader hdr;
    st.spotod.read(&hdr, sizeof hdr);
    std::vector<Read> out;
    for (int i = 0; i < st.boxes_written; ++i) {
      Read r;
      r.pix.resize(MAXBOX);
      std::int32_t N = 0;
      EXPECT_TRUE(read_box(st.spotod, r.h, r.pix.data(), N, MAXBOX));
      r.pix.resize(static_cast<size_t>(N));
      out.push_back(r);
    }
    return out;
  }
};

// The box around (x, y) of a slot, pattern values, NULLPIX (0) outside.
std::vector<int> expected(int slot, int x, int y, int nx, int ny) {
  std::vector<int> v;
  for (int rec = x - nx / 2; rec <= x + nx / 2; ++rec)
    for (int pos = y - ny / 2; pos <= y + ny / 2; ++pos)
      v.push_back(rec >= 1 && rec <= NPIX && pos >= 1 && pos <= NPIX ? pattern(slot, rec, pos) : 0);
  return v;
}

}  // namespace

TEST(Meas, EveryBoxEqualsThePixelsAroundItsCentre) {
  Fixture f;
  // 300 entries sorted by X, many overlapping in X (more than 120 at once),
  // boxes at the image edges included
  for (int i = 0; i < 300; ++i) f.add(1 + i / 2, 1 + (i * 131) % NPIX, i + 1);
  MeasArgs a;
  a.MAXR = 225;
  MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
  ASSERT_EQ(f.st.boxes_written, 300);
  auto boxes = f.read_back();
  for (int i = 0; i < 300; ++i) {
    const auto& b = boxes[static_cast<size_t>(i)];
    const int x = 1 + i / 2, y = 1 + (i * 131) % NPIX;
    EXPECT_EQ(JOIN16(b.h[0], b.h[1]), i + 1);
    EXPECT_EQ(b.h[2], x);
    EXPECT_EQ(b.h[3], y);
    int nx = 0, ny = 0, k = 0;
    GETBOX(f.e.k, *f.lay, x, y, nx, ny, k);
    EXPECT_EQ(b.h[4], nx);
    EXPECT_EQ(b.h[5], ny);
    EXPECT_EQ(b.h[6], k);
    const auto want = expected(0, x, y, nx, ny);
    ASSERT_EQ(b.pix.size(), want.size());
    for (size_t j = 0; j < want.size(); ++j) ASSERT_EQ(b.pix[j], want[j]) << "box " << i << " pixel " << j;
  }
}

TEST(Meas, PartialPairsAreSummedOverBothSlots) {
  Fixture f;
  f.add(100, 100, -7);  // first half (current slot alone)
  f.add(100, 100, -7);  // second half: both slots
  f.add(150, 300, 8);
  f.sort->NPARTEND = 1;
  MeasArgs a;
  a.ADDPART = true;
  MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
  ASSERT_EQ(f.st.boxes_written, 2);
  auto boxes = f.read_back();
  EXPECT_EQ(JOIN16(boxes[0].h[0], boxes[0].h[1]), -7);
  EXPECT_EQ(boxes[0].h[7], 1);  // summed partial
  const auto s0 = expected(0, 100, 100, 9, 9), s1 = expected(1, 100, 100, 9, 9);
  for (size_t j = 0; j < s0.size(); ++j) EXPECT_EQ(boxes[0].pix[j], s0[j] + s1[j]);
  EXPECT_EQ(boxes[1].h[7], 0);
}

TEST(Meas, OneImageAtATimeHalvesAreStoredAndSummed) {
  Fixture f;
  const int W = 100;
  // image 1: reflection 5 starts here (2W + 1): stored, not written
  f.entry(5, 2 * W + 1, 1, 2, 3);
  f.add(50, 60, -5);
  f.add(70, 80, 6);
  MeasArgs a;
  a.ADDPART = a.POSTHOC = true;
  a.IPACK = 1;
  MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
  EXPECT_EQ(f.st.boxes_written, 1);
  f.read_back();
  f.st.spotod.rewind();
  // image 2 (the other slot holds it): its second half (2W + 2) matches by
  // indices; reflection 9 has no stored half
  f.pel.ISTART = f.pel.NREC;
  f.sort->NMEAS = 0;
  f.ref->IR[3] = static_cast<std::int16_t>(2 * W + 2);
  f.ref->H[3] = 1;
  f.ref->K[3] = 2;
  f.ref->L[3] = 3;
  f.ref->IR[9] = static_cast<std::int16_t>(2 * W + 2);
  f.ref->H[9] = 4;
  f.add(50, 60, -3);
  f.add(90, 90, -9);
  a.IPACK = 2;
  MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
  ASSERT_EQ(f.st.boxes_written, 2);
  auto boxes = f.read_back();
  EXPECT_EQ(boxes[0].h[7], 1);
  const auto s0 = expected(0, 50, 60, 9, 9), s1 = expected(1, 50, 60, 9, 9);
  for (size_t j = 0; j < s0.size(); ++j) EXPECT_EQ(boxes[0].pix[j], s0[j] + s1[j]);
  EXPECT_EQ(boxes[1].h[7], 2);  // unmatched: itself
  const auto alone = expected(1, 90, 90, 9, 9);
  for (size_t j = 0; j < alone.size(); ++j) EXPECT_EQ(boxes[1].pix[j], alone[j]);
}

// One image at a time, the variants the per-image loop uses: without
// ADDPART the second half is written once, alone (not also summed); with the
// first halves written for the post-refinement the header counts them; a
// pack that does not follow the one that stored the halves finds none.
TEST(Meas, OneImageAtATimeVariants) {
  const int W = 100;
  struct Case {
    const char* name;
    bool addpart, write_first;
    int second_pack;
    int first_written, first_nref;  // image 1: boxes written, header count
    int code3;                      // image 2: partial code of reflection 3's box
    bool summed3;                   // its pixels are both halves
  };
  const Case cases[] = {
      {"no ADDPART: parts alone", false, false, 2, 2, 2, 0, false},
      {"ADDPART, first halves held", true, false, 2, 1, 1, 1, true},
      {"ADDPART, first halves also written", true, true, 2, 2, 2, 1, true},
      {"ADDPART, two packs later (the same store area)", true, true, 4, 2, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.entry(5, 2 * W + 1, 1, 2, 3);
    f.add(50, 60, -5);
    f.add(70, 80, 6);
    f.sort->NPARTEND = c.addpart ? 1 : 0;  // as the sorter counts the held halves
    MeasArgs a;
    a.ADDPART = c.addpart;
    a.POSTHOC = true;
    a.write_first_halves = c.write_first;
    a.IPACK = 1;
    MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
    EXPECT_EQ(f.st.boxes_written, c.first_written);
    SpotodHeader hdr;
    f.st.spotod.rewind();
    f.st.spotod.read(&hdr, sizeof hdr);
    EXPECT_EQ(hdr.NREF, c.first_nref);
    f.st.spotod.rewind();
    auto first = f.read_back();
    if (c.write_first) {
      ASSERT_EQ(first.size(), 2u);
      EXPECT_EQ(JOIN16(first[0].h[0], first[0].h[1]), -5);
      EXPECT_EQ(first[0].h[7], 0);
    }
    f.st.spotod.rewind();
    f.pel.ISTART = f.pel.NREC;
    f.sort->NMEAS = 0;
    f.sort->NPARTEND = 0;
    f.entry(3, 2 * W + 2, 1, 2, 3);
    f.add(50, 60, -3);
    a.IPACK = c.second_pack;
    MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
    ASSERT_EQ(f.st.boxes_written, 1);
    EXPECT_EQ(f.st.halves_found + f.st.halves_missing, 1);
    auto boxes = f.read_back();
    EXPECT_EQ(boxes[0].h[7], c.code3);
    const auto s0 = expected(0, 50, 60, 9, 9), s1 = expected(1, 50, 60, 9, 9);
    for (size_t j = 0; j < s1.size(); ++j)
      ASSERT_EQ(boxes[0].pix[j], c.summed3 ? s0[j] + s1[j] : s1[j]) << "pixel " << j;
  }
}

TEST(Scratch, SplitJoinAndUnsoundBoxes) {
  std::int16_t a = 0, b = 0;
  SPLIT16(a, b, -1);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(JOIN16(1, 0), 1);
  EXPECT_EQ(JOIN16(0, 1), 65536);
  suite_test::TempDir t("scr");
  ScratchFile f;
  f.open_path((t / "x").string());
  BoxHeader h{};
  h[4] = 4;  // even side: rejected on reading
  h[5] = 3;
  std::vector<std::int16_t> pix(12, 1);
  WRBOX(f, h, pix.data(), 12);
  h[4] = 3;
  WRBOX(f, h, pix.data(), 9 | (1 << 28));  // flag bits in N: 9 pixels
  f.rewind();
  std::int32_t N = 0;
  std::vector<std::int16_t> in(MAXBOX);
  EXPECT_FALSE(read_box(f, h, in.data(), N, MAXBOX));
  EXPECT_TRUE(read_box(f, h, in.data(), N, MAXBOX));
  EXPECT_EQ(N & 0x0FFFFFFF, 9);
  EXPECT_THROW(f.read(in.data(), 2), rav::core::InputError);  // end of file names the file
}

TEST(Scratch, TemporaryIsUnlinked) {
  suite_test::TempDir t("scr2");
  suite_test::ScopedCwd cwd(t.path());
  suite_test::ScopedEnv env("SPOTOD_TEST_NAME", "", true);
  ScratchFile f;
  f.open("SPOTOD_TEST_NAME");
  f.write("abc", 3);
  EXPECT_TRUE(std::filesystem::is_empty(t.path()));
  f.rewind();
  char buf[3];
  f.read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
}

// The private temporary (held in memory) and a file on disk go through the
// same records: a block's images written one after another, one image
// written again over its own place, read back from remembered positions,
// records skipped, the end found, and a read past the end or of a longer
// record failing with the file's name.
TEST(Scratch, TemporaryInMemoryBehavesAsTheFile) {
  suite_test::TempDir t("scr3");
  suite_test::ScopedCwd cwd(t.path());
  suite_test::ScopedEnv env("SPOTOD_TEST_MEM", "", true);
  auto trace = [](ScratchFile& f) {
    std::vector<long> out;
    const int a[3] = {1, 2, 3}, b[2] = {7, 8}, c[3] = {4, 5, 6};
    f.write(a, sizeof a);
    const long second = f.tell();
    f.write(b, sizeof b);
    f.write(a, sizeof a);
    f.seek(second);
    f.write(b, sizeof b);  // the same length again, in its place
    f.seek(0);
    f.write(c, sizeof c);
    f.rewind();
    int got[3] = {};
    f.read(got, sizeof got);
    out.insert(out.end(), got, got + 3);
    f.skip();
    out.push_back(f.at_end());
    out.push_back(static_cast<long>(f.read_some(got, sizeof got)));
    out.push_back(got[0]);
    out.push_back(f.at_end());
    out.push_back(f.tell());
    f.seek(second);
    EXPECT_THROW(f.read(got, 4), rav::core::InputError);  // a record of 8 bytes
    f.seek(second);
    try {
      f.read_some(got, 4);
      ADD_FAILURE() << "a longer record was read";
    } catch (const rav::core::InputError& e) {
      EXPECT_NE(std::string(e.what()).find("longer than expected"), std::string::npos);
    }
    out.push_back(f.tell());
    EXPECT_THROW(f.read(got, 4), rav::core::InputError);
    f.rewrite();
    out.push_back(f.at_end());
    f.write(b, sizeof b);
    f.rewind();
    out.push_back(static_cast<long>(f.read_some(got, sizeof got)));
    out.push_back(got[1]);
    return out;
  };
  // a temporary that outgrows its memory moves to its file on the way
  ScratchFile disk, mem, small;
  disk.open_path((t / "disk").string());
  mem.open("SPOTOD_TEST_MEM");
  small.set_memory_limit(20);
  small.open("SPOTOD_TEST_MEM");
  const std::vector<long> want{4, 5, 6, 0, 12, 1, 1, 44, 28, 1, 8, 8};
  EXPECT_EQ(trace(disk), want);
  EXPECT_EQ(trace(mem), want);
  EXPECT_EQ(trace(small), want);
  // only the named file is in the folder: the temporaries left none
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), std::filesystem::directory_iterator()), 1);
  mem.close();
  EXPECT_FALSE(mem.is_open());
  EXPECT_THROW(mem.tell(), rav::core::InputError);
}

// DEBUG MEAS lists the call's settings, the first boxes of the run (as many
// as its level) and the end counts; DUMP SPOT adds the pixels of the listed
// boxes; without the switch the log holds only the run's own lines.
TEST(Meas, DebugListingFollowsItsSwitchAndLevel) {
  struct Case {
    bool debug, dump;
    int level;
    std::size_t boxes_listed;
  };
  for (const Case c : {Case{false, false, 100, 0}, Case{true, false, 100, 3}, Case{true, false, 2, 2},
                       Case{true, true, 1, 1}}) {
    Fixture f;
    f.add(100, 100, -7);
    f.add(100, 100, -7);
    f.add(150, 300, 8);
    f.sort->NPARTEND = 1;
    if (c.debug) {
      f.e.u.DEBUGSW[DEBUG_MEAS] = 1;
      f.e.u.DEBUGLEVEL[DEBUG_MEAS] = c.level;
    }
    f.e.set.dump.DUMPPIXELS = c.dump;
    MeasArgs a;
    a.ADDPART = true;
    a.MAXR = 225;
    MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
    EXPECT_EQ(f.st.boxes_written, 2);
    const std::string log = f.e.log.str();
    std::size_t listed = 0;
    for (std::size_t at = log.find(" Finished reflection"); at != std::string::npos;
         at = log.find(" Finished reflection", at + 1))
      ++listed;
    EXPECT_EQ(listed, c.boxes_listed) << log;
    EXPECT_EQ(log.find(" Entering MEAS with       3 reflections NPARTEND=     1  MAXR=   225 LPROFILE: T") !=
                  std::string::npos,
              c.debug)
        << log;
    // the first box listed: slot 1, the 9 x 9 box of area 1, record -7
    EXPECT_EQ(log.find(" Finished reflection   1 Raster size   9   9 IREC      -7 Pixel coords   100   100") !=
                  std::string::npos,
              c.debug)
        << log;
    EXPECT_EQ(log.find(" ** This is a summed partial  **") != std::string::npos, c.debug && c.level >= 2);
    EXPECT_EQ(log.find("Actual number written to SPOTOD file       2") != std::string::npos, c.debug);
    EXPECT_EQ(log.find(" Dump of pixel values") != std::string::npos, c.dump);
    if (!c.debug) {
      EXPECT_EQ(log.find("MEAS"), std::string::npos) << log;
    }
  }
}

// DEBUG MEAS on two images of one-image-at-a-time summation, each line with
// the values of its step: taking an entry up, the masks of a new strip of
// areas, the overload count, the reflection and its shift, the halves stored
// on the first image at their store addresses (the areas start after the
// first image's 400 x 400 words) and found again on the second, one at
// another box size. On the second image the switch's level leaves one entry
// to list, and a summed half (finished twice) counts once. Without the
// switch none of these lines is written, and the boxes are the same.
TEST(Meas, DebugListingGivesTheValuesOfEachStep) {
  const int W = 100;
  std::vector<std::vector<std::int16_t>> boxes_of[2];
  for (const bool debug : {true, false}) {
    Fixture f;
    if (debug) {
      f.e.u.DEBUGSW[DEBUG_MEAS] = 1;
      f.e.u.DEBUGLEVEL[DEBUG_MEAS] = 5;  // the four entries of image 1 and the first of image 2
    }
    f.e.set.overload.CUTOFF = 25000;  // above every pattern value
    f.e.set.profile.PROFCUTOFF = 31000;
    // three overloaded pixels in the peak of reflection 6's box
    for (int pos = 79; pos <= 81; ++pos) f.pel.IJBA[static_cast<size_t>((70 - 1) * NPIX + pos - 1)] = 30000;
    // and a pixel without measurement at the centre of reflection 9's
    f.pel.IJBA[static_cast<size_t>((250 - 1) * NPIX + 100 - 1)] = 0;
    f.entry(5, 2 * W + 1, 1, 2, 3);
    f.entry(8, 2 * W + 1, 2, 0, 0);
    f.entry(6, 0, 3, -1, 4);
    f.ref->WIDTH[6] = 0.35f;
    f.ref->PHI[6] = 12.5f;
    f.ref->X[6] = 1234.5f;
    f.ref->Y[6] = -567.5f;
    f.ref->INTSUM[6] = 1500;
    f.ref->SDSUM[6] = 40;
    f.ref->FRAC[6] = 1.0f;
    f.add(50, 60, -5);
    f.add(60, 70, -8);
    f.add(70, 80, 6);
    f.add(250, 100, 9);  // in the second strip of areas
    MeasArgs a;
    a.ADDPART = a.POSTHOC = a.INTERPOL = true;
    a.IPACK = 1;
    // predicted centres a quarter pixel up in X, 0.4 down in Y of the entries'
    std::map<int, std::pair<int, int>> at{{5, {50, 60}},  {8, {60, 70}}, {6, {70, 80}},
                                          {9, {250, 100}}, {4, {50, 260}}, {3, {55, 60}}};
    a.predicted = [&](int n, float& x, float& y) {
      x = static_cast<float>(at[n].first) + 0.25f;
      y = static_cast<float>(at[n].second) - 0.4f;
    };
    a.scanner = [](int n, float& xs, float& ys) {
      xs = 10.0f * static_cast<float>(n);
      ys = -static_cast<float>(n);
    };
    MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
    const std::string log1 = f.e.log.str();
    f.st.spotod.rewind();
    for (auto& b : f.read_back()) boxes_of[debug].push_back(b.pix);
    f.st.spotod.rewind();
    // image 2: both halves found, reflection 4's in the 11 x 9 box of area 2
    f.e.log.str("");
    f.pel.ISTART = f.pel.NREC;
    f.sort->NMEAS = 0;
    f.entry(4, 2 * W + 2, 2, 0, 0);
    f.entry(3, 2 * W + 2, 1, 2, 3);
    f.add(50, 260, -4);
    f.add(55, 60, -3);
    a.IPACK = 2;
    MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
    const std::string log2 = f.e.log.str();
    for (auto& b : f.read_back()) boxes_of[debug].push_back(b.pix);
    EXPECT_EQ(f.st.halves_found, 2);

    const char* const image1[] = {
        " New NR=     1 Slot   1 Pixel coords    50    60 IREC      -5 Box size   9   9 Box number  1 Status  201"
        " Pairing 3",
        " New NR=     4 Slot   4 Pixel coords   250   100 IREC       9 Box size   9  13 Box number  3 Status    0"
        " Pairing 0",
        " In MEAS setting up new MASKS at ISTRIP=   1 NFBOX=   1",
        " In MEAS setting up new MASKS at ISTRIP=   2 NFBOX=   3",
        " Number of overloads    3 First half: F Second half: T OVL: T",
        " Number of overloads    0 First half: F Second half: F OVL: F",
        " PhiW =   0.350 Image    1 PHI   12.500 X   1234.5 Y   -567.5 HKL    3   -1    4 IR    0 I    1500"
        " SIGI    40 FRAC  1.000",
        " RECORD Scanner     60.0     -6.0 Generate file   1234.5   -567.5 DX  0.250 DY  0.400 SX  1 SY -1"
        " Box size   9   9",
        " Storing partial HKL    1    2    3 at      160001 Box size   9   9",
        " Storing partial HKL    2    0    0 at      160085 Box size   9   9",
        " Partials stored in memory     2, final pointer is      160168",
    };
    const char* const image2[] = {
        " Number stored from previous image     2",
        " Found matching pair     1 HKL    2    0    0 Box size on previous image   9   9 this image  11   9",
        " Non-matching box numbers   1   2",
        " Pointer to first half of this reflection      160085",
        " Adding stored half HKL    2    0    0 from      160085 Box size   9   9",
        " ** This is a summed partial  **",
    };
    for (const char* line : image1) EXPECT_EQ(log1.find(line) != std::string::npos, debug) << line << "\n" << log1;
    for (const char* line : image2) EXPECT_EQ(log2.find(line) != std::string::npos, debug) << line << "\n" << log2;
    auto count = [](const std::string& log, const std::string& what) {
      int k = 0;
      for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++k;
      return k;
    };
    // shifted: both first halves, and reflection 9 would be but for its
    // empty pixel; the overloaded box is not
    EXPECT_EQ(count(log1, " After interpolation"), debug ? 3 : 0) << log1;
    EXPECT_EQ(count(log1, " A peak pixel holds no measurement: the box is not shifted"), debug ? 1 : 0) << log1;
    EXPECT_EQ(count(log1, " PhiW ="), debug ? 4 : 0);
    // image 2 lists only reflection 4, finished alone and again summed
    EXPECT_EQ(count(log2, " Finished reflection"), debug ? 2 : 0) << log2;
    EXPECT_EQ(count(log2, " New NR="), debug ? 1 : 0);
    EXPECT_EQ(log2.find("HKL    1    2    3"), std::string::npos) << log2;
    if (!debug) {
      for (const char* label : {"New NR=", "Found matching pair", "Number of overloads", "PhiW", "RECORD",
                                "After interpolation", "Storing partial", "stored half", "MASKS"}) {
        EXPECT_EQ(log1.find(label), std::string::npos) << label;
        EXPECT_EQ(log2.find(label), std::string::npos) << label;
      }
    }
  }
  EXPECT_EQ(boxes_of[0], boxes_of[1]);  // the listing changes no box
  ASSERT_EQ(boxes_of[1].size(), 4u);    // image 1: the two full reflections; image 2: the two summed halves
  // reflection 9's box is written as cut, its empty pixel and all
  auto want = expected(0, 250, 100, 9, 13);
  want[static_cast<size_t>(4 * 13 + 6)] = 0;
  EXPECT_EQ(std::vector<int>(boxes_of[1][1].begin(), boxes_of[1][1].end()), want);
}

// While the interactive display is active its window events are handled
// after every 300th entry (650 entries: twice); without it, never.
TEST(Meas, DisplayEventsAreHandledEvery300Entries) {
  struct Pump : rav::core::DisplayHooks {
    int* calls;
    explicit Pump(int* c) : calls(c) {}
    void qmvf_flush_events(int&) override { ++*calls; }
  };
  for (const bool active : {true, false}) {
    Fixture f;
    int calls = 0;
    auto prog = std::make_unique<rav::core::Program>();
    prog->set_display(std::make_unique<Pump>(&calls));
    prog->run.DISPACTIVE = active;
    f.e.k.prog = prog.get();
    for (int i = 0; i < 650; ++i) f.add(10 + i / 4, 10 + (i * 37) % 380, i + 1);
    MeasArgs a;
    MEAS(f.e.k, f.st, f.pel, *f.sort, *f.ref, *f.lay, a);
    EXPECT_EQ(f.st.boxes_written, 650);
    EXPECT_EQ(calls, active ? 2 : 0);
  }
}
