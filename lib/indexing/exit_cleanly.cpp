/*
 * Ends a program with a status and offers small string helpers plus an error report for
 * Fortran-style callers. On failure the reason goes to a file first, then both output streams are
 * flushed and the process ends, so no code after the call runs. The error report, in contrast,
 * only prints and lets its caller go on.
 */
#include "exit_cleanly.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_file.hpp"

namespace kyp {

void exit_cleanly(int status, const char* message, const char* detail) {
  if (status != 0) {
    // A file that cannot be written still leaves the exit status to report.
    std::string text;
    if (message) text = std::string(message) + "\n";
    // The readers take a second line as the detail of the message.
    if (message && detail && *detail) text += std::string(detail) + "\n";
    (void)write_file_replacing(POST_ERROR_FILE, text);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

char* makestring(const char* text) {
  if (!text) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (!copy) {
    std::fprintf(stderr, "makestring: out of memory\n");
    std::exit(1);
  }
  std::memcpy(copy, text, n);
  return copy;
}

void upper(char* text) {
  if (!text) return;
  // toupper is defined for values of unsigned char and EOF, so the cast is needed where char is
  // signed.
  for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

}  // namespace kyp

extern "C" void error_exit__(const char* program, const char* subprogram, const char* message,
                             int len_program, int len_subprogram, int len_message) {
  // The strings come with their lengths and need no terminating zero; the precision in %.*s stops
  // the print there.
  std::printf("\n >>> ERROR in program %.*s\n", len_program, program);
  std::printf("           subprogram %.*s\n", len_subprogram, subprogram);
  std::printf("    %.*s\n", len_message, message);
  std::fflush(stdout);
}
