// The integration program ravelt: the run control on every floor below,
// with the interactive display handed to it.
#include <exception>
#include <iostream>
#include <memory>

#include "ravelt/control/main_cycle.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/display/display.hpp"
#include "lib/common/output_file.hpp"

int main(int argc, char** argv) {
  kyp::check_output_at_exit("ravelt");
  try {
    return rav::control::MAIN(argc, argv, std::make_unique<rav::display::Display>());
  } catch (const rav::core::InputError& e) {
    std::cerr << " ***** FATAL ERROR *****\n " << e.where() << ": " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << " ***** FATAL ERROR *****\n " << e.what() << "\n";
  }
  return rav::core::EXIT_FAILURE_STOP;
}
