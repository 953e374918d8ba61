// The header check every MTZ file passes before the CCP4 library reads it.
#include "mtz_precheck.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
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

// The separators of the library's record parser (runs of them count once).
const char* const delimiters = " ,=";

// The words of a record as the library's parser divides them where no
// quotes or comment marks stand.
std::vector<std::string> split(const std::string& rec) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while ((p = rec.find_first_not_of(delimiters, p)) != std::string::npos) {
    const std::size_t e = std::min(rec.find_first_of(delimiters, p), rec.size());
    words.push_back(rec.substr(p, e - p));
    p = e;
  }
  return words;
}

// The words of a record as the library's parser reads them where quotes
// and comment marks may stand (titles): a "!" or "#" outside quotes begins
// a comment; a quote opening a word encloses it up to the same quote
// before a separator or the record's end, and a word whose quote does not
// close is lost with the rest of the record; quotes elsewhere are plain.
std::vector<std::string> parser_words(const std::string& rec) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while ((p = rec.find_first_not_of(delimiters, p)) != std::string::npos) {
    const char c = rec[p];
    if (c == '!' || c == '#') break;
    if (c == '\'' || c == '"') {
      std::size_t e = p + 1;
      while (e < rec.size() &&
             !(rec[e] == c && (e + 1 == rec.size() || std::strchr(delimiters, rec[e + 1]))))
        ++e;
      if (e >= rec.size()) break;
      words.push_back(rec.substr(p + 1, e - p - 1));
      p = e + 1;
      continue;
    }
    std::size_t e = p;
    while (e < rec.size() && !std::strchr(delimiters, rec[e]) && rec[e] != '!' && rec[e] != '#') ++e;
    words.push_back(rec.substr(p, e - p));
    p = e;
  }
  return words;
}

// Whether the parser takes a record as continued on the next line (its last
// word a lone "-", "&" or "\\"): it then reads standard input.
bool continued(const std::string& rec) {
  const std::vector<std::string> words = parser_words(rec);
  return !words.empty() && (words.back() == "-" || words.back() == "&" || words.back() == "\\");
}

// Limits of the library's record parser, which copies words into fixed
// buffers: the version stamp stands alone, a column label has at most 30
// characters, no word is longer than a crystal or dataset name (64), and
// the records hold no quotes (but the space-group name), comment marks or
// continuation marks.
bool record_fits(const std::string& rec) {
  const std::vector<std::string> words = split(rec);
  if (words.empty()) return true;
  // Its tokeniser takes quotes and "!" / "#" comments, which leave fields
  // unset, and a continuation mark, which joins the record to lines it reads
  // from standard input beyond its buffers; a title may hold quotes and
  // marks, but no record may be continued.
  if (continued(rec)) return false;
  if (words[0] != "TITLE") {
    const bool syminf = words[0] == "SYMINF";
    for (char c : rec)
      if (c == '"' || c == '!' || c == '#' || c == '&' || c == '\\' || (c == '\'' && !syminf))
        return false;
  }
  if (words[0] == "VERS") return words.size() == 2 && words[1].size() <= 10;
  // The records the library knows, each beginning in the first column, and
  // the number of numeric words the numeric ones must hold.
  static const std::vector<std::pair<std::string, int>> known = {
      {"TITLE", 0},   {"NCOL", 3},   {"CELL", 6},   {"SORT", 5},    {"SYMINF", 0},
      {"SYMM", 0},    {"RESO", 2},   {"VALM", 0},   {"COLUMN", 0},  {"COLSRC", 0},
      {"COLGRP", 0},  {"COLPRO", 0}, {"NDIF", 1},   {"PROJECT", 0}, {"CRYSTAL", 0},
      {"DATASET", 0}, {"DCELL", 7},  {"DWAVEL", 2}, {"BATCH", 0},   {"END", 0}};
  if (rec[0] == ' ') return false;
  const auto k =
      std::find_if(known.begin(), known.end(), [&](const auto& e) { return e.first == words[0]; });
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
  if (words[0] == "COLUMN" && (words.size() < 6 || !numeric(3) || !numeric(4) || !numeric(5)))
    return false;
  for (const std::string& w : words)
    if (w.size() > 64) return false;
  if (words[0] == "COLUMN" && (words.size() < 3 || words[2].size() != 1))
    return false;  // one-letter type
  if ((words[0] == "COLUMN" || words[0] == "COLSRC" || words[0] == "COLGRP" ||
       words[0] == "COLPRO") &&
      words.size() > 1 && words[1].size() > 30)
    return false;
  return true;
}

// The quotes of a SYMINF record (nsym nsymp lattice number 'space group'
// point group): none, or one pair that opens and closes the space-group
// name as a word (the parser's reading of other quotes joins or drops
// words).
bool syminf_quotes(const std::string& rec) {
  const std::size_t open = rec.find('\'');
  if (open == std::string::npos) return true;
  const std::size_t close = rec.find('\'', open + 1);
  return open > 0 && rec[open - 1] == ' ' && close != std::string::npos &&
         (close + 1 == rec.size() || rec[close + 1] == ' ') &&
         rec.find('\'', close + 1) == std::string::npos;
}

bool integer(const std::string& w, long long lo, long long hi, long long* out = nullptr) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(w.c_str(), &end, 10);
  if (end == w.c_str() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}

// An operator as the library's symmetry parser takes it: three
// comma-separated parts, each a sum of terms [+-] n[.n][/n] [*] X|Y|Z, or
// [+-] X|Y|Z, or a number alone (blanks anywhere between).
bool symmetry_operator(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != ' ') t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t s0 = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    return i > s0;
  };
  auto axis = [&] {
    if (i < t.size() && (t[i] == 'X' || t[i] == 'Y' || t[i] == 'Z')) {
      ++i;
      return true;
    }
    return false;
  };
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (i >= t.size() || t[i] != ',') return false;
      ++i;
    }
    int terms = 0;
    while (i < t.size() && t[i] != ',') {
      if (t[i] == '+' || t[i] == '-')
        ++i;
      else if (terms > 0)
        return false;
      if (digits()) {
        if (i < t.size() && t[i] == '.') {
          ++i;
          if (!digits()) return false;
        }
        if (i < t.size() && t[i] == '/') {
          ++i;
          if (!digits()) return false;
        }
        if (i < t.size() && t[i] == '*') {
          ++i;
          if (!axis()) return false;
        } else {
          axis();
        }
      } else if (!axis()) {
        return false;
      }
      ++terms;
    }
    if (terms == 0) return false;
  }
  return i == t.size();
}

// The relations between the main header's records that the library relies
// on when it builds its crystal, dataset and column lists: one VERS first,
// one NCOL before the columns and as many COLUMN records as it states,
// column sources and groups naming a column, datasets numbered once with
// their project and crystal, columns and dataset cells naming a dataset,
// NDIF datasets, at most 192 operators that parse, SYMINF counts that fit,
// and BATCH numbers that are integers.
std::string header_relations(const std::vector<std::string>& recs, long long ncol,
                             std::vector<long long>& batch_numbers) {
  std::vector<std::string> labels;
  std::vector<long long> datasets, projects, crystals;
  std::vector<std::pair<long long, std::string>>
      used;  // dataset numbers named by columns and cells
  long long ndif = -1;
  int nvers = 0, nncol = 0, ncell = 0, nsymm = 0, nsyminf = 0;
  long long syminf_nsym = -1;
  auto has = [](const std::vector<long long>& v, long long x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  };
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const std::vector<std::string> w = split(recs[i]);
    if (w.empty()) continue;
    const std::string& key = w[0];
    if (i == 0 && key != "VERS") return "does not begin with its VERS record";
    if (key == "VERS" && ++nvers > 1) return "has more than one VERS record";
    if (key == "NCOL" && ++nncol > 1) return "has more than one NCOL record";
    if (key == "CELL" && ++ncell > 1) return "has more than one CELL record";
    if (key == "COLUMN") {
      if (nncol == 0) return "has a COLUMN record before NCOL";
      if (std::find(labels.begin(), labels.end(), w[1]) != labels.end())
        return "has two columns labelled " + w[1];
      labels.push_back(w[1]);
      long long set = 0;
      if (!integer(w[5], 0, 1000000, &set)) return "has a column " + w[1] + " without its dataset";
      used.emplace_back(set, "column " + w[1]);
      if (w.size() != 6) return "has a COLUMN record of " + std::to_string(w.size()) + " words";
    } else if (key == "COLSRC" || key == "COLGRP" || key == "COLPRO") {
      if (w.size() < 2 || std::find(labels.begin(), labels.end(), w[1]) == labels.end())
        return "has a " + key + " record of no column";
    } else if (key == "NDIF") {
      if (ndif >= 0 || !integer(w[1], 0, 100000, &ndif)) return "has a damaged NDIF record";
    } else if (key == "PROJECT" || key == "CRYSTAL" || key == "DATASET") {
      long long id = 0;
      if (ndif < 0) return "has a " + key + " record before NDIF";
      if (!integer(w[1], 0, 1000000, &id)) return "has a " + key + " record without its number";
      if (w.size() != 3) return "has a " + key + " record of other than a number and a name";
      // the library keeps number 0 for its base crystal "HKL_base"
      if ((id == 0) != (w[2] == "HKL_base"))
        return "has a " + key + " record that misplaces HKL_base";
      if (key == "PROJECT") {
        if (has(projects, id)) return "has project " + w[1] + " twice";
        projects.push_back(id);
      } else if (key == "CRYSTAL") {
        if (!has(projects, id) || has(crystals, id))
          return "has crystal " + w[1] + " without its project";
        crystals.push_back(id);
      } else {
        if (!has(crystals, id) || has(datasets, id))
          return "has dataset " + w[1] + " without its crystal";
        datasets.push_back(id);
        if (static_cast<long long>(datasets.size()) > ndif)
          return "has more datasets than NDIF states";
      }
    } else if (key == "DCELL" || key == "DWAVEL") {
      long long id = 0;
      if (!integer(w[1], 0, 1000000, &id)) return "has a " + key + " record without its dataset";
      used.emplace_back(id, key + " record");
    } else if (key == "SYMINF") {
      long long nsymp = 0;
      if (!syminf_quotes(recs[i])) return "has a damaged SYMINF record";
      const std::vector<std::string> sw = parser_words(recs[i]);
      if (++nsyminf > 1 || sw.size() < 5 ||
          !integer(sw[1], 0, 192, &syminf_nsym) || !integer(sw[2], 0, 192, &nsymp) ||
          nsymp > syminf_nsym || !integer(sw[4], -1, 100000))
        return "has a damaged SYMINF record";
      // the library copies the names into fields of 20 and 10 characters
      if (sw.size() >= 7 && (sw[5].size() > 20 || sw[6].size() > 10))
        return "has a space-group or point-group name longer than the library takes";
    } else if (key == "SYMM") {
      if (++nsymm > 192) return "has more than 192 symmetry operators";
      std::string op = recs[i].substr(4);
      if (!symmetry_operator(op)) return "has a symmetry operator the library cannot parse";
    } else if (key == "BATCH") {
      for (std::size_t j = 1; j < w.size(); ++j) {
        long long b = 0;
        if (!integer(w[j], -99999999, 999999999, &b))
          return "has a BATCH number that is not an integer";
        batch_numbers.push_back(b);
      }
    } else if (key == "SORT") {
      // a sort key above 0 is a column number: the library looks it up in
      // its table of the file's columns without a bound
      for (std::size_t j = 1; j < w.size() && j <= 5; ++j)
        if (std::strtod(w[j].c_str(), nullptr) >= static_cast<double>(ncol) + 1)
          return "has a sort key beyond its columns";
    } else if (key == "VALM") {
      if (w.size() != 2 || (w[1] != "NAN" && !std::isfinite(std::strtod(w[1].c_str(), nullptr))))
        return "has a damaged VALM record";
    }
  }
  if (nvers == 0 || nncol == 0 || ncell == 0) return "lacks its VERS, NCOL or CELL record";
  for (const auto& [id, what] : used)
    if (!has(datasets, id)) return "has a " + what + " of undeclared dataset " + std::to_string(id);
  if (static_cast<long long>(labels.size()) != ncol)
    return "states " + std::to_string(ncol) + " columns but describes " +
           std::to_string(labels.size());
  if (ndif >= 0 && static_cast<long long>(datasets.size()) != ndif)
    return "states " + std::to_string(ndif) + " datasets but describes " +
           std::to_string(datasets.size());
  if (syminf_nsym >= 0 && nsymm != syminf_nsym)
    return "states " + std::to_string(syminf_nsym) + " symmetry operators but holds " +
           std::to_string(nsymm);
  return "";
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
  std::vector<std::string> records;
  for (std::size_t r = 0; r + 80 <= header.size(); r += 80) {
    const char* rec = header.data() + r;
    // The library parses these records into fixed buffers: only plain text.
    for (int i = 0; i < 80; ++i)
      if (rec[i] < 0x20 || rec[i] > 0x7e) return "has a damaged header record";
    const std::string text(rec, 80);
    if (!record_fits(text))
      return "has a header record the library cannot take: " +
             text.substr(0, text.find_last_not_of(' ') + 1);
    records.push_back(text);
    if (std::memcmp(rec, "NCOL", 4) == 0) {
      const std::vector<std::string> w = split(text);
      if (w.size() != 4 || !integer(w[1], 0, 100000, &ncol) ||
          !integer(w[2], 0, 1LL << 40, &nref) || !integer(w[3], 0, 10000000, &nbat))
        return "has a damaged NCOL record";
    }
    if (std::memcmp(rec, "END", 3) == 0 && text.find_first_not_of(' ', 3) == std::string::npos) {
      end = r + 80;
      break;
    }
  }
  if (end == std::string::npos) return "has a header without its END record";
  std::vector<long long> batch_numbers;
  const std::string relations = header_relations(records, ncol, batch_numbers);
  if (!relations.empty()) return relations;
  // Some writers (gemmi 0.5.7) put the batch list once per dataset, with
  // numbers of their own: a list of NCOL's count repeated identically is
  // taken as that list once, and its numbers are not matched against the
  // batch headers, from which the library takes the batches. A list
  // repeated with other numbers is refused.
  const long long listed = static_cast<long long>(batch_numbers.size());
  bool repeated = false;
  if (nbat > 0 && listed > nbat && listed % nbat == 0) {
    for (long long i = nbat; i < listed; ++i)
      if (batch_numbers[static_cast<std::size_t>(i)] !=
          batch_numbers[static_cast<std::size_t>(i % nbat)])
        return "repeats its batch list of " + std::to_string(nbat) +
               " batches with other numbers (" + std::to_string(listed) + " listed)";
    batch_numbers.resize(static_cast<std::size_t>(nbat));
    repeated = true;
  }
  if (static_cast<long long>(batch_numbers.size()) != nbat)
    return "lists " + std::to_string(batch_numbers.size()) + " batches but NCOL states " +
           std::to_string(nbat);
  // After END: the history ("MTZHIST n" and n records of text), then the
  // batch headers after MTZBATS: per batch a "BH" record, a title record,
  // the orientation block (185 words: 29 integers, 156 reals) and the
  // axis-name record "BHCH"; the headers end with MTZENDOFHEADERS.
  std::size_t r = end;
  auto text_record = [&](std::size_t at) {
    for (std::size_t i = at; i < at + 80; ++i)
      if (header[i] < 0x20 || header[i] > 0x7e) return false;
    return true;
  };
  // A record that is its keyword and blanks (the library's parser reads
  // continuation and comment marks in it).
  auto bare_record = [&](std::size_t at, const char* key) {
    const std::size_t n = std::strlen(key);
    if (at + 80 > header.size() || header.compare(at, n, key) != 0) return false;
    for (std::size_t i = at + n; i < at + 80; ++i)
      if (header[i] != ' ') return false;
    return true;
  };
  // The axis-name record: plain words without the parser's marks, and not
  // ending in a lone "-", which the parser takes as a continuation into the
  // next batch's records (it then overruns its buffers). The library copies the
  // names when the record holds one or three of them, each into a field of
  // 8 characters (longer names overrun it).
  auto names_record = [&](std::size_t at) {
    if (!text_record(at)) return false;
    for (std::size_t i = at; i < at + 80; ++i)
      if (std::strchr("\"'!#&\\", header[i]) != nullptr) return false;
    if (continued(header.substr(at, 80))) return false;
    const std::vector<std::string> names = split(header.substr(at, 80));
    if (names.size() == 2 || names.size() == 4)
      for (std::size_t i = 1; i < names.size(); ++i)
        if (names[i].size() > 8) return false;
    return true;
  };
  if (r + 80 <= header.size() && header.compare(r, 7, "MTZHIST") == 0) {
    long long nhist = 0;
    const std::vector<std::string> w = split(header.substr(r, 80));
    if (w.size() != 2 || !integer(w[1], 0, 30) || !text_record(r))
      return "has a damaged history record";
    integer(w[1], 0, 30, &nhist);
    r += 80;
    for (long long i = 0; i < nhist; ++i, r += 80)
      if (r + 80 > header.size() || !text_record(r)) return "has a damaged history";
  }
  if (r + 80 > header.size()) return "is truncated inside its headers";
  long long batches = 0;
  if (header.compare(r, 7, "MTZBATS") == 0) {
    if (!bare_record(r, "MTZBATS")) return "has a damaged MTZBATS record";
    for (r += 80;; r += 980, ++batches) {
      if (r + 80 > header.size()) return "is truncated inside its batch headers";
      if (header.compare(r, 15, "MTZENDOFHEADERS") == 0) {
        if (!bare_record(r, "MTZENDOFHEADERS")) return "has a damaged MTZENDOFHEADERS record";
        break;
      }
      if (r + 980 > header.size()) return "is truncated inside its batch headers";
      const std::string bh = header.substr(r, 80);
      const std::vector<std::string> w = split(bh);
      long long num = 0;
      if (w.size() != 5 || w[0] != "BH" || !integer(w[1], -99999999, 999999999, &num) ||
          w[2] != "185" || w[3] != "29" || w[4] != "156" ||
          header.compare(r + 80, 5, "TITLE") != 0 || header.compare(r + 900, 4, "BHCH") != 0)
        return "has a damaged batch header";
      if (batches >= nbat || (!repeated && batch_numbers[static_cast<std::size_t>(batches)] != num))
        return "has batch header " + std::to_string(num) +
               " that its BATCH records do not list there";
      std::int32_t words[29];
      std::memcpy(words, header.data() + r + 160, sizeof words);
      if (words[0] != 185 || words[1] != 29 || words[2] != 156) return "has a damaged batch header";
      // counts the library uses as indices into its fixed arrays:
      // missetting sets (2), scan axis and goniostat axes (3), detectors (2)
      if (words[10] < 0 || words[10] > 2 || words[15] < 0 || words[15] > 3 || words[17] < 0 ||
          words[17] > 3 || words[19] < 0 || words[19] > 2)
        return "has batch " + std::to_string(num) + " with counts outside the library's arrays";
      if (!text_record(r) || !text_record(r + 80) || !names_record(r + 900))
        return "has a damaged batch header";
    }
  } else if (!bare_record(r, "MTZENDOFHEADERS")) {
    return "has an unknown or damaged record after its END record";
  }
  // The reflection data fill the file from byte 80 up to the header.
  if (ncol < 1 || nref < 0 || 80 + 4 * ncol * nref != pos)
    return "has column and reflection counts that disagree with its size";
  if (nbat != batches) return "has a batch count that disagrees with its batch headers";
  if (r + 80 != header.size() && header.size() - (r + 80) >= 80)
    return "has records after MTZENDOFHEADERS";
  return "";
}

}  // namespace kyp
