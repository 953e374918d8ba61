// The log monitor's reader of the followed file: the bytes as the log file,
// shown through the in-memory window layer of the GUI tests, over three
// ticks (a chunk of at most 10239 bytes each).
#include <string>

#include "gui/logmon.hpp"
#include "input_helpers.hpp"
#include "tests/gui/memory_ui.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string arg0 = "logmon", arg1 = kyp_fuzz::write_input(data, size, ".log");
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  kyg_test::MemoryUi ui;
  kyg::LogMonitor mon(ui, -1);
  mon.lft_initialize(2, argv);
  for (int tick = 0; tick < 3; ++tick) ui.advance(500);
  (void)ui.text(kyg::Dlg::lft, 4);
  return 0;
}
