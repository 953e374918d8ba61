// lattice_adopt [-mw] [-refine control_input] solution_number bravais_list file.param
//               matrix_file osc_start [wavelength] [no_update]
//
// Turns one solution of the lattice log into the integration program's
// matrix file and, unless "no_update" is given, writes the new cell into the
// parameter file. The solution is a lattice character (1 to 44) or a
// Bravais symbol ("oP", "rR" for the primitive rhombohedral setting of the
// best hR solution). The matrix is constrained to its crystal system by
// lattice_clamp. With -refine, the constrained cell and the orientation are
// then refined against the spots of kyp_index's control input (its peaks
// files, read from the current folder as kyp_index reads them), as
// kyp_index refines its free matrix. Every failure leaves its message in "POST_ERROR" and ends
// with a non-zero status; no output file is touched before all inputs have
// been read and checked.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cryst_math.hpp"
#include "diffraction_geometry.hpp"
#include "exit_cleanly.hpp"
#include "index_control.hpp"
#include "lattice_adopt.hpp"
#include "lattice_error.hpp"
#include "lattice_log.hpp"
#include "om_refine.hpp"
#include "output_file.hpp"
#include "param_file.hpp"
#include "spot_join.hpp"

namespace kyp::lattice_adopt {

namespace {

const char* const USAGE =
    "Usage: lattice_adopt [-mw] [-refine control_input] solution_number bravais_list file.param "
    "matrix_file osc_start [wavelength] [no_update]\n";

// Leaves the message for the processing GUI, repeats it on standard error
// and ends the program.
[[noreturn]] void fail(const std::string& message) {
  std::fflush(stdout);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  exit_cleanly(1, message.empty() ? nullptr : message.c_str(), nullptr);
}

std::string format(const char* fmt, const std::string& a) {
  std::vector<char> buf(std::strlen(fmt) + a.size() + 64);
  std::snprintf(buf.data(), buf.size(), fmt, a.c_str());
  return buf.data();
}

// The wavelengths of diffraction, X-rays and electrons (Angstrom), and the
// rotation angles (degrees, a hundred turns either way) this program takes.
constexpr double MIN_WAVELENGTH = 0.01;
constexpr double MAX_WAVELENGTH = 10.0;
constexpr double MAX_ROTATION_ANGLE = 36000.0;

// A number argument; `underflow` tells that its magnitude was too small for
// a double (strtod's range error with a result of zero or nearly so).
double parse_number(const char* text, const char* what, bool* underflow = nullptr) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0')
    throw AdoptError(std::string("lattice_adopt: ") + what + " \"" + text + "\" is not a number\n");
  if (!std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1.0))
    throw AdoptError(std::string("lattice_adopt: ") + what + " \"" + text +
                     "\" is not a finite number\n");
  if (underflow) *underflow = errno == ERANGE && std::fabs(v) < 1.0;
  return v;
}

// The parameter-file values this program reads and writes.
struct Values {
  float cell[6] = {};
  float rot[3] = {};
  float phi[3] = {};
  float mw[3] = {};  // omega0, chi0, phi0
  int reduction_type = 1;
  std::string astar_along, bstar_along;
};

const char* const CELL_TAGS[6] = {"Cell_A",     "Cell_B",    "Cell_C",
                                  "Cell_Alpha", "Cell_Beta", "Cell_Gamma"};
const char* const ROT_TAGS[3] = {"Rot_X", "Rot_Y", "Rot_Z"};
const char* const PHI_TAGS[3] = {"Phi_X", "Phi_Y", "Phi_Z"};
const char* const MW_TAGS[3] = {"Mw_omega0", "Mw_chi0", "Mw_phi0"};

// Reads the cell and setting values that the parameter file holds.
bool load_params(const std::string& path, std::vector<parameter_record>& records, Values& v) {
  if (read_parameter_file(path.c_str(), records.data()) == -1) {
    std::fprintf(stderr, "load_params: cannot load %s as parameter file.\n", path.c_str());
    return false;
  }
  auto scan = [&](const char* tag, float* dst) {
    const int i = find_tag(records.data(), tag);
    if (i != -1) std::sscanf(records[static_cast<size_t>(i)].value, "%f", dst);
  };
  for (int i = 0; i < 6; ++i) scan(CELL_TAGS[i], &v.cell[i]);
  for (int i = 0; i < 3; ++i) scan(ROT_TAGS[i], &v.rot[i]);
  return true;
}

// Replaces the value of each tag that the file already holds.
void put(parameter_record* records, const char* tag, const std::string& value) {
  if (find_tag(records, tag) != -1) modify_parameter_file(records, tag, value.c_str(), "");
}
void put(parameter_record* records, const char* tag, float value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(value));
  put(records, tag, std::string(buf));
}

void write_params_out(parameter_record* records, const Values& v) {
  for (int i = 0; i < 6; ++i) put(records, CELL_TAGS[i], v.cell[i]);
  for (int i = 0; i < 3; ++i) put(records, ROT_TAGS[i], v.rot[i]);
  for (int i = 0; i < 3; ++i) put(records, PHI_TAGS[i], v.phi[i]);
}

void write_params_out_mw(parameter_record* records, const Values& v) {
  write_params_out(records, v);
  for (int i = 0; i < 3; ++i) put(records, MW_TAGS[i], v.mw[i]);
  put(records, "Reduction_type", std::to_string(v.reduction_type));
  put(records, "Mw_astar_along", v.astar_along);
  put(records, "Mw_bstar_along", v.bstar_along);
}

// The chosen block of the lattice log.
struct Block {
  std::string symbol;
  Mat matrix{};
  float cell[6] = {};
};

Block read_block(std::FILE* log, const std::string& path, int character) {
  std::rewind(log);
  char line[133];
  while (std::fgets(line, sizeof line, log)) {
    char item1[133], item3[133], item4[133], item5[133];
    int n = 0;
    float crit = 0.0f;
    if (std::sscanf(line, "%s %d %s %s %s %f", item1, &n, item3, item4, item5, &crit) != 6 ||
        std::strcmp(item1, "Lattice:") != 0 || n != character)
      continue;
    if (crit > 999999999.0f) throw AdoptError("\n\n\n---> KYP failed to find a solution.\n\n");
    std::printf("Got Lattice %d\n", character);
    Block b;
    b.symbol = item4;
    const std::string incomplete =
        format("lattice_adopt: the block of lattice %s", std::to_string(character)) +
        format(" in %s is incomplete\n", path);
    for (int r = 0; r < 3; ++r) {
      float* row = &b.matrix[static_cast<size_t>(3 * r)];
      if (!std::fgets(line, sizeof line, log) ||
          std::sscanf(line, "%f%f%f", &row[0], &row[1], &row[2]) != 3)
        throw AdoptError(incomplete);
    }
    std::printf("Input matrix om:\n");
    print_3x3mat(b.matrix.data());
    if (!std::fgets(line, sizeof line, log) || std::strlen(line) < 10 ||
        std::sscanf(line + 10, "%f%f%f%f%f%f", &b.cell[0], &b.cell[1], &b.cell[2], &b.cell[3],
                    &b.cell[4], &b.cell[5]) != 6)
      throw AdoptError(incomplete);
    std::printf("wex_cell: %f %f %f %f %f %f\n", static_cast<double>(b.cell[0]),
                static_cast<double>(b.cell[1]), static_cast<double>(b.cell[2]),
                static_cast<double>(b.cell[3]), static_cast<double>(b.cell[4]),
                static_cast<double>(b.cell[5]));
    return b;
  }
  throw AdoptError(format("lattice_adopt: the lattice log %s", path) +
                   format(" holds no block for lattice %s\n", std::to_string(character)));
}

// Constraint code of a lattice symbol; a monoclinic or other symbol without
// a row of its own takes the code of its crystal family.
int constraint_code(const LatticeLog& table, const std::string& symbol) {
  const int code = get_brav_analyse_no(table, symbol.c_str());
  if (code != -1) return code;
  for (const BravaisType& t : table.types)
    if (t.symbol[0] == symbol[0] && t.code != -1) return t.code;
  return -1;
}

// The matrix (the conventional cell of `letter`'s system, in the frame of
// kyp_index's spots) refined against the spots of kyp_index's control input
// at `control_path`: the reflections joined over consecutive images where
// the input says JOIN_PEAKS (those inside their run of images), else every
// peak, within the input's resolution limits. A fit that cannot be made
// leaves the matrix as it is and says why.
Mat refine_against_spots(const Mat& matrix, char letter, const std::string& control_path) {
  namespace ic = kyp::index_control;
  std::FILE* f = std::fopen(control_path.c_str(), "r");
  if (f == nullptr)
    throw AdoptError(format("lattice_adopt: cannot open the control input %s (-refine)\n", control_path));
  ic::index_control control;
  kyp::index_geometry geometry;
  ic::reset_geometry(&geometry);
  int ntargets = 0;
  std::vector<kyp::target_vector> targets(ic::MAX_TARGETS);
  const int read = ic::read_control_do_read(f, &control, &geometry, &ntargets, targets.data());
  std::fclose(f);
  if (read != 1)
    throw AdoptError(format("lattice_adopt: the control input %s (-refine) is not complete\n", control_path));
  std::vector<kyp::index_spot> spots;
  std::vector<float> counts;
  try {
    ic::read_multiple_rs(control, spots, &counts);
  } catch (const std::exception& e) {
    throw AdoptError(std::string("lattice_adopt: ") + e.what() + " (-refine)\n");
  }
  std::vector<kyp::index_spot> fit = spots;
  if (control.join_peaks) {
    std::vector<kyp::index_spot> joined = kyp::interior_joined(spots, kyp::join_spots(spots, counts));
    if (!joined.empty()) fit = std::move(joined);
  }
  const int n = static_cast<int>(fit.size());
  std::vector<kyp::vector3> all(fit.size()), points(fit.size());
  kyp::spots_2_xyz(n, geometry, fit.data(), all.data(), 0);
  std::printf("Refinement of the constrained cell against the spots of %s: ", control_path.c_str());
  const int kept = kyp::xyz_resolution_cut(n, all.data(), fit.data(), control.d_max, control.d_min, points.data());
  kyp::matrix3 om;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) kyp::at(om, i, j) = matrix[static_cast<std::size_t>(3 * i + j)];
  kyp::CellRefinement cell;
  const kyp::OmRefinement r =
      kyp::refine_cell_on_detector(&om, letter, points.data(), fit.data(), kept, geometry, 0.2f, 8, &cell);
  if (!r.ok) {
    std::printf("not made (%d spots within the limits); the matrix is kept as it is\n", kept);
    return matrix;
  }
  std::printf("Refined against %d indexed spots, RMS %.3f (half pixels and angle widths), %d cell values free\n",
              r.indexed, r.rms, cell.free);
  std::printf("Refined cell %10.4f %10.4f %10.4f %9.4f %9.4f %9.4f\n", cell.cell[0], cell.cell[1], cell.cell[2],
              cell.cell[3], cell.cell[4], cell.cell[5]);
  Mat out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[static_cast<std::size_t>(3 * i + j)] = kyp::at(om, i, j);
  return out;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool mw = !args.empty() && args[0] == "-mw";
  if (mw) args.erase(args.begin());
  std::string refine_input;
  if (!args.empty() && args[0] == "-refine") {
    if (args.size() < 2) throw AdoptError("lattice_adopt: -refine wants kyp_index's control input\n" + std::string(USAGE));
    refine_input = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  std::printf("produce_mw_items: %d\n", mw ? 1 : 0);
  if (args.size() < 5) throw AdoptError(std::string(USAGE));
  // Every argument has its place: one more than the last is a mistake (a
  // name split at a blank, a value given twice), not something to pass by.
  if (args.size() > 7)
    throw AdoptError("lattice_adopt: " + std::to_string(argc - 1) + " arguments where at most " +
                     std::to_string(7 + (mw ? 1 : 0) + (refine_input.empty() ? 0 : 2)) + " are taken (\"" + args[7] +
                     "\" is one too many)\n" + USAGE);
  const std::string& solution = args[0];
  const std::string& log_path = args[1];
  const std::string& param_path = args[2];
  const std::string& matrix_path = args[3];

  InputText log_text;
  if (std::string why; !log_text.open(log_path, MAX_LATTICE_LOG_BYTES, why, "bravais listing",
                                      "MAX_LATTICE_LOG_BYTES")) {
    if (why.compare(0, 12, "cannot open ") == 0)
      throw AdoptError(format("lattice_adopt: cannot open input bravais listing %s\n", log_path));
    throw AdoptError("lattice_adopt: " + why + "\n");
  }
  std::FILE* log = log_text.get();

  LatticeLog table;
  int character = 0, code = 0;
  bool by_number = std::isdigit(static_cast<unsigned char>(solution[0])) != 0;
  bool rhombohedral = false;
  if (by_number) {
    char* end = nullptr;
    const long n = std::strtol(solution.c_str(), &end, 10);
    character = (*end == '\0' && n >= 1 && n <= 44) ? static_cast<int>(n) : 0;
    if (character == 0)
      throw AdoptError(
          format("lattice_adopt: solution number (%s) needs to be between 1 and 44 inclusive\n",
                 solution));
  } else {
    read_bravais_file(log, table, log_path);
    find_lowest_bravais_goof(table, false);
    std::string symbol = solution;
    if (symbol == "rR") {
      symbol = "hR";
      rhombohedral = true;
    }
    character = get_brav_latt_no(table, symbol.c_str());
    std::printf("lattice_adopt: lattice number %d selected from file\n", character);
    code = rhombohedral ? 32 : get_brav_analyse_no(table, symbol.c_str());
    std::printf("lattice_adopt: analyse number %d selected from file\n", code);
    if (character == -1)
      throw AdoptError(
          format("lattice_adopt: lattice type: %s was not found in solution list\n", solution));
  }

  const double start = parse_number(args[4].c_str(), "osc_start");
  if (std::fabs(start) > MAX_ROTATION_ANGLE)
    throw AdoptError("lattice_adopt: osc_start \"" + args[4] +
                     "\" is out of range (a rotation angle lies within " +
                     std::to_string(static_cast<int>(MAX_ROTATION_ANGLE)) +
                     " degrees either way, MAX_ROTATION_ANGLE)\n");
  const float osc_start = static_cast<float>(start);
  float wavelength = 1.5418f;
  if (args.size() > 5) {
    bool underflow = false;
    const double w = parse_number(args[5].c_str(), "wavelength", &underflow);
    if (!(w > 0.0) && !(underflow && args[5][0] != '-'))
      throw AdoptError("lattice_adopt: wavelength \"" + args[5] + "\" is not positive\n");
    if (underflow || w < MIN_WAVELENGTH || w > MAX_WAVELENGTH) {
      char range[96];
      std::snprintf(range, sizeof range,
                    "\" is out of range (a wavelength of diffraction lies between %g and %g A)\n",
                    MIN_WAVELENGTH, MAX_WAVELENGTH);
      throw AdoptError("lattice_adopt: wavelength \"" + args[5] + range);
    }
    wavelength = static_cast<float>(w);
    std::printf("Alternative wavelength_used: %10.6f\n", static_cast<double>(wavelength));
  }
  bool update = true;
  if (args.size() > 6) {
    if (args[6] == "no_update") {
      update = false;
      std::printf("Parameter file will NOT be updated - use Save Results to update.\n");
    } else {
      std::printf("Parameter file will be updated with new cell.\n");
    }
  }

  std::vector<parameter_record> records(static_cast<size_t>(MAX_PARAMETERS) + 1);
  Values values;
  if (!load_params(param_path, records, values))
    throw AdoptError(format("lattice_adopt: Error reading parameter file %s\n", param_path));

  Block block = read_block(log, log_path, character);
  if (by_number) code = constraint_code(table, block.symbol);
  Mat matrix = block.matrix;
  if (rhombohedral) matrix = rhombohedral_matrix(matrix);

  matrix = run_lattice_clamp(matrix, code, lattice_clamp_path());

  const char letter = rhombohedral ? 'r' : block.symbol[0];
  if (!refine_input.empty()) matrix = refine_against_spots(matrix, letter, refine_input);
  const Converted conv = mat_conv(matrix, letter, osc_start, wavelength);
  for (int i = 0; i < 6; ++i) values.cell[i] = conv.cell[static_cast<size_t>(i)];
  for (int i = 0; i < 3; ++i) values.rot[i] = values.phi[i] = 0.0f;
  if (mw) {
    Mat u = mat_conv_mw(matrix, letter, 0.0f, wavelength).u;
    u = rot_to_start(mat_conv_sub(u), 0.0f);
    const float zeros[3] = {0.0f, 0.0f, 0.0f};
    util_getang(u.data(), zeros, values.mw);
    values.reduction_type = 1;
    values.astar_along = "-Y__";
    values.bstar_along = "-X__";
  }

  // Every input is read and checked: the outputs can be written.
  write_matrix_file(matrix_path, conv);
  if (update) {
    // read again under the update lock and changed in those tags only, so
    // that a change another program made since the first reading stays
    ParameterFileUpdate pfile(param_path);
    if (!pfile.read_ok())
      throw AdoptError(format("lattice_adopt: Error reading parameter file %s\n", param_path));
    if (mw)
      write_params_out_mw(pfile.records(), values);
    else
      write_params_out(pfile.records(), values);
    if (pfile.write() != 0)
      throw AdoptError(format("lattice_adopt: cannot write parameter file %s\n", param_path));
  }
  return 0;
}

}  // namespace

}  // namespace kyp::lattice_adopt

int main(int argc, char** argv) {
  kyp::check_output_at_exit("lattice_adopt");
  try {
    return kyp::lattice_adopt::run(argc, argv);
  } catch (const kyp::lattice_adopt::AdoptError& e) {
    kyp::lattice_adopt::fail(e.what());
  } catch (const std::exception& e) {
    kyp::lattice_adopt::fail(std::string("lattice_adopt: ") + e.what());
  }
}
