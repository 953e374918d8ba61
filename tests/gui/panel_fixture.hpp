// A processing-GUI panel over the in-memory window layer, working in a
// fresh directory with the test prototype parameter file and the stand-in
// control script.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "memory_ui.hpp"
#include "panel.hpp"
#include "param_file.hpp"
#include "test_support.hpp"

namespace kyg_test {

inline std::string fixture_file(const std::string& name) {
  return std::string(SUITE_SOURCE_DIR) + "/tests/gui/" + name;
}

struct PanelFixture {
  suite_test::TempDir dir{"gui"};
  suite_test::ScopedCwd cwd{dir.path()};
  suite_test::ScopedEnv com{"KYPCOMDIR", (dir.path() / "com").string()};
  MemoryUi ui;
  kyg::Panel p{ui};

  PanelFixture() {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "com");
    fs::copy_file(fixture_file("data/blank.param"), dir / "com" / "blank.param");
    fs::copy_file(fixture_file("Ravelt_control.com"), dir / "Ravelt_control.com");
    kyg::kyg_manage_dialog(p, 1, "");
  }

  // Typing a whole text into a field, then Return.
  void type(Dlg d, int id, const std::string& t) { p.set_text(d, id, t); }
  void enter(Dlg d, int id, const std::string& t) {
    type(d, id, t);
    activate(d, id);
  }
  void activate(Dlg d, int id) {
    switch (d) {
      case Dlg::kyg:
        kyg::kyg_activate_proc(p, id);
        break;
      case Dlg::uc:
        kyg::uc_process_activate(p, id);
        break;
      case Dlg::mc:
        p.needupdate(d, id) = 1;
        kyg::mc_process_activate(p, id);
        break;
      case Dlg::vq:
        kyg::vq_activate_proc(p, id);
        break;
      case Dlg::kya:
        kyg::kya_activate_proc(p, id);
        break;
      case Dlg::ref:
        kyg::ref_activate_proc(p, id);
        break;
      case Dlg::scal:
        p.needupdate(d, id) = 1;
        kyg::scal_process_activate(p, id);
        break;
      case Dlg::lft:
        break;
    }
  }

  // Writes a parameter file from the prototype with some lines added and
  // loads it as "name".
  void load(const std::string& name, const std::string& extra = "") {
    suite_test::write_file(dir / name, suite_test::read_file(dir / "com" / "blank.param") + extra);
    enter(Dlg::kyg, 6, name);
    activate(Dlg::kyg, 7);
  }

  // Value of a tag in a parameter file on disk ("<absent>" when missing).
  static std::string file_value(const std::filesystem::path& path, const char* tag) {
    std::vector<kyp::parameter_record> r(kyp::MAX_PARAMETERS + 1);
    if (kyp::read_parameter_file(path.c_str(), r.data()) != 0) return "<unreadable>";
    const int i = kyp::find_tag(r.data(), tag);
    return i < 0 ? "<absent>" : r[static_cast<size_t>(i)].value;
  }

  // Ticks the 500 ms reader (in real time) until the run has finished.
  bool run_to_end(double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      ui.advance(500);
      if (p.run.pid == 0 && p.run.end_found == 0 && p.run.pid_killed == 0) return true;
      if (p.run.pid == 0 && p.run.end_found >= 3) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string output() { return ui.text(Dlg::kyg, 28); }
};

}  // namespace kyg_test
