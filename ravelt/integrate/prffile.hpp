// The standard-profile file (".PRF"): the profiles of a block with their
// sums, so that a later run can integrate with them. WRPROF writes one,
// RDPROF reads one back and refuses a layout or box sizes that differ from
// the current run.
//
// Name: the value of the logical name PROFILE, cut before the first "." of
// its file part, then "_", a three-digit counter and ".PRF"; only the file
// part is upper-cased (the directory is kept as given). The two routines
// count separately, from 001.
#pragma once

#include <string>

namespace rav::core {
struct Program;
}

namespace rav::integrate {

// The stem of a PROFILE value: the value cut at the first "." of its file
// part (directories keep their dots), as given.
std::string profile_stem(const std::string& value);
// What the files' names begin with: the stem with its file part upper-cased
// (the value "PROFILE" when the logical name is empty or unset).
std::string profile_file_base(const std::string& value);
// The name of file number `counter` for the PROFILE value `value`:
// profile_file_base, "_", the counter in three digits and ".PRF".
std::string profile_file_name(const std::string& value, int counter);

struct PrfCounters {
  int read = 0, write = 0;
};

// Writes the profile store and layout of the program to the next file.
void WRPROF(rav::core::Program& p);
// Reads the next file into the profile store; fatal (after its message) on a
// layout or box-size mismatch and on any read error, naming the file.
void RDPROF(rav::core::Program& p);

}  // namespace rav::integrate
