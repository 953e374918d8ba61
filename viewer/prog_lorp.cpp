// lorp: the image viewer.
#include "startup/lorp_main.hpp"
#include "lib/common/output_file.hpp"

int main(int argc, char** argv) {
  kyp::check_output_at_exit("lorp");
  return viewer::lorp_main(argc, argv, false);
}
