// The header check every MTZ file passes before the CCP4 library reads it.
#include "mtz_precheck.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace kyp {

namespace {

std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

}  // namespace

namespace {

// Limits of the library's record parser, which copies words into fixed
// buffers: the version stamp stands alone, a column label has at most 30
// characters, no word is longer than a crystal or dataset name (64), and
// the records hold no quotes (but the space-group name), comment marks or
// continuation marks.
bool record_fits(const std::string& rec) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while ((p = rec.find_first_not_of(' ', p)) != std::string::npos) {
    const std::size_t e = std::min(rec.find(' ', p), rec.size());
    words.push_back(rec.substr(p, e - p));
    p = e;
  }
  if (words.empty()) return true;
  // Its tokeniser takes quotes, "!" / "#" comments and "&" continuations,
  // which leave fields unset or join records beyond its buffers.
  if (words[0] != "TITLE") {
    const bool syminf = words[0] == "SYMINF";
    for (char c : rec)
      if (c == '"' || c == '!' || c == '#' || c == '&' || (c == '\'' && !syminf)) return false;
  }
  if (words[0] == "VERS") return words.size() == 2 && words[1].size() <= 10;
  // The records the library knows, each beginning in the first column, and
  // the number of numeric words the numeric ones must hold.
  static const std::vector<std::pair<std::string, int>> known = {
      {"TITLE", 0},   {"NCOL", 3},    {"CELL", 6},    {"SORT", 5},    {"SYMINF", 0}, {"SYMM", 0},
      {"RESO", 2},    {"VALM", 0},    {"COLUMN", 0},  {"COLSRC", 0},  {"COLGRP", 0}, {"COLPRO", 0},
      {"NDIF", 1},    {"PROJECT", 0}, {"CRYSTAL", 0}, {"DATASET", 0}, {"DCELL", 7},  {"DWAVEL", 2},
      {"BATCH", 0},   {"END", 0}};
  if (rec[0] == ' ') return false;
  const auto k = std::find_if(known.begin(), known.end(), [&](const auto& e) { return e.first == words[0]; });
  if (k == known.end()) return false;
  if (static_cast<int>(words.size()) < k->second + 1) return false;
  auto numeric = [&](std::size_t i) {
    char* end = nullptr;
    std::strtod(words[i].c_str(), &end);
    return end != words[i].c_str() && *end == '\0';
  };
  for (int i = 1; i <= k->second; ++i)
    if (!numeric(i)) return false;
  // PROJECT / CRYSTAL / DATASET: a number and a name
  if ((words[0] == "PROJECT" || words[0] == "CRYSTAL" || words[0] == "DATASET") &&
      (words.size() < 3 || !numeric(1)))
    return false;
  // COLUMN label type min max dataset
  if (words[0] == "COLUMN" && (words.size() < 6 || !numeric(3) || !numeric(4) || !numeric(5))) return false;
  for (const std::string& w : words)
    if (w.size() > 64) return false;
  if (words[0] == "COLUMN" && (words.size() < 3 || words[2].size() != 1)) return false;  // one-letter type
  if ((words[0] == "COLUMN" || words[0] == "COLSRC" || words[0] == "COLGRP" || words[0] == "COLPRO") &&
      words.size() > 1 && words[1].size() > 30)
    return false;
  return true;
}

}  // namespace

std::string mtz_precheck(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be opened";
  in.seekg(0, std::ios::end);
  const long long size = in.tellg();
  in.seekg(0);
  char head[12] = {};
  if (size < 12 || !in.read(head, 12)) return "is too short for an MTZ file";
  if (std::memcmp(head, "MTZ ", 4) != 0) return "lacks the MTZ stamp";
  std::uint32_t off;
  std::memcpy(&off, head + 4, 4);
  long long pos = (static_cast<long long>(off) - 1) * 4;
  if (pos < 12 || pos >= size) {
    off = swap32(off);
    pos = (static_cast<long long>(off) - 1) * 4;
  }
  if (pos < 12 || pos + 80 > size) return "has a header offset outside the file";
  in.seekg(pos);
  std::string header(static_cast<std::size_t>(size - pos), '\0');
  if (!in.read(header.data(), static_cast<std::streamsize>(header.size()))) return "cannot be read";
  long long ncol = -1, nref = -1, nbat = -1;
  std::size_t end = std::string::npos;
  for (std::size_t r = 0; r + 80 <= header.size(); r += 80) {
    const char* rec = header.data() + r;
    // The library parses these records into fixed buffers: only plain text.
    for (int i = 0; i < 80; ++i)
      if (rec[i] < 0x20 || rec[i] > 0x7e) return "has a damaged header record";
    const std::string text(rec, 80);
    if (!record_fits(text)) return "has a header record the library cannot take: " + text.substr(0, text.find_last_not_of(' ') + 1);
    if (std::memcmp(rec, "NCOL", 4) == 0) {
      const std::string text(rec + 4, 76);
      std::sscanf(text.c_str(), "%lld %lld %lld", &ncol, &nref, &nbat);
    }
    if (std::memcmp(rec, "END ", 4) == 0) {
      end = r + 80;
      break;
    }
  }
  if (end == std::string::npos) return "has a header without its END record";
  // The batch headers follow MTZBATS: per batch a "BH" record, a title
  // record, the orientation block (185 words: 29 integers, 156 reals) and
  // the axis-name record "BHCH"; the file ends with MTZENDOFHEADERS.
  std::size_t r = end;
  while (r + 80 <= header.size() && header.compare(r, 7, "MTZBATS") != 0 &&
         header.compare(r, 15, "MTZENDOFHEADERS") != 0)
    r += 80;
  if (r + 80 > header.size()) return "is truncated inside its headers";
  long long batches = 0;
  if (header.compare(r, 7, "MTZBATS") == 0) {
    for (r += 80;; r += 980, ++batches) {
      if (r + 80 > header.size()) return "is truncated inside its batch headers";
      if (header.compare(r, 15, "MTZENDOFHEADERS") == 0) break;
      if (r + 980 > header.size()) return "is truncated inside its batch headers";
      const std::string bh = header.substr(r, 80);
      long long num, nw, ni, nr;
      if (bh.compare(0, 2, "BH") != 0 || bh.compare(0, 4, "BHCH") == 0 ||
          std::sscanf(bh.c_str() + 2, "%lld %lld %lld %lld", &num, &nw, &ni, &nr) != 4 || nw != 185 ||
          ni != 29 || nr != 156 || header.compare(r + 80, 5, "TITLE") != 0 ||
          header.compare(r + 900, 4, "BHCH") != 0)
        return "has a damaged batch header";
      std::int32_t words[3];
      std::memcpy(words, header.data() + r + 160, sizeof words);
      if (words[0] != 185 || words[1] != 29 || words[2] != 156) return "has a damaged batch header";
      for (std::size_t i = r; i < r + 160; ++i)
        if (header[i] < 0x20 || header[i] > 0x7e) return "has a damaged batch header";
      for (std::size_t i = r + 900; i < r + 980; ++i)
        if (header[i] < 0x20 || header[i] > 0x7e) return "has a damaged batch header";
    }
  }
  // The reflection data fill the file from byte 80 up to the header.
  if (ncol < 1 || nref < 0 || 80 + 4 * ncol * nref != pos)
    return "has column and reflection counts that disagree with its size";
  if (nbat != batches) return "has a batch count that disagrees with its batch headers";
  return "";
}

}  // namespace kyp
