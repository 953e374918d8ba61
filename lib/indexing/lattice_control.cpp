// Reader of the lattice-search control input.
#include "lattice_control.hpp"

#include <cstring>

#include "exit_cleanly.hpp"

namespace kyp::lattice_control {

// Turns a keyword-per-line text file into a LatticeControl. One function owns the file handle,
// while the other parses the open stream and checks after the last line that the settings fit
// together. Errors are printed and remembered in the result while reading goes on, and a field
// that no line sets keeps the value the caller passed in.
int read_control(const char* path, LatticeControl& control) {
  std::FILE* in = std::fopen(path, "r");
  if (!in) {
    std::printf("Can't open %s!! Exit\n", path);
    return 0;
  }
  const int ok = read_control_do_read(in, control);
  std::fclose(in);
  return ok;
}

int read_control_do_read(std::FILE* in, LatticeControl& control) {
  int ok = 1;
  int line_no = 0;
  char line[256];
  while (std::fgets(line, sizeof line, in)) {
    ++line_no;
    char keyword[256] = "";
    if (std::sscanf(line, "%255s", keyword) != 1 || keyword[0] == '#') continue;
    // The value is what follows the keyword, which stands in the first column.
    const char* value = line + std::strlen(keyword);
    // value points into line, not into this copy, so changing the keyword leaves the case of a
    // file name alone.
    upper(keyword);
    char word[256] = "";
    if (std::strcmp(keyword, "OMFILE") == 0) {
      if (std::sscanf(value, "%255s", word) != 1) {
        std::printf(
            "Error in line %d in the control input file: No data after ORIENTATIONMATRIX "
            "keyword\n",
            line_no);
        ok = 0;
      } else {
        control.omfile = word;
      }
    } else if (std::strcmp(keyword, "MODE") == 0) {
      if (std::sscanf(value, "%255s", word) != 1) word[0] = '\0';
      upper(word);
      control.mode = std::strcmp(word, "COMPARE") == 0 ? 0 : 1;
    } else {
      std::printf("Error in line %d in the control input file: Keyword %s unknown\n", line_no,
                  keyword);
      ok = 0;
    }
  }
  // Tested after the loop because MODE and OMFILE may come in either order.
  if (control.mode == 0 && control.omfile.empty()) {
    std::printf("ORIENTATIONMATRIX needed if MODE = COMPARE!!!\n");
    ok = 0;
  }
  return ok;
}

}  // namespace kyp::lattice_control
