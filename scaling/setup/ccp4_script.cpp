// ccp4_script: the csh fragment that merges the runs' MTZ files with
// sortmtz and starts scala with one RUN line per run, and the start scale
// factors fitted from an earlier scala run (".scales_prev").
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "ccp4_script.hpp"
#include "output_file.hpp"
#include "mtz_input.hpp"
#include "run_outputs.hpp"

namespace kyp::scaling::setup {

namespace {

// Longest scale-factor file of an earlier scala run read (a device that
// never ends is refused, naming it).
constexpr std::size_t MAX_SCALES_FILE_BYTES = 16u << 20;

// A name goes into the script between single quotes (and unquoted into the
// here-documents, where csh still substitutes $, ` and !): names with
// characters unsafe there are refused.
std::string checked(const std::string& name) {
  for (unsigned char c : name)
    if (c == '\'' || c == '!' || c == '$' || c == '`' || c == '\\' || c < 0x20 || c == 0x7f)
      throw SetupStop("***File name cannot be quoted in the script: " + name);
  return name;
}
std::string q(const std::string& name) { return "'" + checked(name) + "'"; }

// NS or NB of one run from the mode and the angle interval.
int expected_count(const Params& p, const char* mode, const char* interval, int first, int last) {
  const std::string m = p.value(mode);
  if (m == "1") return last - first + 1;
  if (m == "2" && !p.value(interval).empty() && p.present("Delta_Phi")) {
    const double iv = std::atof(p.value(interval).c_str());
    if (iv == 0) return 0;
    int n = static_cast<int>((last - first) * std::atof(p.value("Delta_Phi").c_str()) / iv) + 1;
    return n == 1 ? 2 : n;
  }
  return 0;
}

struct Counts {
  int ns = 0, nb = 0;
};

bool read_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  return !line.empty() && line.size() <= 131;
}

// Rewrites the previous scale-factor file for the present runs into `out`;
// false when it does not fit (run count or a run number).
bool fit_scales(std::istream& in, std::ostringstream& out, const std::vector<Counts>& want) {
  std::string l1, l2;
  if (!read_line(in, l1) || !read_line(in, l2)) return false;
  out << l1 << "\n" << l2 << "\n";
  {
    std::istringstream w(l2);
    std::string word;
    int runs = -1;
    if (!(w >> word >> runs) || runs != static_cast<int>(want.size())) return false;
  }
  char buf[256];
  for (std::size_t g = 0; g < want.size(); ++g) {
    std::string head;
    if (!read_line(in, head)) return false;
    std::istringstream h(head);
    std::string w_run, w_nb, w_ns, w_nt;
    int run, nb, nb2, ns, s2, s3, s4, nt;
    if (!(h >> w_run >> run >> w_nb >> nb >> nb2 >> w_ns >> ns >> s2 >> s3 >> s4 >> w_nt >> nt) ||
        run != static_cast<int>(g) + 1 || nb < 0 || ns < 0 || nt < 0)
      return false;
    const bool keep_b = nb == want[g].nb || nb <= 1, keep_s = ns == want[g].ns || ns <= 1;
    std::string bsp, ssp, tail;
    std::vector<std::string> blines, slines;
    double bsum[2] = {0, 0}, ssum[2] = {0, 0};
    if (!read_line(in, bsp)) return false;
    for (int i = 0; i < nb; ++i) {
      std::string l;
      if (!read_line(in, l)) return false;
      std::istringstream s(l);
      std::string w;
      int n;
      float a = 0, b = 0;
      s >> w >> n >> a >> b;
      bsum[0] += a;
      bsum[1] += b;
      blines.push_back(l);
    }
    if (!read_line(in, ssp)) return false;
    for (int i = 0; i < ns; ++i) {
      std::string l;
      if (!read_line(in, l)) return false;
      std::istringstream s(l);
      std::string w;
      int n1, n2;
      float a = 0, b = 0;
      s >> w >> n1 >> n2 >> a >> b;
      ssum[0] += a;
      ssum[1] += b;
      slines.push_back(l);
    }
    if (nt > 0 && !read_line(in, tail)) return false;
    if (keep_b && keep_s) {
      out << head << "\n";
      if (nb > 0) {
        out << bsp << "\n";
        for (const auto& l : blines) out << l << "\n";
      }
      out << ssp << "\n";
      for (const auto& l : slines) out << l << "\n";
    } else if (keep_b) {
      std::snprintf(buf, sizeof buf, "RUN  %5d NBFACT  %5d %5d NSCALES      1     1     1     1 NTAILS %5d\n",
                    run, nb, nb2, nt);
      out << buf;
      if (nb > 0) {
        out << bsp << "\n";
        for (const auto& l : blines) out << l << "\n";
      }
      out << "GSPACING     1.00000     1.00000     1.00000\n";
      std::snprintf(buf, sizeof buf, "SCALE    1   1 %10.5f  %10.5f\n", ssum[0] / ns, ssum[1] / ns);
      out << buf;
    } else {
      if (keep_s)
        std::snprintf(buf, sizeof buf, "RUN  %5d NBFACT      1     1 NSCALES  %5d %5d %5d %5d NTAILS %5d\n",
                      run, ns, s2, s3, s4, nt);
      else
        std::snprintf(buf, sizeof buf,
                      "RUN  %5d NBFACT      1     1 NSCALES      1     1     1     1 NTAILS %5d\n", run, nt);
      out << buf << "BSPACING      1.00000\n";
      std::snprintf(buf, sizeof buf, keep_s ? "BFACTOR   1  %10.5f %10.5f\n" : "BFACTOR   1     %10.5f %10.5f\n",
                    bsum[0] / nb, bsum[1] / nb);
      out << buf;
      if (keep_s) {
        out << ssp << "\n";
        for (const auto& l : slines) out << l << "\n";
      } else {
        out << "GSPACING     1.00000     1.00000     1.00000\n";
        std::snprintf(buf, sizeof buf, "SCALE    1   1 %10.5f  %10.5f\n", ssum[0] / ns, ssum[1] / ns);
        out << buf;
      }
    }
    if (nt > 0) out << tail << "\n";
  }
  return true;
}

// Scale_Start back to "default", in the records read and in the file (read
// again under the update lock, so that what another program changed since
// stays).
void reset_scale_start(Params& p) {
  p.set("Scale_Start", "default");
  ParameterFileUpdate file(p.path);
  if (!file.read_ok() ||
      modify_parameter_file(file.records(), "Scale_Start", "default", "") < 0 ||
      file.write() != 0)
    throw SetupStop("***Cannot rewrite parameter file " + p.path + "\n");
}

void start_scale_factors(Params& p, const std::string& base, const std::vector<Counts>& want) {
  if (!p.present("Scale_Start") || p.value("Scale_Start") == "default") return;
  const std::string from = base + (p.value("Scale_Start") == "output_from_last_run" ? ".scales" : ".scales_old");
  std::string text, why;
  if (!read_input_file(from, MAX_SCALES_FILE_BYTES, text, why, "scale-factor file",
                       "MAX_SCALES_FILE_BYTES")) {
    if (why.compare(0, 12, "cannot open ") != 0) throw SetupStop("***" + why + "\n");
    reset_scale_start(p);
    return;
  }
  std::istringstream in(text);
  std::ostringstream out;
  if (!fit_scales(in, out, want)) {
    reset_scale_start(p);
    return;
  }
  if (!write_output_file(base + ".scales_prev", out.str(), why))
    throw SetupStop("***" + why + "\n");
}

}  // namespace

ScriptResult ccp4_script_text(Params& p) {
  ScriptResult r;
  const std::string base = make_prefix(p);
  bool have_list = false;
  const std::vector<Run> runs = read_run_list(p, base, have_list);
  std::ostringstream s;
  if (!have_list) {
    s << "setenv HKLIN " << q(runs[0].mtz) << "\nsetenv HKLOUT " << q(base + "_scaled.mtz")
      << "\nscala << eof-scala >& " << q(base + "_scala.log") << "\nRUN 1 ALL\n";
    r.text = s.str();
    r.single_run = true;
    return r;
  }
  if (runs.empty()) throw SetupStop("***No runs in the run list " + base + ".runs\n");
  const bool use_existing = std::atoi(p.value("Use_Existing_File").c_str()) == 1;
  std::vector<std::string> distinct;
  for (const Run& run : runs) {
    checked(run.mtz);
    if (std::find(distinct.begin(), distinct.end(), run.mtz) == distinct.end()) distinct.push_back(run.mtz);
  }
  if (!use_existing && !runs.empty()) {
    if (distinct.size() <= 1) {
      // -f: the fragment can be run again over the link of an earlier run
      s << "ln -sf " << q(runs[0].mtz) << " " << q(base + "_tempsort.mtz") << "\n";
    } else {
      s << "setenv HKLOUT " << q(base + "_tempsort.mtz") << "\nsortmtz << eof-sortmtz >& "
        << q(base + "_sortmtz.log") << "\nH K L M/ISYM BATCH\n";
      for (const std::string& n : distinct) s << n << "\n";
      s << "eof-sortmtz\necho \"Sort finished.\"\n\n";
    }
  }
  s << "setenv HKLIN " << q(base + "_tempsort.mtz") << "\nsetenv HKLOUT " << q(base + "_scaled.mtz")
    << "\nscala << eof-scala >& " << q(base + "_scala.log") << "\n";
  std::vector<Counts> counts;
  // sortmtz puts every batch of every file into one: two files holding the
  // same batch numbers would give scala two batches under one number.
  std::map<int, std::string> owner;  // batch number -> the file that holds it
  int g = 0;
  for (const Run& run : runs) {
    ++g;
    MtzRunFile f(run.mtz);
    std::vector<int> numbers;
    for (const BatchHeader& b : f.batches()) numbers.push_back(b.num);
    for (int b : numbers) {
      const auto [it, fresh] = owner.emplace(b, run.mtz);
      if (!fresh && it->second != run.mtz)
        throw SetupStop("***Files " + it->second + " and " + run.mtz + " both hold batch " +
                        std::to_string(b) + ". SCALA requires unique \"batch\" numbers.\n");
    }
    std::vector<Range> ranges = batch_ranges(numbers);
    if (ranges.empty()) throw SetupStop("***MTZ file " + run.mtz + " holds no batches\n");
    choose_batches(ranges, run.first, run.last);
    for (std::size_t i = 0; i < ranges.size(); ++i)
      for (std::size_t j = i + 1; j < ranges.size(); ++j) {
        const Range &a = ranges[i], &b = ranges[j];
        if ((b.first <= a.first && a.first < b.last) || (b.first < a.last && a.last <= b.last) ||
            (a.first <= b.first && a.last >= b.last))
          throw SetupStop("***Overlapping ranges of sequence numbers. SCALA requires unique \"batch\" numbers.");
      }
    const int first = ranges.front().first, last = ranges.back().last;
    s << "RUN " << g << " BATCH " << first << " TO " << last << "\n";
    counts.push_back({expected_count(p, "Scale_Mode", "Scale_Angle_Interval", first, last),
                      expected_count(p, "Bfac_Mode", "Bfac_Angle_Interval", first, last)});
  }
  start_scale_factors(p, base, counts);
  r.text = s.str();
  return r;
}

namespace {

// A failed run: the message on standard output (where the control scripts
// read it), on standard error and in "POST_ERROR".
int failed(const std::string& message) {
  std::fputs(message.c_str(), stdout);
  std::fflush(stdout);
  report_failure("ccp4_script", message);
  return 1;
}

}  // namespace

int ccp4_script_main(int argc, char** argv) {
  if (argc < 2) return failed("Insufficient arguments to ccp4_script.");
  ScriptResult r;
  try {
    Params p;
    p.read(argv[1]);
    r = ccp4_script_text(p);
  } catch (const SetupStop& e) {
    return failed(e.what());
  }
  const bool to_file = argc > 2 && std::strcmp(argv[2], "std") != 0;
  // The single-run script always goes to standard output, and to the named file too.
  if (!to_file || r.single_run) {
    std::fputs(r.text.c_str(), stdout);
    if (std::string why; !standard_output_ok(why))
      return failed("***Cannot write the script to standard output: " + why + "\n");
  }
  // A named file is replaced only by a complete script.
  if (std::string why; to_file && !write_output_file(argv[2], r.text, why))
    return failed("***" + why + "\n");
  return 0;
}

}  // namespace kyp::scaling::setup
