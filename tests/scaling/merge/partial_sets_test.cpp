// Complete and incomplete sets of partials: the integration program's part
// numbers first, then its fractions, then ours.
#include "partial_sets.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kyp::scaling;

struct SetCase {
  const char* name;
  std::vector<int> mpart;
  std::vector<float> fcalc, model;
  bool complete;
};

std::vector<reflection> pieces(const SetCase& c) {
  std::vector<reflection> v(c.model.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i].frame = int(i);
    v[i].mpart = i < c.mpart.size() ? c.mpart[i] : -1;
    v[i].fcalc = i < c.fcalc.size() ? c.fcalc[i] : -1;
  }
  return v;
}

TEST(PartialSets, CompleteWhenNumberedWholeElseByTheFractions) {
  const std::vector<SetCase> cases = {
      {"three of three", {301, 302, 303}, {0.2f, 0.5f, 0.3f}, {0, 0, 0}, true},
      // numbered whole: the fractions of several frames' models may stray
      {"three of three, fractions 0.96", {301, 302, 303}, {0.2f, 0.46f, 0.3f}, {0, 0, 0}, true},
      {"last part missing", {301, 302}, {0.2f, 0.5f}, {0.3f, 0.7f}, false},
      {"first part missing", {302, 303}, {0.5f, 0.3f}, {0.3f, 0.7f}, false},
      {"middle part missing (frames apart)", {301, 303}, {0.2f, 0.3f}, {0.5f, 0.5f}, false},
      {"missing part of tiny fraction", {401, 402, 403}, {0.3f, 0.69f, 0.01f}, {0, 0, 0}, false},
      {"numbered anew part-way", {301, 302, 202}, {0.3f, 0.4f, 0.3f}, {0.3f, 0.4f, 0.3f}, false},
      {"a full alone", {0}, {1}, {0}, true},
      {"a full among pieces", {0, 202}, {1, 0.1f}, {0.9f, 0.1f}, false},
      {"part one of one numbering alone", {201}, {0.97f}, {1}, false},
      // unnumbered: the integration program's fractions
      {"fractions whole", {}, {0.4f, 0.58f}, {0.1f, 0.1f}, true},
      {"fractions 0.9", {}, {0.4f, 0.5f}, {0.5f, 0.5f}, false},
      // neither: ours
      {"model whole", {}, {}, {0.45f, 0.53f}, true},
      {"model 0.8", {}, {}, {0.3f, 0.5f}, false},
  };
  for (const SetCase& c : cases) {
    const std::vector<reflection> v = pieces(c);
    const SetCompleteness s = set_completeness(v, 0, int(v.size()) - 1, c.model, 0.05f);
    EXPECT_EQ(s.complete, c.complete) << c.name;
    EXPECT_EQ(s.file, !c.fcalc.empty()) << c.name;
  }
}

TEST(PartialSets, PartNumbersBoundTheSets) {
  reflection a, b;
  a.mpart = 301, b.mpart = 302;
  EXPECT_TRUE(parts_continue(a, b));
  b.mpart = 0;  // the next frame's observation fully recorded: a set of its own
  EXPECT_FALSE(parts_continue(a, b));
  a.mpart = 0, b.mpart = 202;
  EXPECT_FALSE(parts_continue(a, b));
  a.mpart = 302, b.mpart = 201;  // numbered anew: kept in the set (which is then incomplete)
  EXPECT_TRUE(parts_continue(a, b));
  a.mpart = -1;
  EXPECT_TRUE(parts_continue(a, b));
  std::vector<reflection> v(2);
  EXPECT_FALSE(followed_by_integration(v, 0, 1));
  v[0].fcalc = 0.5f, v[1].mpart = 202;
  EXPECT_TRUE(followed_by_integration(v, 0, 1));
}

}  // namespace
