// fracmatch's main loop: cards, pack pairs, the indexing file, refinement
// runs and the summary; and the program's entry point.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fortran_format.hpp"
#include "fracmatch.hpp"

namespace kyp::fracmatch {

namespace {

// The end markers use this fixed layout too, with the marker in place of h. Fractions keep two
// decimals, so 0.4567 is stored as 0.46.
void write_idx_line(Fracmatch& f, int h, int k, int l, float a, float b, float c) {
  f.postidx << fortran_fmt("(3I5,3F7.2)", h, k, l, a, b, c);
}

// Pair analysis of one pass (the stores of both packs).
void pair_analysis(Fracmatch& f, const std::vector<Partial>& s1, const std::vector<Partial>& s2) {
  int common = 0;
  // Matches the two stores by h, k, l with a linear search, taking the first match in the second
  // pack; reflections found in one pack only are passed over.
  for (const Partial& r1 : s1) {
    const Partial* r2 = nullptr;
    for (const Partial& c : s2)
      if (c.h == r1.h && c.k == r1.k && c.l == r1.l) {
        r2 = &c;
        break;
      }
    if (r2 == nullptr) continue;
    ++common;
    float weight = 1.0f;
    float fobs = analyse(r1, *r2, weight, f.k.SCAL, f.anal);
    // analyse sets the weight from the errors; without WEIG each reflection counts as 1.
    if (!f.k.WEIG) weight = 1.0f;
    if (fobs == 99.0f) continue;
    // fobs is the first pack's share. When the shared boundary is that pack's start, the second
    // pack's share is used instead, so 0.3 becomes 0.7.
    if (f.orient == -1) fobs = 1 - fobs;
    if (fobs < 0.05f || fobs > 0.95f) continue;
    // INNE keeps fractions from 0.3 to 0.7 and OUTE those outside, so setting both leaves nothing.
    if (f.k.INNE && (fobs < 0.3f || fobs > 0.7f)) continue;
    if (f.k.OUTE && fobs >= 0.3f && fobs <= 0.7f) continue;
    if (f.k.write_idx) {
      write_idx_line(f, r1.h, r1.k, r1.l, fobs, f.common_phi, weight);
      ++f.sum.written;
    }
  }
  // f.anal covers this pair and f.sum the whole run. The bins were counted inside analyse, before
  // the fraction limits above, so they can add up to more than the number written.
  for (int i = 0; i < 5; ++i)
    f.sum.bins[static_cast<std::size_t>(i)] += f.anal.bins[static_cast<std::size_t>(i)];
  const auto& b = f.anal.bins;
  std::string rep = "\n\n";
  rep += fortran_fmt("(I8,'  Common partial reflexions')", common);
  rep += fortran_fmt("(I8,'  Reflection pairs rejected with weak or -ve')", f.anal.rejected);
  rep += fortran_fmt("(10X,'intensity or unmeasured on B or C film, or badspot')");
  rep += "\n";
  rep += fortran_fmt("(15X,'Distribution of Calculated - Observed Fractions')");
  rep += fortran_fmt("('     No of S.D.',12X,'-5',8X,'-2',9X,'2',9X,'5')");
  rep += fortran_fmt("('     No in bin ',5I10)", b[0], b[1], b[2], b[3], b[4]);
  rep += "\n";
  rep += fortran_fmt("(I8,'  Reflections written to IDXREF file')", f.sum.written);
  rep += "\n";
  f.out.pt(rep);
  f.out.b("\n\n" + fortran_fmt("(I5,' Reflections found for refinement')", f.sum.written));
}

// One pack pair: steps 4 to 9 of a pass. False with NOID (the pass ends).
bool analyse_pair(Fracmatch& f) {
  Keys& k = f.k;
  const Out& out = f.out;
  // step 4
  std::unique_ptr<ReflInput> in =
      is_mtz_name(k.file1) ? rdmtz(k, f.gen, out) : rdgen(k, f.gen, out);
  // step 5
  if (k.ser_active && k.ser_start) {
    // The first pair of a series is the first pack and its neighbour; later pairs are set by the
    // steps at the end of a pass.
    k.P1 = k.ser_first;
    k.P2 = k.P1 + 1;
    k.ser_start = false;
  }
  if (f.firstpass || k.pair_mode) f.sum.pack_first = k.P1;
  if (k.write_idx && (f.firstpass || k.pair_mode)) {
    // Starts a new indexing file for each run, and in pair mode for each pair, as every pair is
    // then refined on its own.
    wrhead(f);
    f.firstpass = false;
  }
  // step 6
  if (f.suminit) {
    // Must follow the opening of the reflection file, because the summary header prints the
    // titles, cell and beam read from it.
    summ(f, true);
    f.suminit = false;
  }
  f.rlim2 = (k.RMAX * 100.0f) * (k.RMAX * 100.0f);
  f.anal.rejected = 0;
  f.anal.bins.fill(0);
  // step 7
  const int nfiles = k.twofiles && !is_mtz_name(k.file1) ? 2 : 1;
  // Looks in first_file and then in the other one, wrapping round. The second pack is sought first
  // in the file that held the first pack.
  auto find = [&](int pack, int first_file) {
    for (int n = 0; n < nfiles; ++n) {
      const int file = (first_file + n) % nfiles;
      PackPos p = in->findpack(pack, file);
      if (p.nref != -100) return p;
    }
    return PackPos{};
  };
  const PackPos p1 = find(k.P1, 0);
  if (p1.nref == -100) {
    out.ptb("\n First pack not found\n");
    throw FracStop("99110", 1);
  }
  const PackPos p2 = find(k.P2, p1.file);
  if (p2.nref == -100) {
    out.ptb("\n Second pack not found\n");
    throw FracStop("99120", 1);
  }
  // step 8: the common phi
  bool found = false;
  // Compares both phi limits of each pack. Packs covering 10-11 and 11-12 share 11, the first
  // pack's end; 10-11 and 9-10 share 10, its start.
  for (int i = 0; i < 2 && !found; ++i)
    for (int j = 0; j < 2 && !found; ++j)
      if (std::fabs(p1.phi[static_cast<std::size_t>(i)] - p2.phi[static_cast<std::size_t>(j)]) <=
          0.001f) {
        f.common_phi = p1.phi[static_cast<std::size_t>(i)];
        found = true;
      }
  if (!found) {
    out.ptb("\n  No common phi value for packs\n\n");
    throw FracStop("99130", 1);
  }
  out.pt(fortran_fmt("('  Common phi value =',F8.2)", f.common_phi));
  // The exact comparison works because common_phi was copied from p1.phi and not computed.
  f.orient = f.common_phi == p1.phi[0] ? -1 : 1;
  // step 9
  auto stored = [&](const std::vector<Partial>& s, int pack) {
    out.ptb(fortran_fmt("(I5,' Partials stored from pack',I3)", static_cast<int>(s.size()), pack));
    if (s.size() >= MAXPARTIALS)
      out.pt(
          "** CAUTION.. MAX Possible number of Partials  stored before end of generate file"
          " reached ***\n");
  };
  const std::vector<Partial> s1 = in->rfill(p1, k.P1, 1, f.orient, f.rlim2, k.PROF);
  stored(s1, k.P1);
  const std::vector<Partial> s2 = in->rfill(p2, k.P2, 2, f.orient, f.rlim2, k.PROF);
  stored(s2, k.P2);
  pair_analysis(f, s1, s2);
  in.reset();
  auto advance = [&] {
    k.P1 = k.P2;
    k.P2 = k.P2 + 1;
  };
  // Under NOID the series is advanced here, since the main loop goes straight on to the next pass.
  // A series from 1 to 4 handles 1-2, 2-3 and 3-4, then stops when P2 reaches 5.
  if (!k.write_idx) {
    if (k.ser_active) {
      advance();
      if (k.P2 > k.ser_last) k.ser_active = false;
    }
    return false;
  }
  if (k.P1 == f.sum.pack_first) f.sum.phi_first = f.common_phi;
  // In pair mode the main loop advances the packs after the refinement. Here P2 is put back at the
  // end of the series, because end_pass reports it as the last pack.
  if (k.ser_active && !k.pair_mode) {
    const int old = k.P2;
    advance();
    if (k.P2 > k.ser_last) {
      k.ser_active = false;
      k.P2 = old;
    }
  }
  return true;
}

// Step 10: the end of a pass in the indexing file, and a refinement run.
void end_pass(Fracmatch& f) {
  Keys& k = f.k;
  const Out& out = f.out;
  // Without RUN the pass ends with -99 and the file stays open for further pairs; -999 is written
  // just before the file is closed and refined.
  if (!k.run) {
    write_idx_line(f, -99, 0, 0, 0, 0, 0);
    return;
  }
  write_idx_line(f, -999, 0, 0, 0, 0, 0);
  // Closed before it is read back, so that buffered lines reach the file and a failed write shows
  // in the stream state.
  f.postidx.close();
  if (!f.postidx) {
    out.t(" Cannot write the indexing file " + f.postidx_name + "\n");
    throw FracStop("", 1);
  }
  // Too few reflections skip the refinement but do not stop the job: the summary line is still
  // written, and final_status makes the exit status 1.
  if (f.sum.written < f.nmin) {
    out.ptb("\n  Too few reflexions for IDXREF\n\n");
    f.final_status = 1;
  } else {
    std::ifstream in(f.postidx_name);
    std::ostringstream text;
    text << in.rdbuf();
    // A fresh block keeps values of an earlier run out of this one.
    f.ref = Refinement{};
    idxref(text.str(), f.ref, k.outfile, out, k.brief);
  }
  f.sum.phi_last = f.common_phi;
  f.sum.pack_last = k.P2;
  f.firstpass = true;
  summ(f, false);
  // Cleared only after summ, which prints these totals; firstpass makes the next pair open a new
  // file.
  f.sum.written = 0;
  f.sum.bins.fill(0);
}

}  // namespace

void run_fracmatch(Fracmatch& f, std::istream& in) {
  Keys& k = f.k;
  f.sum.written = 0;
  // The loop has no exit of its own and ends by an exception such as FracStop. While a series is
  // active no cards are read, so one set of cards drives all its pairs.
  for (;;) {
    // step 1
    if (!k.ser_active) keyinput(f, in);
    // step 2
    if (k.brief) {
      if (!f.minout.is_open()) {
        f.minout_name = kyp::output_name(f.file_name("MINIOUT"));
        f.minout.open(f.minout_name.writing, std::ios::out | std::ios::trunc);
        if (!f.minout) {
          f.out.t(" Cannot open MINIOUT " + f.file_name("MINIOUT") + "\n");
          throw FracStop("", 1);
        }
        f.out.brief = &f.minout;
      }
      f.minout << "PROGRAM FRACMATCH\n";
    }
    // step 3
    if (k.run && k.ser_given && k.pair_ended) {
      // A series in pair mode has already refined each pair, so a RUN that follows it is dropped
      // and the cards are read on.
      k.run = false;
      continue;
    }
    // For a RUN on a series outside pair mode no pair is analysed here; end_pass closes and
    // refines what the indexing file already holds.
    if (!(k.run && k.ser_given && !k.pair_mode)) {
      if (!analyse_pair(f)) continue;  // NOID
    }
    // step 10
    if (!k.write_idx) continue;
    const bool was_run = k.run;
    end_pass(f);
    if (!was_run) continue;
    // step 11
    if (!k.ser_active) continue;
    if (!k.pair_mode) continue;
    k.P1 = k.P2;
    k.P2 = k.P2 + 1;
    // pair_ended records that the series is done, for the test on RUN at the top of the loop.
    if (k.P2 > k.ser_last) {
      k.ser_active = false;
      k.pair_ended = true;
      k.pair_mode = false;
      k.run = false;
      f.firstpass = false;
    } else {
      f.firstpass = false;
    }
  }
}

namespace {

// Closes one output stream; false when a write to it or its close failed.
bool close_checked(std::ofstream& s) {
  // A stream that was never opened passes unless an attempt to open it failed.
  if (!s.is_open()) return static_cast<bool>(s);
  // Flushing first brings out write errors that were still hidden in the buffer, such as a full
  // disk.
  s.flush();
  const bool written = static_cast<bool>(s);
  s.close();
  return written && static_cast<bool>(s);
}

}  // namespace

// Runs after a normal end and after a stop alike. A status that is already non-zero is never reset
// to 0 here.
int finish_outputs(Fracmatch& f, std::ofstream& log, int status) {
  auto failed = [&](const std::string& name) {
    std::cout.flush();
    std::cerr << "fracmatch: cannot write " << name << ": a write to it has failed\n";
    status = 1;
  };
  struct Named {
    std::ofstream& stream;
    OutputName& name;
  };
  for (Named o : {Named{f.summary, f.summary_name}, Named{f.minout, f.minout_name}}) {
    if (!o.name.active()) continue;
    // The path is copied first because discard_output receives the name object itself.
    const std::string path = o.name.path;
    if (!close_checked(o.stream)) {
      kyp::discard_output(o.name);
      failed(path);
    } else if (std::string why; !kyp::commit_output(o.name, why)) {
      std::cerr << "fracmatch: " << why << "\n";
      status = 1;
    }
  }
  // The log is written directly under its own name, so there is nothing to commit; when standard
  // output is not a terminal it was never opened and passes.
  if (!close_checked(log)) failed(f.file_name("fracmatch.lp"));
  return status;
}

int fracmatch_main(int argc, char** argv) {
  // a termination signal removes the temporaries of SUMMARY and MINIOUT
  kyp::install_signal_cleanup();
  Fracmatch f;
  f.out.term = &std::cout;
  f.out.online = isatty(STDOUT_FILENO) != 0;
  // logical names: NAME value pairs on the command line
  for (int i = 1; i + 1 < argc; i += 2) f.logical.emplace_back(argv[i], argv[i + 1]);
  if (argc % 2 == 0) {
    std::cerr << "fracmatch: logical name " << argv[argc - 1] << " has no file name\n";
    return 1;
  }
  std::ofstream log;
  if (f.out.online) {
    log.open(f.file_name("fracmatch.lp"), std::ios::out | std::ios::trunc);
    if (!log) {
      std::cerr << "fracmatch: cannot open the log " << f.file_name("fracmatch.lp") << "\n";
      return 1;
    }
    f.out.log = &log;
  }
  int status = 0;
  // FracStop also ends a normal run. Its handler comes first because it derives from
  // std::exception and would otherwise be caught by the general one.
  try {
    run_fracmatch(f, std::cin);
  } catch (const FracStop& s) {
    std::cout.flush();
    if (std::string(s.what()).size() > 0)
      std::cerr << "STOP " << s.what() << " statement executed\n";
    status = s.status;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "fracmatch: " << e.what() << "\n";
    status = 1;
  }
  // A run with too few reflections decides the exit status even when the job ended with a normal
  // stop.
  if (f.final_status != 0) status = f.final_status;
  return finish_outputs(f, log, status);
}

}  // namespace kyp::fracmatch
