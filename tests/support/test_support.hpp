// Small helpers shared by the suite's tests: scratch directories, whole-file
// reads and writes, and running a program with captured output.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace suite_test {

// A fresh, empty directory under the build tree's test-tmp folder, removed
// when the object goes out of scope (kept when SUITE_KEEP_TMP is set). With
// `single_word` its path holds no blank: for programs that keep a directory
// as one word it is made in the system's temporary directory when the build
// tree's path holds one.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "t", bool single_word = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// Sets (or, with unset = true, removes) an environment variable for the
// lifetime of the object and restores the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value, bool unset = false);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_old_ = false;
  std::string old_;
};

std::string read_file(const std::filesystem::path& p);
std::vector<unsigned char> read_bytes(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);
void write_bytes(const std::filesystem::path& p, const std::vector<unsigned char>& bytes);
// The "key value" lines of a text (as the scorers' --keys files hold them),
// each value read as a number ("nan" for a figure with no observations).
std::map<std::string, double> read_keys(const std::string& text);
// The numbers of each line of a text, a row per line (empty for a line
// without numbers); reading a line stops at its first word that is no number.
std::vector<std::vector<double>> number_rows(const std::string& text);

struct RunResult {
  int status = -1;        // exit status, or 128 + signal number
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs argv[0] (a path) with the given arguments, feeding `input` on standard
// input, in the working directory `cwd` (empty: the current one); extra
// environment entries "NAME=value" are added to the inherited environment.
RunResult run_program(const std::vector<std::string>& argv, const std::string& input = "",
                      const std::filesystem::path& cwd = {},
                      const std::vector<std::string>& extra_env = {});

// Runs argv[0] (a path) on a pseudo-terminal of 24 x 80 in `cwd`, with the
// extra environment entries "NAME=value", the `input` typed at once; the
// terminal's text goes to `screen`. Returns the exit status (128 + signal
// number after a signal), -1 when no pseudo-terminal could be made. Reading
// stops when the terminal is silent for 20 s.
int run_on_terminal(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    const std::vector<std::string>& extra_env, const std::string& input,
                    std::string& screen);

// Path of a suite program in the build tree's bin/ folder.
std::string bin_path(const std::string& program);

// A word for a /bin/sh command line that the shell reads back as `text`,
// whatever it holds (blanks, quotes): single-quoted, each ' written '\''.
std::string shell_quote(const std::string& text);

// The last n characters of a program's output, for failure messages.
inline std::string tail_of(const std::string& text, std::size_t n = 4000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

}  // namespace suite_test
