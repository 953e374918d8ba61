/*
 * Books elapsed time into one function-local record, built at first use, when its clock also
 * starts.
 */
#include "stage_times.hpp"

namespace rav::control {

StageTimes& stage_times() {
  static StageTimes t;
  return t;
}

void stage_mark(Stage s) {
  auto& t = stage_times();
  const auto now = std::chrono::steady_clock::now();
  t.seconds[static_cast<size_t>(s)] += std::chrono::duration<double>(now - t.last).count();
  t.last = now;
}

void stage_restart() { stage_times().last = std::chrono::steady_clock::now(); }

}  // namespace rav::control
