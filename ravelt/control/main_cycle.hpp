// MAIN of the integration program: start-up (command line, units, banner,
// files) and the main cycle over the sections of the keyword input.
#pragma once

#include <memory>
#include <string>

#include "ravelt/core/program.hpp"

namespace rav::control {

// The program's version text (80-character field, trimmed).
std::string version_text();

// Writes the banner to the log and, when online, the terminal.
void write_banner(core::Units& u);

// Runs the whole program; returns its exit status (0 for a normal end,
// non-zero after a fatal stop or any other failure end). `display` is the
// interactive display the lower floors call (none: the inert forms of
// core::DisplayHooks).
int MAIN(int argc, char** argv, std::unique_ptr<core::DisplayHooks> display = nullptr);

}  // namespace rav::control
