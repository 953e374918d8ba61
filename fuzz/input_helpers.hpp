// Helpers of the libFuzzer targets: the input as a scratch file (for readers
// that take a file name), as a stdio stream (for readers of an open file) or
// as text. Every target is linked with input_helpers.cpp, which also sends
// standard output to /dev/null (the readers' messages would drown the
// fuzzer's own; set KYP_FUZZ_VERBOSE=1 to see them when replaying an input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kyp_fuzz {

// Writes the input into this process's scratch file (in a folder under
// /dev/shm, else $TMPDIR or /tmp, removed at exit) and returns its path. `suffix` is appended to
// the name (an extension for readers that look at it).
const std::string& write_input(const std::uint8_t* data, std::size_t size,
                               const std::string& suffix = "");

// The scratch folder of this process (for targets that need a file name of
// their own choosing).
const std::string& scratch_dir();

// The input as a read-only stdio stream; close it with std::fclose.
std::FILE* input_stream(const std::uint8_t* data, std::size_t size);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// True when the text names a device or a standard stream: control inputs
// that name further files to read are skipped then, since reading
// /dev/stdin or /dev/zero would block or never end (a hazard of the target,
// not of the reader).
bool names_special_file(std::string_view text);

}  // namespace kyp_fuzz
