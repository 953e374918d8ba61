// Awkward and hostile places for the suite's outputs: a device or a FIFO
// named as an output file (written in place, never replaced by a regular
// file), a symbolic link (written through), an input that never ends, a
// full device or a file-size limit (the program fails with a message and
// keeps the earlier files), programs rewriting one parameter file at once
// (every change kept), and termination signals to kyp_merge (its
// temporaries removed). Each row is a shell command run in a folder of its
// own whose path holds blanks, a quote and non-ASCII letters, with the
// message, the exit status and the files afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "example_run.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;
using suite_test::write_file;

// The example run indexed, its lattice adopted, four images integrated by
// ravelt and scaled once by kyp_merge_setup and kyp_merge: the inputs and
// the earlier outputs of every row.
class HostileOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("hostile outputs ü");
    const TempDir& d = *dir_;
    example_run::make_indexed_run(d);
    if (HasFatalFailure()) return;
    std::string in = example_run::ravelt_input();
    in.replace(in.find("PROCESS 1 TO 10"), 15, "PROCESS 1 TO 4");
    write_file(d / "ravelt.in", in);
    auto r = run_program({bin_path("ravelt")}, in, d.path());
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out);
    std::string param = read_file(fs::path(SUITE_SOURCE_DIR) / "examples/scaling.param");
    param.replace(param.find("Last_Image_Number      130"), 26, "Last_Image_Number      104");
    write_file(d / "scaling.param", param);
    fs::copy_file(fs::path(SUITE_SOURCE_DIR) / "examples/example.runs", d / "example.runs");
    r = run_program({bin_path("kyp_merge_setup"), "scaling.param", "merge.ctl"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run_program({bin_path("kyp_merge"), "merge.ctl", "merge.log"}, "", d.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string index;
    char line[96];
    for (int i = 1; i <= 10; ++i) {
      std::snprintf(line, sizeof line, "PEAKS run/sim_%03d.img.peaks %d %d\n", i, i - 1, i);
      index += line;
    }
    write_file(d / "peaks.in", index);
    write_file(d / "fracmatch.in", "FILE example.gen\nPACK 1 2\nRUN\n");
    write_file(d / "saved.set", "DISTANCE 150.0\n\n");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static const fs::path& fixture() { return dir_->path(); }

 private:
  static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> HostileOutputs::dir_;

// The files of the fixture a row starts from (the images stay in the
// fixture, reached through a link).
constexpr const char* kFixtureFiles[] = {"bravais.log",
                                         "run.param",
                                         "adopted.mat",
                                         "kyp.om",
                                         "ravelt.in",
                                         "example.mtz",
                                         "example.gen",
                                         "scaling.param",
                                         "example.runs",
                                         "merge.ctl",
                                         "INFO.lst",
                                         "SORTED_REF",
                                         "example.kyp_merge_inp",
                                         "example.cycle",
                                         "merged.hkl",
                                         "peaks.in",
                                         "fracmatch.in",
                                         "saved.set"};

// kyp_index's control input with its OMFILE.
std::string index_input(const std::string& omfile) {
  return "CELL 200\nOMFILE " + omfile +
         "\nRESOLUTION 50 2.5\nMODE AUTOMATIC\nWAVELENGTH 1.0\nRASTERSIZE 0.15\nDISTANCE 150\n"
         "BEAMSTOP S 513.500 R 509.500\nFILM_ROTATION 0\nSSCALE 1\n";
}

enum class Node { none, null_device, full_device };

struct Row {
  const char* name;
  Node node;                                     // what "dev" is: a device of /dev/null's kind,
                                                 // else a FIFO; or a device of /dev/full's kind
  std::function<void(const fs::path&)> lay_out;  // more files of the row
  std::string command;                           // /bin/sh; "$BIN" is the programs' folder
  int status;
  std::string message;            // in the output, the errors or POST_ERROR
  std::vector<std::string> kept;  // hold what they held before
  std::vector<std::pair<std::string, std::string>> holds;  // file, text it holds afterwards
  bool reads_dev = false;  // the program reads "dev" first (a FIFO would never end)
};

// Makes `name` a character device like /dev/null (1, 3) or /dev/full
// (1, 7) where the test may make device nodes; else a FIFO for the null
// kind and a link to /dev/full for the full kind. Returns true for a device.
bool make_node(const fs::path& path, Node kind) {
  const dev_t dev = makedev(1, kind == Node::full_device ? 7 : 3);
  if (::mknod(path.c_str(), S_IFCHR | 0644, dev) == 0) return true;
  if (kind == Node::full_device)
    fs::create_symlink("/dev/full", path);
  else
    ::mkfifo(path.c_str(), 0644);
  return false;
}

// Drains a FIFO for the time of a row, so that writers opening it go on.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo) {
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ >= 0) thread_ = std::thread([this] { drain(); });
  }
  ~FifoReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

 private:
  void drain() {
    char buf[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) (void)!::read(fd_, buf, sizeof buf);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool is_device_or_fifo(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

// SIGTERM or SIGHUP to kyp_merge once its cycle file's temporary exists:
// "SORTED_REF" is a FIFO no one writes to, so that the run waits there.
std::string signal_merge(const char* sig) {
  return std::string(
             "rm SORTED_REF; mkfifo SORTED_REF; \"$BIN/kyp_merge\" merge.ctl merge.log & pid=$!; "
             "i=0; until ls example.cycle.part* > /dev/null 2>&1; do i=$((i+1)); "
             "[ $i -gt 3000 ] && break; sleep 0.01; done; kill -") +
         sig + " $pid; wait $pid; echo \"status $?\"; rm SORTED_REF";
}

TEST_F(HostileOutputs, EachCaseGivesItsMessageStatusAndFiles) {
  // a file-size limit of nothing, with SIGXFSZ ignored: every write to a
  // regular file fails as on a full disk
  const std::string no_room = "ulimit -f 0; trap '' XFSZ; ";
  const std::vector<Row> rows = {
      // 1: a device, a FIFO or a link named as an output
      {"1 set-up's control file on a device",
       Node::null_device,
       nullptr,
       "\"$BIN/kyp_merge_setup\" scaling.param dev",
       0,
       "",
       {},
       {}},
      {"1 set-up's control file through a link",
       Node::none,
       [](const fs::path& d) {
         write_file(d / "real.ctl", "earlier\n");
         fs::create_symlink("real.ctl", d / "link.ctl");
       },
       "\"$BIN/kyp_merge_setup\" scaling.param link.ctl && test -L link.ctl && echo linked",
       0,
       "linked",
       {},
       {{"real.ctl", "KYP_Scale_Run_Sort_Combine"}}},
      {"1 set-up's INFO.lst on a device",
       Node::null_device,
       [](const fs::path& d) {
         fs::remove(d / "INFO.lst");
         fs::create_symlink("dev", d / "INFO.lst");
       },
       "\"$BIN/kyp_merge_setup\" scaling.param merge.ctl && test -L INFO.lst && echo linked",
       0,
       "linked",
       {},
       {}},
      {"1 ccp4_script's script on a device",
       Node::null_device,
       nullptr,
       "\"$BIN/ccp4_script\" scaling.param dev",
       0,
       "",
       {},
       {}},
      {"1 spotscan's peaks file on a device",
       Node::null_device,
       nullptr,
       "\"$BIN/kyp_spotscan\" run/sim_001.img dev 20",
       0,
       "",
       {},
       {}},
      {"1 lattice_adopt's matrix file on a device",
       Node::null_device,
       nullptr,
       "\"$BIN/lattice_adopt\" tP bravais.log run.param dev 0 1.0",
       0,
       "Got Lattice",
       {},
       {}},
      {"1 lattice_adopt's parameter file on a device",
       Node::null_device,
       nullptr,
       "\"$BIN/lattice_adopt\" tP bravais.log dev x.mat 0 1.0",
       0,
       "Got Lattice",
       {},
       {},
       true},
      {"1 spotscan's peaks file through a link to a file still to come",
       Node::none,
       [](const fs::path& d) {
         fs::create_directories(d / "peaks");
         fs::create_symlink("peaks/p.peaks", d / "link.peaks");
       },
       "\"$BIN/kyp_spotscan\" run/sim_001.img link.peaks 20 && test -L link.peaks && echo linked",
       0,
       "linked",
       {},
       {{"peaks/p.peaks", "KYP-PF"}}},
      {"1 kyp_index's OMFILE on a device",
       Node::null_device,
       [](const fs::path& d) {
         write_file(d / "index.in", index_input("dev") + read_file(d / "peaks.in"));
       },
       "\"$BIN/kyp_index\" < index.in",
       0,
       "Orientation matrix written to dev",
       {},
       {}},
      {"1 ravelt's SAVE file on a device",
       Node::null_device,
       nullptr,
       "printf 'DISTANCE 150\\nSAVE dev\\nEND\\n' | \"$BIN/ravelt\"",
       0,
       "",
       {},
       {}},
      {"1 pfile_poke's parameter file on a device",
       Node::null_device,
       nullptr,
       "\"$BIN/pfile_poke\" dev Distance 2",
       0,
       "OK",
       {},
       {},
       true},
      {"1 session_import's parameter file on a device",
       Node::null_device,
       nullptr,
       "\"$BIN/session_import\" saved.set dev",
       0,
       "",
       {},
       {},
       true},
      // 1: inputs that never end, or much longer than the file they stand for
      {"1 a parameter file longer than a parameter file can be",
       Node::none,
       [](const fs::path& d) { write_file(d / "long.param", std::string(9u << 20, '\0')); },
       "\"$BIN/lattice_adopt\" tP bravais.log long.param x.mat 0 1.0",
       1,
       "parameter file long.param is longer than 8388608 bytes (MAX_PARAMETER_FILE_BYTES)",
       {},
       {}},
      {"1 a control file that never ends",
       Node::none,
       [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "zero"); },
       "timeout 60 \"$BIN/kyp_merge\" zero merge.log",
       1,
       "control file zero is longer than 16777216 bytes (MAX_CONTROL_FILE_BYTES)",
       {"merged.hkl"},
       {}},
      {"1 a lattice log that never ends",
       Node::none,
       [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "zero"); },
       "timeout 60 \"$BIN/lattice_digest\" zero b.sum",
       1,
       "bravais.log file zero is longer than 16777216 bytes (MAX_LATTICE_LOG_BYTES)",
       {},
       {}},
      // 5: pokes and adopts of one parameter file at once keep every change
      {"5 forty pokes and ten adopts at once",
       Node::none,
       nullptr,
       "for i in $(seq 1 40); do \"$BIN/pfile_poke\" run.param Tag_$i $i > /dev/null & done; "
       "for i in $(seq 1 10); do \"$BIN/lattice_adopt\" tP bravais.log run.param m$i.mat 0 1.0 "
       "> /dev/null 2>&1 & done; wait; echo \"tags $(grep -c '^ *Tag_' run.param)\"",
       0,
       "tags 40\n",
       {},
       {{"run.param", "Cell_C  37."}}},
      // 6: a full device or no room left: a failure with a message, and the
      // earlier files kept
      {"6 set-up's control text to a full standard output",
       Node::full_device,
       nullptr,
       "\"$BIN/kyp_merge_setup\" scaling.param std > dev",
       1,
       "Cannot write the control text to standard output",
       {"INFO.lst", "SORTED_REF"},
       {}},
      {"6 ccp4_script's script to a full standard output",
       Node::full_device,
       nullptr,
       "\"$BIN/ccp4_script\" scaling.param > dev",
       1,
       "Cannot write the script to standard output",
       {},
       {}},
      {"6 ccp4_script's script without room",
       Node::none,
       nullptr,
       no_room + "\"$BIN/ccp4_script\" scaling.param > s.csh",
       1,
       "Cannot write the script to standard output",
       {},
       {}},
      {"6 kyp_merge's log on a full device",
       Node::full_device,
       nullptr,
       "\"$BIN/kyp_merge\" merge.ctl dev",
       1,
       "cannot write the log dev",
       {"merged.hkl", "example.cycle"},
       {}},
      {"6 header_query to a full standard output",
       Node::full_device,
       nullptr,
       "\"$BIN/header_query\" distance < run/sim_001.img > dev",
       1,
       "header_query: cannot write standard output: No space left on device",
       {},
       {}},
      {"6 kyp_matreport to a full standard output",
       Node::full_device,
       nullptr,
       "\"$BIN/kyp_matreport\" kyp.om > dev",
       1,
       "kyp_matreport: cannot write standard output",
       {},
       {}},
      {"6 fracmatch's SUMMARY on a full device",
       Node::full_device,
       nullptr,
       "\"$BIN/fracmatch\" SUMMARY dev < fracmatch.in",
       1,
       "fracmatch: cannot write dev",
       {},
       {}},
      {"6 fracmatch's SUMMARY without room",
       Node::none,
       [](const fs::path& d) { write_file(d / "s.sum", "an earlier summary\n"); },
       no_room + "\"$BIN/fracmatch\" SUMMARY s.sum < fracmatch.in",
       1,
       "fracmatch: cannot write s.sum",
       {"s.sum"},
       {}},
      {"6 ravelt_slices to a full standard output",
       Node::full_device,
       nullptr,
       "\"$BIN/ravelt_slices\" 3 0.15 0.15 1024 1024 > dev",
       1,
       "ravelt_slices: cannot write standard output",
       {},
       {}},
      {"6 kyp_spotscan to a full standard output",
       Node::full_device,
       nullptr,
       "\"$BIN/kyp_spotscan\" run/sim_001.img p.peaks 20 > dev",
       1,
       "kyp_spotscan: cannot write standard output",
       {},
       {}},
      {"6 kyp_index to a full standard output",
       Node::full_device,
       [](const fs::path& d) {
         write_file(d / "index.in", index_input("x.om") + read_file(d / "peaks.in"));
       },
       "\"$BIN/kyp_index\" < index.in > dev",
       1,
       "kyp_index: cannot write standard output",
       {},
       {}},
      {"6 lattice_digest to a full standard output",
       Node::full_device,
       nullptr,
       "\"$BIN/lattice_digest\" bravais.log b.sum > dev",
       1,
       "lattice_digest: cannot write standard output",
       {},
       {}},
      {"6 lattice_adopt to a full standard output",
       Node::full_device,
       nullptr,
       "\"$BIN/lattice_adopt\" tP bravais.log run.param x.mat 0 1.0 > dev",
       1,
       "lattice_adopt: cannot write standard output",
       {},
       {}},
      // 12: a termination signal to kyp_merge removes its temporaries
      {"12 SIGTERM to kyp_merge",
       Node::none,
       nullptr,
       signal_merge("TERM"),
       0,
       "status 143",
       {"example.cycle", "merged.hkl"},
       {}},
      {"12 SIGHUP to kyp_merge",
       Node::none,
       nullptr,
       signal_merge("HUP"),
       0,
       "status 129",
       {"example.cycle", "merged.hkl"},
       {}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path d = fixture() / ("row " + std::to_string(++n) + " 'ö'");
    fs::create_directories(d);
    for (const char* f : kFixtureFiles) fs::copy_file(fixture() / f, d / f);
    fs::create_directory_symlink(fixture() / "run", d / "run");
    bool device = false;
    if (row.node != Node::none) device = make_node(d / "dev", row.node);
    if (row.reads_dev && row.node == Node::null_device && !device) {
      std::printf("[ SKIPPED  ] %s: no device node can be made here\n", row.name);
      continue;
    }
    if (row.lay_out) row.lay_out(d);
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& f : row.kept) before.emplace_back(f, read_file(d / f));
    std::unique_ptr<FifoReader> reader;
    if (row.node == Node::null_device && !device) reader = std::make_unique<FifoReader>(d / "dev");
    const auto r =
        run_program({"/bin/sh", "-c", row.command}, "", d, {"BIN=" + std::string(SUITE_BIN_DIR)});
    reader.reset();
    const std::string post = fs::exists(d / "POST_ERROR") ? read_file(d / "POST_ERROR") : "";
    EXPECT_EQ(r.status, row.status) << r.out << r.err << post;
    EXPECT_NE((r.out + r.err + post).find(row.message), std::string::npos)
        << suite_test::tail_of(r.out) << r.err << post;
    // a device or FIFO stays what it was; a link to /dev/full stays a link
    if (row.node == Node::null_device || (row.node == Node::full_device && device)) {
      EXPECT_TRUE(is_device_or_fifo(d / "dev")) << "dev was replaced";
    } else if (row.node == Node::full_device) {
      EXPECT_TRUE(fs::is_symlink(d / "dev"));
    }
    for (const auto& [f, text] : before) EXPECT_EQ(read_file(d / f), text) << f;
    for (const auto& [f, text] : row.holds) {
      const std::string got = fs::exists(d / f) ? read_file(d / f) : "(no such file)";
      EXPECT_NE(got.find(text), std::string::npos) << f << ": " << suite_test::tail_of(got, 400);
    }
    // no temporary is left behind
    for (const auto& e : fs::directory_iterator(d))
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

}  // namespace
