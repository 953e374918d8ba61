// Error and stop types of the integration program, and printf-style text
// formatting.
//
// How to use:
//  - Bad input found anywhere (a keyword value out of range, a missing file):
//      throw rav::core::InputError("SYMMETRY", "space group P 99 not found");
//    `ravelt`'s main catches it, writes the framed fatal report naming the
//    keyword or file, runs the fatal stop and exits non-zero.
//  - A routine that must end the program after writing its own message (the
//    fatal stop STOPRUN, END, the too-many-lines stops) throws ProgramStop
//    with the exit status; nothing else catches it, so every open stream is
//    flushed by the normal unwinding and main returns that status.
//    Prefer calling rav::core::STOPRUN (stoprun.hpp) for fatal errors.
//  - strf("%5d", n) formats like printf into a std::string (Fortran-style
//    fixed fields: I5 -> "%5d", F8.2 -> "%8.2f").
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace rav::core {

// Bad input: `where` names the keyword or file at fault.
class InputError : public std::runtime_error {
 public:
  InputError(std::string where, const std::string& what)
      : std::runtime_error(what), where_(std::move(where)) {}
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

// Ends the program with the given exit status after its text was written.
// Status 0 is a normal end; every failure end uses a non-zero status.
struct ProgramStop {
  int status = 0;
};

inline constexpr int EXIT_NORMAL = 0;
inline constexpr int EXIT_FAILURE_STOP = 1;

// printf-style formatting into a std::string; vstrf takes a va_list.
std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// Throws InputError("limit NAME", ...) naming the build-time constant that an
// input tried to exceed; `what` says what was being stored.
[[noreturn]] void limit_exceeded(const char* name, long value, const std::string& what);

}  // namespace rav::core
