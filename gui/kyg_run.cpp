// Run control: the run buttons, the control-script runner and its 500 ms
// reader, the exit-message file "POST_ERROR" with the alert dialog, the
// follow-up actions, STOP, Get Cmd Files and the refix matrix copy.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "panel.hpp"
#include "param_file.hpp"
#include "script_runner.hpp"
#include "text_util.hpp"

namespace kyg {

namespace {

// Starts one processing step at a time as a child control script and follows it from interface
// timeouts, so the window stays usable meanwhile. A button press gathers the parameters, then
// opens a dialog or spawns the script; a self-renewing tick copies the script's output to the text
// window until the pipe has ended and the child is reaped, and then the follow-up for that step
// runs. Stopping kills the process group and leaves the pipe for the next tick or the next start
// to close. They share p.run, whose serial number ties a tick to its run.
struct Action {
  int id;
  const char* word;
};
constexpr Action run_action[] = {{21, "Indexing"},
                                 {22, "IpRavelt"},
                                 {23, "Sortmtz"},
                                 {24, "Vata"},
                                 {25, "Fracmatch"},
                                 {34, "Truncate"},
                                 {37, "KypIndex"},
                                 {38, "KypScale"},
                                 {39, "Scala"},
                                 {41, "InitAll"},
                                 {42, "RaveltRefine"},
                                 {43, "KypScalePrep"},
                                 {108, "KypIndex_newsoln"},
                                 {110, "LorpDisplay"},
                                 {111, "DisplayResult"},
                                 {114, "DisplayRaveltResult"}};
// Buttons greyed out during a run. Other startable ids, such as 23 or 108, are not listed and are
// held back only by the kyg_run_active test in kyg_run_control.
constexpr int run_wnos[] = {21, 37, 22, 39, 38, 25, 34, 42};
constexpr int kTick = 500;
constexpr size_t kMaxPerTick = 64 * 1024;

// The tick remembers the serial of the run it was armed for. If run 4 is stopped and run 5 starts
// before the tick fires, the serials differ and the tick does nothing; without this, run 5 would
// have two readers.
void arm_tick(Panel& p) {
  Panel* pp = &p;
  const unsigned serial = p.run.serial;
  p.ui.add_timeout(kTick, [pp, serial] {
    if (pp->run.serial == serial) kyg_output_asynch(*pp);
  });
}

// The heartbeat: re-arms itself for the life of the program and reaps the
// helpers STOP started (only those, never a pid the GUI does not own).
void repeat_time_out(Panel& p) {
  auto& bg = p.run.background;
  for (size_t i = 0; i < bg.size();) {
    int st;
    if (waitpid(bg[i], &st, WNOHANG) == bg[i])
      bg.erase(bg.begin() + static_cast<long>(i));
    else
      ++i;
  }
  Panel* pp = &p;
  p.ui.add_timeout(kTick, [pp] { repeat_time_out(*pp); });
}

// Reached when a run ends by itself, not after a stop. The pid is zeroed before the follow-ups, so
// that a step started from one of them is not refused as still running.
void finish_run(Panel& p) {
  if (p.run.fd >= 0) close(p.run.fd);
  p.run.fd = -1;
  change_runs_sensitive(p, 1);
  p.run.pid = 0;
  const int err = check_for_error(p);
  const int id = p.run.which_widget_run;
  // Code 2 is an error and skips the follow-ups; a warning (1) or no message (0) goes on to them.
  // The script's exit status plays no part in this choice.
  if (err == 2) {
    if (id == 37 || id == 108) kya_setworking(p, 0);
    return;
  }
  if (id == 25) ref_display_results(p, 1);
  if (id == 42) ref_display_results(p, 3);
  if (id == 37) {
    kya_manage_dialog(p, 1);
    kya_display_results(p, 2);
  }
  if (id == 108) {
    kyg_reload_param(p);
    kya_manage_dialog(p, 1);
    kya_display_results(p, 2);
  }
  if (id == 110 || id == 114 || id == 37) kyg_reload_param(p);
  if (id == 21) {
    kyg_reload_param(p);
    if (p.has_tag("Space_group_number")) {
      uc_set_spacegroup_number(
          p, static_cast<int>(leading_int(p.value_of("Space_group_number")).value_or(0)));
      update_param_from_ucell(p);
      kyg_rewrite_param_file(p);
    }
  }
}

}  // namespace

const char* action_word(int id) {
  for (const Action& a : run_action)
    if (a.id == id) return a.word;
  return nullptr;
}

// A stopped run is over at once, even before its reader's next tick has
// closed its pipe.
bool kyg_run_active(const Panel& p) { return p.run.pid != 0 && p.run.pid_killed == 0; }

void change_runs_sensitive(Panel& p, int flag) {
  for (int id : run_wnos) p.ui.set_sensitive(Dlg::kyg, id, flag == 1);
}

MinimalGroup minimal_space_group(const std::string& lattice, const std::string& system) {
  const std::string L = lattice.empty() ? "P" : lattice.substr(0, 1);
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(L[0])));
  struct Row {
    const char* system;
    const char* suffix;
    int number;
    const char* letters;
    int by_letter[3];
  };
  static const Row rows[] = {
      {"MONOCLINIC", "2", 3, "C", {5, 0, 0}},   {"ORTHORHOMBIC", "222", 16, "CFI", {21, 22, 23}},
      {"TETRAGONAL", "4", 75, "I", {79, 0, 0}}, {"TRIGONAL", "3", 143, "R", {146, 0, 0}},
      {"HEXAGONAL", "6", 168, "", {0, 0, 0}},   {"CUBIC", "23", 195, "FI", {196, 197, 0}},
  };
  for (const Row& r : rows) {
    if (system != r.system) continue;
    int number = r.number;
    for (int i = 0; r.letters[i]; ++i)
      if (up == r.letters[i]) number = r.by_letter[i];
    return {L + r.suffix, number};
  }
  return {"P1", 1};
}

void kyg_run_control(Panel& p, int id, int flag) {
  if (!p.run.timer_started) {
    p.run.timer_started = true;
    Panel* pp = &p;
    p.ui.add_timeout(kTick, [pp] { repeat_time_out(*pp); });
  }
  // Tested before which_widget_run is changed, because finish_run and kyg_stop_control use that id
  // to pick what follows the run in progress.
  if (kyg_run_active(p)) {
    kyg_write_text(p, "\n---> A step is still running: wait for its end or press STOP.\n");
    kyg_alert(p, "A step is still running: wait for its end or press STOP in the main window.");
    return;
  }
  const char* word = action_word(id);
  if (!word) return;
  p.run.which_widget_run = id;
  if (id == 21 || id == 37) {
    if (trim(p.text(Dlg::uc, 10)).empty()) {
      const std::string lattice = first_word(p.text(Dlg::uc, 33));
      const std::string system = p.text(Dlg::uc, 34);
      if (id == 37)
        std::printf("KYG_RUN_KYPIND_PB: Lattice: %s System: %s\n",
                    lattice.empty() ? "P" : lattice.substr(0, 1).c_str(), system.c_str());
      const MinimalGroup g = minimal_space_group(lattice, system);
      p.uc.spgpno = g.number;
      p.ui.put_text(Dlg::uc, 10, g.name);
      if (id == 37)
        std::printf("KYG_RUN_KYPIND_PB: Space group: %s spacegroup_number: %d\n", g.name.c_str(),
                    g.number);
    }
    if (!kyg_update_all_params(p)) return;
  }
  // With a nonzero flag step 37 opens its dialog instead of starting; only a call with flag 0
  // spawns the script for it.
  if (id == 37 && flag) {
    kya_manage_dialog(p, 1);
    kya_enable_ai(p, 37);
    return;
  }
  if (p.run.pid_killed) {  // the stopped run's pipe, which its reader has not closed yet
    if (p.run.fd >= 0) close(p.run.fd);
    p.run.fd = -1;
    p.run.pid = 0;
  }
  // From here the ticks of earlier runs are void, which is why the stopped run's pipe had to be
  // closed just above: its own reader will no longer do it.
  ++p.run.serial;
  std::printf("kyg_run_control: running %s\n", word);
  std::fflush(stdout);
  // A finished run leaves end_found at 3; without this reset the first tick of the new run would
  // go straight to finish_run.
  p.run.end_found = 0;
  p.run.eof = p.run.reaped = false;
  p.run.status = 0;
  kyg_clear_text_window(p, 28);
  p.run.pid_killed = 0;
  // The control script finds the suite's programs in KYPBIN: the GUI's own
  // folder unless the user set it.
  if (!std::getenv("KYPBIN")) {
    const std::string own = kyp::suite_program_dir();
    if (!own.empty()) setenv("KYPBIN", own.c_str(), 0);
  }
  const std::string script = p.path_of(p.script_name);
  const Spawned s = spawn_script({script, p.param_path(), word});
  if (s.pid == 0) {
    kyg_framed_error(p, fmt("\tCannot run the control script %s:\n\t%s\n", script.c_str(),
                            std::strerror(s.err)));
    return;
  }
  p.run.pid = s.pid;
  p.run.fd = s.fd;
  change_runs_sensitive(p, 0);
  arm_tick(p);
}

// One tick of the run, which is winding down, stopped or being read. When the pipe has ended and
// the child is reaped, end_found becomes 1; the next tick raises it to 2 and waits once more, and
// the one after reaches 3 and calls finish_run, about a second after the end was seen. A path that
// arms no new tick ends the chain.
void kyg_output_asynch(Panel& p) {
  RunState& r = p.run;
  if (r.end_found >= 1) {
    ++r.end_found;
    if (r.end_found <= 2) {
      arm_tick(p);
      return;
    }
    finish_run(p);
    return;
  }
  if (r.pid_killed == 1) {
    if (r.fd >= 0) close(r.fd);
    r.fd = -1;
    r.pid_killed = 0;
    r.pid = 0;
    return;
  }
  if (r.pid == 0) return;
  std::string text;
  char buf[4096];
  while (!r.eof && text.size() < kMaxPerTick) {
    const ssize_t n = read(r.fd, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\0') text.push_back(buf[i]);
    } else if (n == 0) {
      // End of file comes only when every process holding the write end has closed it, which can
      // be before or after the script itself exits. Hence the run counts as over only when both
      // eof and reaped are set.
      r.eof = true;
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) r.eof = true;
      break;
    }
  }
  if (!text.empty()) kyg_insert_text(p, 28, text);
  // Once reaped, the pid no longer belongs to this run, so waitpid must not be called on it again.
  if (!r.reaped && waitpid(r.pid, &r.status, WNOHANG) == r.pid) r.reaped = true;
  if (r.eof && r.reaped) {
    r.end_found = 1;
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0)
      kyg_insert_text(
          p, 28,
          fmt("\n---> %s ended with status %d\n", p.script_name.c_str(), WEXITSTATUS(r.status)));
    else if (WIFSIGNALED(r.status))
      kyg_insert_text(
          p, 28, fmt("\n---> %s ended by signal %d\n", p.script_name.c_str(), WTERMSIG(r.status)));
  }
  arm_tick(p);
}

// Returns 0 without a POST_ERROR file, 1 for a warning and 2 for an error, after showing its first
// two lines. The file is looked for in the program's current directory and renamed after reading,
// so that the next run does not report it again.
int check_for_error(Panel& p) {
  std::ifstream f("POST_ERROR");
  if (!f) return 0;
  std::string l1, l2;
  std::getline(f, l1);
  std::getline(f, l2);
  f.close();
  std::error_code ec;
  std::filesystem::rename("POST_ERROR", "ERROR_POSTED", ec);
  if (ec)
    std::fprintf(stderr, "cannot rename POST_ERROR to ERROR_POSTED: %s\n", ec.message().c_str());
  std::string msg = l1;
  if (l2.size() > 1) msg += "\n" + l2;
  kyg_alert(p, msg);
  // A first line starting "Warning" gives 1; anything else, an empty line included, gives 2.
  return l1.compare(0, 4, "Warn") == 0 ? 1 : 2;
}

void kyg_alert(Panel& p, const std::string& message) {
  p.ui.set_label(Dlg::kyg, 62, message);
  if (!p.ui.managed(Dlg::kyg, 61)) p.ui.set_managed(Dlg::kyg, 61, true);
  p.ui.raise(Dlg::kyg, 61);
}

void kyg_stop_control(Panel& p) {
  RunState& r = p.run;
  if (r.pid == 0 || r.reaped || r.pid_killed) return;
  // The whole group: the script and the program it runs (ravelt), so that
  // nothing goes on writing once the step is stopped.
  kill_group(r.pid);
  int st;
  while (waitpid(r.pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.reaped = true;
  r.pid_killed = 1;
  // The killed programs' unfinished files are removed by stop_gui only once
  // the programs have exited (a killed process ends within moments).
  for (int i = 0; i < 500 && group_running(r.pid); ++i) usleep(10000);
  // An executable local script is run directly. Otherwise sh -c receives the name as $0, so it
  // reaches exec as one quoted word and is not parsed as shell text.
  const std::string local = p.path_of(p.stop_name);
  // the working directory's stop_gui, else the one on PATH
  const std::vector<std::string> argv =
      access(local.c_str(), X_OK) == 0
          ? std::vector<std::string>{local}
          : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", p.stop_name};
  const std::optional<std::string> said = run_collect(argv, 10);
  std::string text = "\n" + said.value_or("");
  if (!said)
    text += fmt("---> %s could not be run: unfinished files may remain\n", p.stop_name.c_str());
  if (text.find("Processing stopped.") == std::string::npos) {
    if (text.back() != '\n') text += "\n";
    text += "Processing stopped.\n";
  }
  kyg_insert_text(p, 28, text);
  const std::string lock = p.kyg.paramfile + ".lock";
  if (!p.kyg.paramfile.empty()) unlink(lock.c_str());
  if (r.which_widget_run == 37 || r.which_widget_run == 108) kya_setworking(p, 0);
  // The reader's branch for a stopped run does not enable the buttons, so it is done here.
  change_runs_sensitive(p, 1);
}

void kyg_close(Panel& p) {
  // A stopped run already has reaped set and is not killed a second time.
  if (p.run.pid != 0 && !p.run.reaped) {
    kill_group(p.run.pid);
    int st;
    waitpid(p.run.pid, &st, 0);
  }
  p.ui.quit(0);
}

void kyg_copy_com(Panel& p) {
  if (!p.kyg.workdir.empty()) mkdir(p.kyg.workdir.c_str(), 0777);
  const std::string src = kyp::suite_command_dir();
  if (src.empty()) {
    kyg_framed_error(p,
                     "\tNone of KYPCOMDIR, KYPHOME and ZIRARAR is set and the suite's own\n"
                     "\tcommand files are missing: there are no command files to copy.\n");
    return;
  }
  const std::filesystem::path dest = p.kyg.workdir.empty() ? "." : p.kyg.workdir;
  std::error_code ec;
  std::filesystem::directory_iterator it(src, ec);
  if (ec) {
    kyg_framed_error(p, fmt("\tCannot read the command-file directory %s:\n\t%s\n", src.c_str(),
                            ec.message().c_str()));
    return;
  }
  std::string copied, failed;
  for (const auto& e : it) {
    std::error_code fe;
    if (!e.is_regular_file(fe)) continue;
    const std::filesystem::path to = dest / e.path().filename();
    std::error_code ce;
    std::filesystem::copy_file(e.path(), to, std::filesystem::copy_options::overwrite_existing, ce);
    // A failed file is noted and the loop goes on, so one unreadable file does not hold back the
    // rest; files already copied stay even when an error is reported.
    if (ce) {
      std::fprintf(stderr, "cp: %s: %s\n", e.path().c_str(), ce.message().c_str());
      failed += fmt("\t%s: %s\n", e.path().filename().c_str(), ce.message().c_str());
    } else {
      copied += " " + e.path().filename().string();
    }
  }
  if (!failed.empty()) {
    kyg_framed_error(p, fmt("\tGet Cmd Files: copying from %s into %s failed for\n", src.c_str(),
                            dest.c_str()) +
                            failed);
    return;
  }
  if (copied.empty()) {
    kyg_framed_error(p, fmt("\tThe command-file directory %s holds no files.\n", src.c_str()));
    return;
  }
  kyg_write_text(p, fmt("\nCommand files copied from %s into %s:\n%s\n", src.c_str(),
                        dest.c_str(), copied.c_str()));
}

void mv_refixmat_to_run_mat(Panel& p) { copy_refixmat_to_run_mat(p); }

// The target name depends on the run number: with impre "lys", run 3 writes lys_3.mat and a
// negative run writes lys.mat. An existing file is replaced.
bool copy_refixmat_to_run_mat(Panel& p) {
  const std::string dst = p.kyg.runs.run < 0
                              ? p.kyg.impre + ".mat"
                              : fmt("%s_%d.mat", p.kyg.impre.c_str(), p.kyg.runs.run);
  std::error_code ec;
  std::filesystem::copy_file("refix_mat", dst, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) {
    kyg_write_text(p, fmt("\n---> The matrix file %s was not updated: %s\n", dst.c_str(),
                          ec.message().c_str()));
    return false;
  }
  return true;
}

void kyg_run_button(Panel& p, int id) {
  kyg_update_all_text(p);
  if (p.kyg.paramfile.empty()) {
    kyg_framed_error(p,
                     "\tA parameter file is not defined.\n\n\tPlease enter one in the "
                     "parameter text entry field.\n");
    return;
  }
  // The proposed ranges span the run's images, from its start image to its
  // last image number (not start + last - 1, which runs past the run's end
  // for a run that does not start at image 1).
  const int start = p.kyg.runs.start;
  const int last = p.kyg.runs.last;
  if (id == 25) {
    p.use_fracmatch = 1;
    ref_set_pchk_lims(p, start, last);
    ref_clear_window(p);
  } else if (id == 42) {
    p.use_fracmatch = 0;
    ref_set_vr_lims(p, start, last);
    ref_clear_window(p);
  }
  if (!kyg_update_all_params(p)) return;
  if (id == 25 || id == 42) {
    ref_manage_dialog(p, 1);
  } else if (id == 22) {
    vq_manage_dialog(p, 1);
  } else if (id == 38 || id == 39) {
    p.set_value("Scaling_Program", id == 39 ? "SCALA" : "KYP_scale");
    update_scal_from_param(p);
    scal_manage_dialog(p, 1);
  } else {
    // The flag of 1 makes step 37 stop at its own dialog; other ids that get here start at once.
    kyg_run_control(p, id, 1);
  }
}

}  // namespace kyg
