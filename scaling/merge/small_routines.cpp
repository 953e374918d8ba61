/*
 * Helpers shared by the scaling steps: output streams, log text and small tests on reflections.
 * Fatal errors end in stop_job, which throws JobStop, so callers get no error code to check.
 * Output files are opened under a staged name from job.outputs and closed with a check that the
 * data was written.
 */
#include <cstdarg>
#include <cmath>
#include <ctime>

#include "basic_math.hpp"
#include "job.hpp"
#include "output_file.hpp"

namespace kyp::scaling {

// No separator is added, so dir must end in one: "out/" and "x" give "out/x".
std::string attach_path(const std::string& dir, const std::string& name) { return dir + name; }

std::string sorted_ref_path(const ScaleJob& job) {
  return job.outputs.current(attach_path(job.sb.out_dir, "SORTED_REF"));
}

// Does not return. The text is flushed before the throw, and written once if also is the log
// itself.
void stop_job(std::FILE* log, const std::string& text, std::FILE* also) {
  std::fputs(text.c_str(), log);
  std::fflush(log);
  if (also && also != log) {
    std::fputs(text.c_str(), also);
    std::fflush(also);
  }
  throw JobStop{1, text};
}

std::FILE* open_output(ScaleJob& job, const std::string& path, const std::string& what) {
  std::FILE* f = std::fopen(job.outputs.stage(path).c_str(), "w");
  if (!f) stop_job(job.log, "ERROR: cannot open " + what + " " + path + " for writing\n");
  return f;
}

void close_output(ScaleJob& job, std::FILE*& f, const std::string& path) {
  if (!f) return;
  std::string why;
  const bool ok = close_stream_checked(f, why);
  // Cleared before a possible throw, so closing the same stream again does nothing.
  f = nullptr;
  if (!ok) stop_job(job.log, "ERROR: cannot write " + path + ": " + why + "\n");
}

std::string strprintf(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  // Text beyond 1023 characters is cut off.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

void banner(std::FILE* out, const char* title) {
  static const char stars[] = "**********************************************************";
  std::fprintf(out, "\n%s\n\n%s\n\n%s\n\n\n", stars, title, stars);
}

void print_time(std::FILE* log) {
  const std::time_t t = std::time(nullptr);
  char buf[64];
  std::tm tmv{};
  localtime_r(&t, &tmv);
  asctime_r(&tmv, buf);
  std::fprintf(log, "\nTIME STAMP: %s\n", buf);
}

// Spacing d = 1/|a·h|; indices 0 0 0 give a zero length and thus infinity.
float get_resolution(const matrix_3x3& a, int h, int k, int l) {
  const float hv[3] = {float(h), float(k), float(l)};
  float p[3];
  mat33xvec3(flat(a), hv, p);
  return float(1.0 / std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]));
}

// Returns 1 for a spacing outside the limits; a value equal to either limit passes.
int resolution_test(const float* limits, float d) { return d < limits[0] || d > limits[1]; }

// The intensity test comes first: a weak reflection gets 1 whatever its code.
void flags(int code, int& status, float intensity, float error, float cutoff) {
  const float t = cutoff * error;
  if (intensity < t) status = 1;
  else status = code != 0 ? 0 : 2;
}

int el_status(int code) { return code >= 1 && code <= 9 ? 1 : code > 10 ? 2 : 0; }

// Stops at the first reflection whose frame number cannot index the job's frames.
void check_frames_listed(const ScaleJob& job, const std::vector<reflection>& list) {
  for (const reflection& r : list) {
    if (r.frame >= 0 && r.frame < job.nframes()) continue;
    stop_job(job.log,
             strprintf("\nERROR: reflection (%d %d %d) in the combined file SORTED_REF\n"
                       "belongs to a frame # %d which is not listed in the\n"
                       "parameter input file. Please recombine frames.\n\n",
                       r.h, r.k, r.l, r.frame));
  }
}

}  // namespace kyp::scaling
