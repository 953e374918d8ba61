// The manual checked against the code it describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ravelt/control/keywords.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The source tree's root, a macro set by the build, so the tests find the pages whatever folder
// they run in.
const fs::path kTop = SUITE_SOURCE_DIR;

// A file that cannot be opened gives an empty vector, not an error; the size assertions in the
// tests turn that into a failure.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> v;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) v.push_back(line);
  return v;
}

// Splits at commas and trims each piece: " BEAM, GAIN ." gives "BEAM" and "GAIN". A piece of
// blanks or full stops alone trims to nothing and is dropped.
std::vector<std::string> split_names(const std::string& text) {
  std::vector<std::string> names;
  std::stringstream ss(text);
  std::string n;
  while (std::getline(ss, n, ',')) {
    n.erase(0, n.find_first_not_of(' '));
    n.erase(n.find_last_not_of(" .") + 1);
    if (!n.empty()) names.push_back(n);
  }
  return names;
}

// Only `name` is put in upper case, so `prefix` must be already. A name shorter than the prefix
// never matches.
bool begins_with(const std::string& name, std::string_view prefix) {
  std::string up = name;
  for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return up.compare(0, prefix.size(), prefix) == 0;
}

// For every keyword of the dispatch table: the names documented that it
// matches must be at least as many as its distinct handlers (DIST is both
// DISTANCE and DISTORTION).
void expect_every_keyword(const std::vector<std::string>& documented, const std::string& where) {
  std::map<std::string_view, std::set<rav::control::KeywordHandler>> handlers;
  // The key is the first `letters` characters of a name. Entries sharing both key and handler
  // count once, so the set's size is the number of names the documentation owes.
  for (const auto& e : rav::control::keyword_table()) handlers[e.name.substr(0, e.letters)].insert(e.handler);
  for (const auto& [name, hs] : handlers) {
    const auto n = std::count_if(documented.begin(), documented.end(),
                                 [&](const std::string& d) { return begins_with(d, name); });
    EXPECT_GE(static_cast<std::size_t>(n), hs.size()) << "keyword " << name << " is not in " << where;
  }
}

TEST(Manual, EveryKeywordInTheReference) {
  std::vector<std::string> documented;
  // `rfind` with position 0 tests the start of the line only; one heading may name several
  // keywords, separated by commas.
  for (const auto& line : lines_of(kTop / "docs" / "ravelt.md"))
    if (line.rfind("#### ", 0) == 0)
      for (const auto& n : split_names(line.substr(5))) documented.push_back(n);
  // Stops here if the page is missing or its heading level has changed, instead of failing once
  // per keyword.
  ASSERT_GT(documented.size(), 50u);
  expect_every_keyword(documented, "docs/ravelt.md");
}

TEST(Manual, EveryKeywordInTheHelpLibrary) {
  // keyword topics are those of level 3; a synonym is named in its text
  std::vector<std::string> documented;
  for (const auto& line : lines_of(kTop / "ravelt" / "control" / "ravelt.hlp")) {
    if (line.rfind("3 ", 0) == 0) documented.push_back(line.substr(2));
    // 14 is the length of "Same keyword: "; the full stop that may end the list is dropped by
    // `split_names`.
    if (line.rfind("Same keyword: ", 0) == 0)
      for (const auto& n : split_names(line.substr(14))) documented.push_back(n);
  }
  ASSERT_GT(documented.size(), 50u);
  expect_every_keyword(documented, "ravelt/control/ravelt.hlp");
}

// The help library is the one the manual's page gives.
TEST(Manual, HelpLibraryMadeFromTheReference) {
  const auto r = suite_test::run_program({DOCS_PYTHON, (kTop / "tools" / "ravelt_help.py").string(), "--check",
                                          (kTop / "docs" / "ravelt.md").string(),
                                          (kTop / "ravelt" / "control" / "ravelt.hlp").string()});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Manual, EveryProgramInTheReadme) {
  const std::string readme = suite_test::read_file(kTop / "README.md");
  const auto programs = lines_of(DOCS_PROGRAM_LIST);
  ASSERT_GT(programs.size(), 20u);
  for (const auto& p : programs) {
    if (!p.empty()) {
      // The backquotes on both sides keep a name from being found inside a longer one.
      EXPECT_NE(readme.find("`" + p + "`"), std::string::npos) << p << " is not in README.md";
    }
  }
}

// The anchors of a page's headings as the usual Markdown renderers make them:
// lower case, letters, digits, "_" and "-" kept, blanks made "-".
std::set<std::string> anchors_of(const fs::path& page) {
  std::set<std::string> a;
  for (const auto& line : lines_of(page)) {
    const auto hashes = line.find_first_not_of('#');
    // Skips lines without a leading "#", lines that are empty or all "#", and those like
    // "#include" with no blank after the marks.
    if (hashes == 0 || hashes == std::string::npos || line[hashes] != ' ') continue;
    std::string slug;
    // "## Step 2: Re-index (fast)" gives "step-2-re-index-fast". Each blank makes its own "-", so
    // "A & B" gives "a--b".
    for (const char ch : line.substr(hashes + 1)) {
      // `isalnum` and `tolower` are undefined for negative values, which a plain char may hold for
      // bytes outside ASCII.
      const auto u = static_cast<unsigned char>(ch);
      if (std::isalnum(u) || ch == '_' || ch == '-') slug += static_cast<char>(std::tolower(u));
      else if (ch == ' ') slug += '-';
    }
    while (!slug.empty() && slug.front() == '-') slug.erase(0, 1);
    a.insert(slug);
  }
  return a;
}

TEST(Manual, RelativeLinksResolve) {
  std::vector<fs::path> pages = {kTop / "README.md"};
  // Takes the pages directly in docs; subfolders are not entered.
  for (const auto& e : fs::directory_iterator(kTop / "docs"))
    if (e.path().extension() == ".md") pages.push_back(e.path());
  ASSERT_GE(pages.size(), 10u);
  // Group 1 is the target, which ends at ")" and may hold no blank, so a link with a title after
  // its target is not matched.
  const std::regex link(R"(\]\(([^)\s]+)\))");
  int links = 0;
  for (const auto& page : pages) {
    // The regex iterator points into this string, which must therefore outlive the loop.
    const std::string text = suite_test::read_file(page);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
      std::string target = (*it)[1];
      // Links to other sites, mail addresses and headings of the same page are neither checked nor
      // counted.
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0 || target[0] == '#')
        continue;
      // "ravelt.md#beam" splits into "ravelt.md" and "beam"; without a "#" the whole target is
      // kept and the anchor is empty.
      const auto hash = target.find('#');
      const std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
      target = target.substr(0, hash);
      ++links;
      // Relative links start from the folder of the page that holds them, not from the top.
      const fs::path to = page.parent_path() / target;
      EXPECT_TRUE(fs::exists(to)) << page.filename() << " links to " << target << ", which does not exist";
      // Testing existence again keeps a missing page from being reported a second time for its
      // anchor.
      if (!anchor.empty() && to.extension() == ".md" && fs::exists(to)) {
        EXPECT_EQ(anchors_of(to).count(anchor), 1u)
            << page.filename() << " links to " << target << "#" << anchor << ", a heading it does not have";
      }
    }
  }
  // Guards against a pattern that matches nothing, which would let the loop pass without checking
  // a link.
  EXPECT_GT(links, 10);
}

}  // namespace
