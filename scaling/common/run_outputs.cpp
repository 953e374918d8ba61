/*
 * Keeps the list of output files a run writes under temporary names, and writes the run's failure
 * report. stage and write add entries to files_, current and staged look them up, and commit or
 * discard empties it. The destructor discards, so a set that goes without a commit drops its
 * temporaries. report_failure trims the message, prints it and hands it on to post_error.
 */
#include "run_outputs.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "output_file.hpp"

namespace kyp::scaling {

StagedOutputs::~StagedOutputs() { discard(); }

std::string StagedOutputs::stage(const std::string& path) {
  for (const auto& f : files_)
    if (f.path == path) return f.writing;
  files_.push_back(output_name(path));
  return files_.back().writing;
}

bool StagedOutputs::write(const std::string& path, std::string_view text, std::string& error) {
  // Staging first puts an entry in the list, so a path not staged before can be written too.
  stage(path);
  for (const auto& f : files_)
    if (f.path == path) return write_output_content(f, text, error);
  return false;
}

std::string StagedOutputs::current(const std::string& path) const {
  for (const auto& f : files_)
    if (f.path == path) return f.writing;
  return path;
}

bool StagedOutputs::staged(const std::string& path) const {
  for (const auto& f : files_)
    if (f.path == path) return true;
  return false;
}

bool StagedOutputs::commit(std::string& error) {
  std::error_code ec;
  while (!files_.empty()) {
    OutputName out = std::move(files_.front());
    // The entry leaves the list before it is renamed, so after a failure discard sees only the
    // files still waiting. Files renamed earlier in the loop keep their new content.
    files_.erase(files_.begin());
    // A file the run staged but never wrote keeps the earlier one.
    if (!out.direct() && !std::filesystem::exists(out.writing, ec)) {
      discard_output(out);
      continue;
    }
    const std::string writing = out.writing;
    if (!commit_output(out, error)) {
      std::remove(writing.c_str());
      discard();
      return false;
    }
  }
  return true;
}

void StagedOutputs::discard() {
  for (auto& f : files_) discard_output(f);
  files_.clear();
}

void post_error(const std::string& program, const std::string& message, const std::string& detail) {
  std::string first;
  std::size_t p = 0;
  while (p < message.size() && first.empty()) {
    std::size_t e = message.find('\n', p);
    if (e == std::string::npos) e = message.size();
    const std::string line = message.substr(p, e - p);
    // A blank line leaves a at npos and first empty, so the search moves on to the next line.
    const std::size_t a = line.find_first_not_of(" \t"), b = line.find_last_not_of(" \t\r");
    if (a != std::string::npos) first = line.substr(a, b - a + 1);
    p = e + 1;
  }
  std::string text = program + ": " + first + "\n";
  if (!detail.empty()) text += detail + "\n";
  // The report is best effort: a failure to write it cannot be reported.
  (void)write_file_replacing("POST_ERROR", text);
}

void report_failure(const std::string& program, const std::string& message, const std::string& detail) {
  const std::size_t a = message.find_first_not_of(" \n*");
  // A message of nothing but blanks, line ends and asterisks becomes "failed", so the report has a
  // text.
  std::string text = a == std::string::npos ? "failed" : message.substr(a);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
  std::fflush(stderr);
  post_error(program, text, detail);
}

}  // namespace kyp::scaling
