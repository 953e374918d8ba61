// The integration program ravelt.
#include <exception>
#include <iostream>

#include "ravelt/control/errors.hpp"
#include "ravelt/control/main_cycle.hpp"

int main(int argc, char** argv) {
  try {
    return rav::control::MAIN(argc, argv);
  } catch (const rav::control::InputError& e) {
    std::cerr << " ***** FATAL ERROR *****\n " << e.where() << ": " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << " ***** FATAL ERROR *****\n " << e.what() << "\n";
  }
  return rav::control::EXIT_FAILURE_STOP;
}
