// lorp: the image viewer.
#include "startup/lorp_main.hpp"

int main(int argc, char** argv) { return viewer::lorp_main(argc, argv, false); }
