#include "fracmatch.hpp"

int main(int argc, char** argv) { return kyp::fracmatch::fracmatch_main(argc, argv); }
