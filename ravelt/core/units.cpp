/*
 * Sends each line of program text to the streams set in a Units and reports whether those streams
 * have taken it. All the line writers end in put(), which skips an unset stream, so a caller may
 * write before a file is open. The three open functions share open_owned(), which keeps the file
 * object and points the public stream at it. Write errors stay in the streams until
 * failed_output() or close_summary_file() looks for them.
 */
#include "units.hpp"

#include <cstdarg>
#include <ostream>
#include <string>
#include <utility>

#include "errors.hpp"

namespace rav::core {

namespace {
void put(std::ostream* os, std::string_view line) {
  if (os == nullptr) return;
  os->write(line.data(), static_cast<std::streamsize>(line.size()));
  os->put('\n');
}
}  // namespace

void Units::reset_debug() {
  DEBUGSW.fill(0);
  DEBUGLEVEL.fill(100);
}

void Units::msg(std::string_view line) {
  put(log, line);
  // With log and terminal on one stream, the second test keeps the line from appearing twice.
  if (ONLINE && term != log) put(term, line);
}

void Units::msgf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string line = vstrf(fmt, ap);
  va_end(ap);
  msg(line);
}

void Units::log_line(std::string_view line) { put(log, line); }
void Units::term_line(std::string_view line) { put(term, line); }
void Units::term_text(std::string_view text) {
  if (term == nullptr) return;
  term->write(text.data(), static_cast<std::streamsize>(text.size()));
  term->flush();
}
void Units::sum_line(std::string_view line) { put(summary, line); }
void Units::brief_line(std::string_view line) {
  if (BRIEFOUT) put(brief, line);
}
void Units::stdout_line(std::string_view line) { put(stdout_, line); }

void Units::flush() {
  for (std::ostream* os : {log, term, summary, brief, stdout_})
    if (os != nullptr) os->flush();
}

namespace {
bool open_owned(const std::string& path, std::unique_ptr<std::ofstream>& own,
                std::ostream*& stream) {
  // The new file is opened before the old one is let go, so a failure leaves own and stream as
  // they were.
  auto f = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
  if (!*f) return false;
  own = std::move(f);
  stream = own.get();
  return true;
}
}  // namespace

bool Units::open_log_file(const std::string& path) {
  if (!open_owned(path, own_log_, log)) return false;
  log_name = path;
  return true;
}

bool Units::open_summary_file(const std::string& path) {
  if (!open_owned(path, own_summary_, summary)) return false;
  summary_name = path;
  return true;
}

bool Units::open_brief_file(const std::string& path) {
  if (!open_owned(path, own_brief_, brief)) return false;
  brief_name = path;
  return true;
}

std::string Units::failed_output() {
  const std::pair<std::ostream*, std::string> streams[] = {
      {log, log == stdout_ ? std::string() : "the log file " + log_name},
      {summary, "the summary file " + summary_name},
      {brief, "the brief output file " + brief_name},
      {stdout_, std::string()},
      {ONLINE ? term : nullptr, std::string()}};
  for (const auto& [os, name] : streams) {
    if (os == nullptr) continue;
    // Flushing first brings out a write error still hidden in the buffer.
    os->flush();
    if (os->fail()) return name.empty() ? std::string("standard output") : name;
  }
  return "";
}

bool Units::close_summary_file() {
  // A summary stream handed in from elsewhere is left alone and counts as success.
  if (!own_summary_) return true;
  own_summary_->flush();
  bool ok = !own_summary_->fail();
  own_summary_->close();
  ok = ok && !own_summary_->fail();
  own_summary_.reset();
  summary = nullptr;
  return ok;
}

}  // namespace rav::core
