/*
 * Picks values out of two kinds of text written by the integration program. For a saved set,
 * import_saved_set walks the lines from saved_set_lines, matches the first word with keyword_is
 * and collects tag and value pairs; a matrix keyword makes it fetch a second text and pass it to
 * matrix_file_cell. For a refinement log, refit_harvest_text scans the whole text and formats the
 * last values found. Values from a saved set stay text throughout, while those of the log are
 * converted and printed anew.
 */
#include "session_logs.hpp"

#include <cstdio>
#include <cstring>

#include "util_common.hpp"

namespace kyp::utils {

namespace {

// The lines of a text, the last one also when it has no line end.
std::vector<std::string_view> all_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\n\nb\n" gives "a", "" and
  // "b": the inner empty line is kept, but the final line end adds none.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Upper or lower case, not mixed: the first n letters of `word` equal those
// of `upper` or of its lower-case form.
bool keyword_is(const std::string& word, const char* upper, std::size_t n) {
  // The buffer limits n to 8. Since n letters are compared, "RESOLUTION" and "resolution" both
  // match "RESOL", whereas "Resolution" and the shorter "RES" do not.
  char lower[8] = {};
  for (std::size_t i = 0; i < n; ++i)
    lower[i] =
        static_cast<char>(upper[i] >= 'A' && upper[i] <= 'Z' ? upper[i] - 'A' + 'a' : upper[i]);
  return std::strncmp(word.c_str(), upper, n) == 0 || std::strncmp(word.c_str(), lower, n) == 0;
}

}  // namespace

std::vector<std::string> saved_set_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : all_lines(text)) {
    if (line.empty() || line.size() > MAX_SAVED_LINE) break;
    out.emplace_back(line);
  }
  return out;
}

std::optional<std::array<std::string, 6>> matrix_file_cell(std::string_view text) {
  const std::vector<std::string> lines = saved_set_lines(text);
  // An empty or overlong line among the first eight ends saved_set_lines early, so such a file
  // also counts as having no cell.
  if (lines.size() < 8) return std::nullopt;
  const std::vector<std::string> words = split_words(lines[7]);
  if (words.size() < 6) return std::nullopt;
  std::array<std::string, 6> cell;
  for (std::size_t i = 0; i < 6; ++i) {
    // The number is parsed as a check; the word itself is kept, so "78.10" is passed on with its
    // digits unchanged.
    if (!parse_double(words[i])) return std::nullopt;
    cell[i] = words[i];
  }
  return cell;
}

SessionImport import_saved_set(
    std::string_view text, const std::string& source,
    const std::function<std::optional<std::string>(const std::string&)>& read_file) {
  struct Single {
    const char* key;
    const char* tag;
  };
  static constexpr Single singles[] = {
      {"RESOL", "Resolution"}, {"WAVEL", "Wavelength"},    {"DISTA", "Distance"},
      {"TWOTH", "Twotheta"},   {"MOSAI", "Ravelt_Mosaic"}, {"SYMME", "Space_group_number"},
  };
  static constexpr const char* cell_tags[6] = {"Cell_A",     "Cell_B",    "Cell_C",
                                               "Cell_Alpha", "Cell_Beta", "Cell_Gamma"};
  SessionImport out;
  int number = 0;
  for (const std::string& line : saved_set_lines(text)) {
    // Counted before blank lines are skipped, so that the number in an error message is the line's
    // place in the text.
    ++number;
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) continue;
    const std::string& key = words[0];
    // n includes the keyword itself, so need(3) fails on "BEAM 90" and reports that 2 values are
    // needed.
    auto need = [&](std::size_t n) {
      if (words.size() < n)
        throw UtilError("saved set " + source + ", line " + std::to_string(number) + " \"" + line +
                        "\": " + key + " needs " + std::to_string(n - 1) +
                        (n == 2 ? " value" : " values"));
    };
    if (keyword_is(key, "PROF", 4)) break;
    if (keyword_is(key, "BEAM", 4)) {
      need(3);
      out.values.push_back({"Beam_X", words[1]});
      out.values.push_back({"Beam_Y", words[2]});
      continue;
    }
    if (keyword_is(key, "MATRI", 5)) {
      need(2);
      const auto matrix = read_file(words[1]);
      // An unusable matrix file costs just the cell: a warning is stored and the import goes on,
      // while a keyword line that is too short ends it with an exception.
      if (!matrix) {
        out.warnings.push_back("cannot read matrix file " + words[1] + "; cell not imported");
        continue;
      }
      const auto cell = matrix_file_cell(*matrix);
      if (!cell) {
        out.warnings.push_back("matrix file " + words[1] +
                               " has no eighth line of six cell numbers; cell not imported");
        continue;
      }
      for (std::size_t i = 0; i < 6; ++i) out.values.push_back({cell_tags[i], (*cell)[i]});
      continue;
    }
    for (const Single& s : singles) {
      if (!keyword_is(key, s.key, 5)) continue;
      need(2);
      out.values.push_back({s.tag, words[1]});
      break;
    }
  }
  return out;
}

std::string refit_harvest_text(std::string_view log) {
  // step 2
  const std::vector<std::string_view> lines = all_lines(log);
  std::optional<std::string> numbers, mosaic;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line holding both words counts as an XTOFD line. Later matches overwrite earlier ones,
    // which leaves the last of each kind.
    const bool xtofd = lines[i].find("XTOFD") != std::string_view::npos;
    if (!xtofd && lines[i].find("Mosaic") == std::string_view::npos) continue;
    if (i + 1 >= lines.size())
      throw UtilError(xtofd ? "Unexpected EOF after an XTOFD line."
                            : "Unexpected EOF after a Mosaic line.");
    (xtofd ? numbers : mosaic) = std::string(lines[i + 1]);
    ++i;  // the kept line is not examined itself
  }
  // step 3
  float v[4];
  const std::string kept = numbers.value_or("");
  // Four numbers must convert although the third is not printed: "1 2 3 4" yields 1, 2 and 4, and
  // "1 2 4" is an error.
  if (std::sscanf(kept.c_str(), "%f%f%f%f", &v[0], &v[1], &v[2], &v[3]) != 4)
    throw UtilError("Fewer than 4 numbers on line following XTOFD.\n" + kept);
  // step 4
  float m = 0.0f;
  // The skipped first word does not count as a conversion, so success is 1. A line without a
  // number in second place gives 0 rather than an error.
  if (mosaic && std::sscanf(mosaic->c_str(), "%*s%f", &m) != 1) m = 0.0f;
  // step 5
  char buf[128];
  std::snprintf(buf, sizeof buf, "%9.3f %9.3f %9.3f\n%8.4f\n", static_cast<double>(v[0]),
                static_cast<double>(v[1]), static_cast<double>(v[3]), static_cast<double>(m));
  return buf;
}

}  // namespace kyp::utils
