// Failure exit of the suite's programs and the small string helpers of the
// control-input readers.
#pragma once

namespace kyp {

// The name of the file in the working directory that tells the program that
// started a step why it failed.
inline constexpr const char* POST_ERROR_FILE = "POST_ERROR";

// With a non-zero status: creates "POST_ERROR" anew and writes the message
// (when given) and the detail (when given and not empty) as one line each;
// then ends the process with the status. Status 0 ends it without touching
// the file.
[[noreturn]] void exit_cleanly(int status, const char* message, const char* detail);

// A copy of text in storage from malloc (release with free), or null for
// null. Out of memory: "makestring: out of memory" and exit status 1.
char* makestring(const char* text);
// Upper-cases text in place.
void upper(char* text);

}  // namespace kyp

// Prints the three-line error report on standard output and returns.
extern "C" void error_exit__(const char* program, const char* subprogram, const char* message,
                             int len_program, int len_subprogram, int len_message);
