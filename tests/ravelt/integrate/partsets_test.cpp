// The partial sets of the MTZ output: the parts of each reflection numbered
// MPART = 100 n + i by the images that hold it, whatever the codes of each
// image's own prediction say; the missing parts named in the log; the rows
// written batch by batch once their sets have ended.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ravelt/integrate/partsets.hpp"

using namespace rav::integrate;

namespace {

// What one image holds of the reflection followed (1 2 3): a partial, a
// fully recorded spot or nothing; predicted images before and after; the
// predicted fraction; why it was not measured (none: measured).
struct Img {
  char kind = '-';  // 'p' partial, 'f' full, '-' not predicted
  int before = 0, after = 0;
  float frac = 0.0f;
  const char* reason = nullptr;
};
Img part(int before, int after, float frac, const char* reason = nullptr) { return {'p', before, after, frac, reason}; }
Img full() { return {'f', 0, 0, 1.0f, nullptr}; }
Img none() { return {}; }

struct Ledger {
  PartialSets sets;
  std::vector<MtzRow> written;
  std::vector<std::string> log;
  PartialSets::Sink sink = [this](const MtzRow& r) { written.push_back(r); };
  PartialSets::Log logf = [this](const std::string& s) { log.push_back(s); };

  static MtzRow row(int h, int k, int l, int batch, float frac) {
    MtzRow r{};
    r[0] = static_cast<float>(h);
    r[1] = static_cast<float>(k);
    r[2] = static_cast<float>(l);
    r[kColMIsym] = 3.0f;  // the symmetry number; the partial flag is the sets' to set
    r[4] = static_cast<float>(batch);
    r[5] = 1000.0f;
    r[kColFrac] = frac;
    r[kColMpart] = -1.0f;  // whatever the prediction's code was
    return r;
  }
  // One batch: the reflection followed as `img` says, and a fully recorded
  // neighbour (5 5 5) on every image, so that every batch holds a row.
  void batch(int b, const Img& img) {
    sets.begin_batch(b, sink, logf);
    if (img.kind != '-') {
      SetEntry e;
      e.h = 1, e.k = 2, e.l = 3;
      e.full = img.kind == 'f';
      e.before = img.before;
      e.after = img.after;
      e.frac = img.frac;
      const MtzRow r = row(1, 2, 3, b, img.frac);
      if (img.reason == nullptr) e.row = &r;
      e.reason = img.reason;
      sets.add(e);
    }
    SetEntry other;
    other.h = other.k = other.l = 5;
    other.full = true;
    other.frac = 1.0f;
    const MtzRow r = row(5, 5, 5, b, 1.0f);
    other.row = &r;
    sets.add(other);
    sets.end_batch(sink, logf);
  }
  void close() { sets.close(sink, logf); }
  // (batch, MPART) of the rows written for 1 2 3, and its M/ISYM partial flags
  std::vector<std::pair<int, int>> parts() const {
    std::vector<std::pair<int, int>> v;
    for (const MtzRow& r : written)
      if (r[0] == 1.0f) v.emplace_back(static_cast<int>(r[4]), static_cast<int>(r[kColMpart]));
    return v;
  }
  int lines_with(const std::string& s) const {
    int n = 0;
    for (const auto& l : log) n += l.find(s) != std::string::npos;
    return n;
  }
};

using Parts = std::vector<std::pair<int, int>>;

TEST(PartialSets, NumbersEachSetByTheImagesThatHoldIt) {
  struct Case {
    const char* name;
    std::vector<Img> images;  // batches 1, 2, ...
    bool close;               // the file ends after the last (else the run goes on with images without it)
    Parts expect;
    const char* missing;      // the reason the log names for a missing part, or none
  };
  const Case cases[] = {
      {"three images predicted alike", {part(0, 2, .2f), part(1, 1, .6f), part(2, 0, .2f)}, false,
       {{1, 301}, {2, 302}, {3, 303}}, nullptr},
      // the post-refinement widened the curve after the first image
      {"the width grows between images", {part(0, 1, .3f), part(1, 1, .5f), part(2, 0, .2f)}, false,
       {{1, 301}, {2, 302}, {3, 303}}, nullptr},
      {"the width shrinks: the third image holds nothing", {part(0, 2, .4f), part(1, 0, .6f), none()}, false,
       {{1, 201}, {2, 202}}, nullptr},
      {"a middle part overloaded", {part(0, 2, .2f), part(1, 1, .6f, "overloaded"), part(2, 0, .2f)}, false,
       {{1, 301}, {3, 303}}, "part 2 of 3 overloaded on batch 2"},
      {"begun before the run's first image", {part(1, 1, .5f), part(2, 0, .3f)}, false, {{1, 302}, {2, 303}},
       nullptr},
      {"going on past the file's last image", {none(), part(0, 2, .2f), part(1, 1, .5f)}, true,
       {{2, 301}, {3, 302}}, nullptr},
      {"a partial alone holding nearly all of it is fully recorded", {part(0, 1, .99f), none()}, false,
       {{1, 0}}, nullptr},
      // the next image left it out (the blind region about the spindle):
      // a tail alone is never written as whole
      {"a tail alone", {part(0, 3, .013f), none()}, false, {{1, 401}}, "part 2 of 4 not predicted on its image"},
      // on the file's last image, the image before having left it out
      {"a tail alone at the end", {none(), none(), part(3, 0, .002f)}, true, {{3, 404}},
       "part 2 of 4 not predicted on its image on batch 1"},
      {"fully recorded next to a tail of it", {full(), part(1, 0, .003f)}, false, {{1, 201}, {2, 202}}, nullptr},
      {"fully recorded on two images in turn: two reflections", {full(), full()}, false, {{1, 0}, {2, 0}},
       nullptr},
      {"a part on an image that was not integrated",
       {part(0, 2, .3f), {'x'}, part(2, 0, .3f)}, false, {{1, 301}, {3, 303}},
       "part 2 of 3 its image was not integrated on batch 2"},
  };
  for (const Case& c : cases) {
    Ledger l;
    int b = 0;
    for (const Img& img : c.images) {
      ++b;
      if (img.kind != 'x') l.batch(b, img);  // 'x': the image was abandoned
    }
    if (c.close) {
      l.close();
    } else {
      l.batch(++b, none());
      l.batch(++b, none());
    }
    EXPECT_EQ(l.parts(), c.expect) << c.name;
    if (c.missing != nullptr) {
      EXPECT_GE(l.lines_with(c.missing), 1) << c.name;
    } else {
      EXPECT_EQ(l.lines_with("Partial set incomplete"), 0) << c.name;
    }
    // a part carries the partial flag in M/ISYM, a fully recorded row not
    for (const MtzRow& r : l.written)
      EXPECT_EQ(static_cast<int>(r[kColMIsym]), r[kColMpart] > 0.0f ? 256 + 3 : 3) << c.name;
  }
}

TEST(PartialSets, WritesEachBatchWholeOnceItsSetsHaveEnded) {
  Ledger l;
  l.batch(1, part(0, 2, .3f));
  l.batch(2, part(1, 1, .4f));
  // batches 1 and 2 wait for the set of 1 2 3
  EXPECT_TRUE(l.written.empty());
  EXPECT_EQ(l.sets.pending_rows(), 4u);
  l.batch(3, part(2, 0, .3f));
  l.batch(4, none());
  // the set ended with batch 4: batches 1 to 3 are written, in order;
  // batch 4 waits for the next image, which might hold a tail of its fully
  // recorded spot
  std::vector<int> batches;
  for (const MtzRow& r : l.written) batches.push_back(static_cast<int>(r[4]));
  EXPECT_EQ(batches, (std::vector<int>{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(l.sets.pending_rows(), 1u);
  l.close();
  EXPECT_EQ(l.written.size(), 7u);
  EXPECT_EQ(l.sets.pending_rows(), 0u);
  // the fraction of a part is never above 1 (the full next to a tail)
  for (const MtzRow& r : l.written) EXPECT_LE(r[kColFrac], 1.0f);
}

TEST(PartialSets, AFileThatGoesOnKeepsTheNumbersWritten) {
  Ledger l;
  l.batch(1, part(0, 2, .2f));
  l.close();  // numbered 301 with the two parts its prediction puts after
  ASSERT_EQ(l.parts(), (Parts{{1, 301}}));
  // the next file (HKLOUT MULTIPLE, or a later run writing on) goes on
  l.batch(2, part(1, 1, .6f));
  l.batch(3, part(2, 1, .2f));
  // a fourth part its numbers have no place for is left out and named
  l.batch(4, part(3, 0, .01f));
  l.batch(5, none());
  EXPECT_EQ(l.parts(), (Parts{{1, 301}, {2, 302}, {3, 303}}));
  EXPECT_EQ(l.lines_with("is not written: it lies past the 3 parts"), 1);
  const PartialSets::Counts c = l.sets.close(l.sink, l.logf);
  EXPECT_EQ(c.beyond, 1);
}

TEST(PartialSets, CountsTheSetsOfAFileAndClearsForAFreshStart) {
  Ledger l;
  l.batch(1, part(0, 2, .2f));
  l.batch(2, part(1, 1, .6f, "overlapped by a neighbouring spot"));
  l.batch(3, part(2, 0, .2f));
  l.batch(4, none());
  const PartialSets::Counts c = l.sets.close(l.sink, l.logf);
  EXPECT_EQ(c.sets, 1);
  EXPECT_EQ(c.incomplete, 1);
  // begun again: nothing waits, nothing is numbered from before
  Ledger m;
  m.batch(1, part(0, 2, .2f));
  m.sets.clear();
  EXPECT_EQ(m.sets.pending_rows(), 0u);
  m.batch(2, part(1, 1, .6f));
  m.batch(3, part(2, 0, .4f));
  m.batch(4, none());
  EXPECT_EQ(m.parts(), (Parts{{2, 302}, {3, 303}}));
}

}  // namespace
