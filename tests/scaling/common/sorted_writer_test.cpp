// The chunked "SORTED_REF" writer: output equal to one stable sort whatever
// the chunk size, chunk files gone afterwards.
#include <gtest/gtest.h>

#include <random>

#include "exchange_files.hpp"
#include "test_support.hpp"

namespace {

using namespace kyp::scaling;

// The generator is seeded with a constant, so repeated calls with the same n give identical
// reflections. Only 343 index triples are possible, so 1000 reflections must repeat some.
std::vector<reflection> sample(int n) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> idx(-3, 3), fr(0, 4), sgn(0, 2);
  std::vector<reflection> out;
  for (int i = 0; i < n; ++i) {
    reflection r;
    r.hr = idx(rng);
    r.kr = idx(rng);
    r.lr = idx(rng);
    r.centr = "+-C"[sgn(rng)];
    r.h = r.hr;
    r.k = r.kr;
    r.l = r.lr;
    r.frame = fr(rng);
    r.rint = 1.234567e3f + float(i);  // ties in key differ here: input order must hold
    r.sig = 0.1f * float(i % 13);
    r.flag1 = i % 5;
    out.push_back(r);
  }
  return out;
}

// The chunk count is read after finish(), so it includes a last, partly filled chunk.
void write_with(const std::string& path, const std::vector<reflection>& in, std::size_t chunk,
                std::size_t* chunks) {
  SortedRefWriter w(path, chunk, path + "_SORT_FILE");
  for (const reflection& r : in) w.add(r);
  w.finish();
  *chunks = w.chunks();
}

TEST(SortedRefWriter, ChunkedOutputEqualsInMemoryOutput) {
  suite_test::TempDir dir("srw");
  const auto in = sample(1000);
  std::size_t c0 = 0, c1 = 0, c2 = 0;
  write_with((dir / "mem").string(), in, 100000, &c0);
  write_with((dir / "chunk7").string(), in, 7, &c1);
  write_with((dir / "exact").string(), in, 1000, &c2);  // exactly one store: no chunk
  EXPECT_EQ(c0, 0u);
  // 1000 = 142 * 7 + 6: 142 full chunks, and the remaining 6 reflections make the 143rd.
  EXPECT_EQ(c1, 143u);
  EXPECT_EQ(c2, 0u);
  const std::string mem = suite_test::read_file(dir / "mem");
  EXPECT_EQ(suite_test::read_file(dir / "chunk7"), mem);
  EXPECT_EQ(suite_test::read_file(dir / "exact"), mem);
  EXPECT_EQ(std::count(mem.begin(), mem.end(), '\n'), 1000);
  EXPECT_EQ(mem.find("9999"), std::string::npos);  // no sentinel in the final file
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(e.path().filename().string().find("SORT_FILE"), std::string::npos);
  }
  // Just the three outputs may remain, so a leftover file under another name fails here too.
  EXPECT_EQ(files, 3);
}

TEST(SortedRefWriter, AWriterLeftUnfinishedRemovesItsChunks) {
  suite_test::TempDir dir("srw");
  {
    // The inner block destroys the writer without finish() before the folder is inspected.
    SortedRefWriter w((dir / "out").string(), 3, (dir / "SORT_FILE").string());
    for (const reflection& r : sample(10)) w.add(r);
    // A full store is written out only when another reflection arrives, here at the 4th, 7th and
    // 10th, so the tenth is still in memory.
    EXPECT_EQ(w.chunks(), 3u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
