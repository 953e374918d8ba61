// Time spent by the per-image loop in each stage, for the benchmarks: each
// stage_mark(s) books the time since the previous mark to stage s. The loop
// and its hooks place the marks; the totals are process-wide.
#pragma once

#include <array>
#include <chrono>

namespace rav::control {

enum class Stage { read, prediction, refinement, integration, postrefinement, output, count };

struct StageTimes {
  std::array<double, static_cast<int>(Stage::count)> seconds{};  // per stage
  int images = 0;                                                // images that reached the output
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

StageTimes& stage_times();
void stage_mark(Stage s);
// Starts the clock afresh (run start) without booking the time before.
void stage_restart();

}  // namespace rav::control
