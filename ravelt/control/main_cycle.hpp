// MAIN of the integration program: start-up (command line, units, banner,
// files) and the main cycle over the sections of the keyword input.
#pragma once

#include <string>

#include "program.hpp"

namespace rav::control {

// The program's version text (80-character field, trimmed).
std::string version_text();

// Writes the banner to the log and, when online, the terminal.
void write_banner(Units& u);

// Runs the whole program; returns its exit status (0 for a normal end,
// non-zero after a fatal stop or any other failure end).
int MAIN(int argc, char** argv);

}  // namespace rav::control
