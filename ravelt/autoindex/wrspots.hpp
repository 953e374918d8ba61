// WRSPOTS: writes the spot list (p.block<SpotCom>()) to the spot file in
// the form SPTNEW selects (formatted when set).
#pragma once

#include <iosfwd>

namespace rav::core {
struct Program;
}

namespace rav::autoindex {

// ISTAT 0 on entry: ask for a file name (display dialog), open it and write
// every image with the header values as they stand in the list. Non-zero:
// write to `open_file` (the file the caller opened), with the header worked
// out from the current geometry, only the images with the write flag.
// ISTAT becomes 1 when the user gave up or a write failed.
void WRSPOTS(rav::core::Program& p, int& ISTAT, std::ostream* open_file = nullptr);

}  // namespace rav::autoindex
