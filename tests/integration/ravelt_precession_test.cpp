// The precession road of ravelt's per-image loop, as a user runs it: a
// generate file prepared as the companion film program leaves it (title
// block and packs in the film layout, one pack per film, with each
// reflection's position relative to the beam) and the film constants file,
// films painted with gaussian spots of known intensity at the positions a
// film model puts them (scale constants, skew and rotation a little off the
// file's, the beam a little off the BEAM keyword), a background and Poisson
// noise. ravelt with PRECESSION reads each film's pack, refines the film
// model from the spots (it must come back to the painted one), measures and
// integrates the films, writes their intensities into the generate file and
// the MTZ file (both must agree with the painted intensities), and reports
// the film whose pack the file lacks in the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "example_run.hpp"
#include "simulate.hpp"
#include "test_support.hpp"
#include "truth_matrix.hpp"

namespace {

using suite_test::bin_path;
using suite_test::read_file;
using suite_test::run_program;
using suite_test::TempDir;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The film model of a film in the scanner: scanner position (10
// micrometres) of a position (x, y) relative to the beam.
struct FilmModel {
  double xcen, ycen, d1, d2, a1, a2;  // beam; scale constants; skew, rotation (degrees)
  void place(double x, double y, double& xs, double& ys) const {
    const double F = 0.1, c1 = std::cos(a1 * kDeg), s1 = std::sin(a1 * kDeg), c2 = std::cos(a2 * kDeg),
                 s2 = std::sin(a2 * kDeg);
    const double u = x * d1 + y * d2 * c1, v = y * d2 * s1;
    xs = F * c2 * u - F * s2 * v + xcen;
    ys = F * c2 * v + F * s2 * u + ycen;
  }
};

struct Refl {
  int h, k, l, x, y;  // indices; position from the beam (10 micrometres)
  double intensity;   // painted (counts)
};

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
  }
  return (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) { std::memcpy(&b[at], &v, 4); }
void putf(std::vector<std::uint8_t>& b, std::size_t at, float v) { std::memcpy(&b[at], &v, 4); }
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::int16_t v) { std::memcpy(&b[at], &v, 2); }
std::int32_t get32(const std::string& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float getf(const std::string& b, std::size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::int16_t get16(const std::string& b, std::size_t at) {
  std::int16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// A film painted with the reflections `list` (intensities times `exposure`)
// at the positions its model gives: background 40 counts, spots of sigma
// 1.3 pixels, Poisson noise.
std::vector<std::uint16_t> paint_film(const FilmModel& m, const std::vector<Refl>& list, double exposure, int nx,
                                      int ny, double pix, std::mt19937& rng) {
  std::vector<double> mean(static_cast<std::size_t>(nx) * ny, 40.0);
  const double sg = 1.3;
  for (const Refl& r : list) {
    double xs = 0, ys = 0;
    m.place(r.x, r.y, xs, ys);
    // the pixel position of a scanner position (the reader reverses the records)
    const double fx = ys * 0.01 / pix - 0.5, fy = ny + 0.5 - xs * 0.01 / pix;
    for (int i = static_cast<int>(fy) - 7; i <= static_cast<int>(fy) + 7; ++i)
      for (int j = static_cast<int>(fx) - 7; j <= static_cast<int>(fx) + 7; ++j) {
        if (i < 0 || i >= ny || j < 0 || j >= nx) continue;
        const double d2 = (j + 0.5 - fx) * (j + 0.5 - fx) + (i + 0.5 - fy) * (i + 0.5 - fy);
        mean[static_cast<std::size_t>(i) * nx + j] +=
            exposure * r.intensity / (2 * M_PI * sg * sg) * std::exp(-d2 / (2 * sg * sg));
      }
  }
  std::vector<std::uint16_t> px(mean.size());
  for (std::size_t n = 0; n < mean.size(); ++n)
    px[n] = static_cast<std::uint16_t>(std::min(65535, std::poisson_distribution<int>(mean[n])(rng)));
  return px;
}

// The reflections of the zero layer above the beam (h k 1), 4.5 and 4.2 mm
// apart, to 60 mm from the beam, with intensities from 200 to 30000.
std::vector<Refl> zero_layer(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Refl> list;
  for (int h = -13; h <= 13; ++h)
    for (int k = -14; k <= 14; ++k) {
      const int x = 450 * h, y = 420 * k;
      if (std::hypot(x, y) > 6000.0 || (h == 0 && k == 0)) continue;
      list.push_back({h, k, 1, x, y, 200.0 * std::pow(150.0, unit(rng))});
    }
  return list;
}

// The generate file as the companion film program leaves it: the title
// block, then one pack per entry of `packs` (its identifier the image
// number) with D1 = D2 = 10, PHI 90, PSI 0, no camera constants and every
// intensity word -9999. `first_record` gets the byte offset of each pack's
// records.
std::vector<std::uint8_t> generate_file(const std::map<int, std::vector<Refl>>& packs, double distance_mm,
                                        double pix, std::map<int, std::size_t>& first_record) {
  std::vector<std::uint8_t> gen(720, 0);
  const std::string title = "precession films of the test";
  std::memcpy(gen.data(), (title + std::string(80 - title.size(), ' ')).data(), 80);
  std::memcpy(gen.data() + 80, "prectest", 8);
  putf(gen, 4 * 34, static_cast<float>(distance_mm * 100));
  put32(gen, 4 * 40, static_cast<int>(packs.size()));  // packs
  put32(gen, 4 * 41, 500);  // MINT
  for (int w = 0; w < 5; ++w) put32(gen, 4 * (53 + w), std::array<int, 5>{13, 13, 3, 2, 2}[static_cast<std::size_t>(w)]);
  put32(gen, 4 * 58, static_cast<int>(std::lround(pix * 1000)));
  putf(gen, 4 * 62, 1.0f);
  put32(gen, 4 * 72, 1);
  for (const auto& [pack, list] : packs) {
    const std::size_t head = gen.size();
    gen.resize(head + 180, 0);
    put32(gen, head, pack);
    put32(gen, head + 4, static_cast<int>(list.size()));
    put32(gen, head + 8, static_cast<int>(list.size()));
    put32(gen, head + 4 * 5, 1);
    putf(gen, head + 4 * 14, 1.0f);
    putf(gen, head + 4 * 18, 10.0f);
    putf(gen, head + 4 * 19, 10.0f);
    putf(gen, head + 4 * 20, 90.0f);
    first_record[pack] = gen.size();
    for (const Refl& r : list) {
      const std::size_t at = gen.size();
      gen.resize(at + 36, 0);
      for (int w = 7; w <= 18; ++w) put16(gen, at + 2 * (w - 1), -9999);
      const int words[6] = {r.h, r.k, r.l, 128, r.x, r.y};
      for (int w = 0; w < 6; ++w) put16(gen, at + 2 * w, static_cast<std::int16_t>(words[w]));
    }
  }
  return gen;
}

// ravelt on the films of directory `dir`/run with the generate file `gen`
// and the film constants file of the scanner, the beam at the image
// centre (`more_beams`: the BEAM keyword's values for films B and C after
// it), the films listed by `process`.
suite_test::RunResult run_films(const std::filesystem::path& dir, const std::vector<std::uint8_t>& gen,
                                const kyp::sim::SimulationParams& sp, const std::string& process,
                                const std::string& more_beams = "") {
  const int nx = sp.nx, ny = sp.ny;
  const double beam_x = 0.5 * ny * sp.pixel_size, beam_y = 0.5 * nx * sp.pixel_size;
  suite_test::write_file(dir / "films.gen", std::string(gen.begin(), gen.end()));
  suite_test::write_file(dir / "PRAVELTDAT", "film constants of the test scanner\n 1.0 0.2 3.5 0.01 7.0\n " +
                                                 std::to_string(ny) + " " + std::to_string(nx) + "\n");
  char beam[64];
  std::snprintf(beam, sizeof beam, "BEAM %.3f %.3f", beam_x, beam_y);
  const std::string input = std::string("TITLE precession films\nSCANNER TORV OMEGA 90\nGAIN 1.0\nDIRECTORY run\n"
                                        "IDENT prectest\nMATRIX truth.mat\nSYMMETRY 1\nWAVELENGTH 1.0\n") +
                            "DISTANCE " + std::to_string(sp.distance_mm) + "\n" + beam + more_beams + "\n" +
                            "RASTER 13 13 3 2 2\nSEPARATION 1.5 1.5\nHKLOUT films.mtz\nGENFILE films.gen\n"
                            "PRECESSION\n" + process + "\nRUN\nEND\n";
  return run_program({bin_path("ravelt")}, input, dir);
}

// The correlation of the measured with the painted intensities on the
// strong half of the pairs (painted, measured).
double strong_half_cc(std::vector<std::pair<double, double>> v) {
  std::sort(v.begin(), v.end());
  std::vector<double> a, b;
  for (std::size_t i = v.size() / 2; i < v.size(); ++i) a.push_back(v[i].first), b.push_back(v[i].second);
  return correlation(a, b);
}

TEST(RaveltPrecession, FilmsOfAPreparedGenerateFileAreRefinedMeasuredAndWritten) {
  TempDir dir("ravelt_precession");
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 3;
  const kyp::sim::Truth t = kyp::sim::predict_run(sp);
  ASSERT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t));
  std::filesystem::create_directories(dir / "run");
  const int nx = sp.nx, ny = sp.ny;
  const double pix = sp.pixel_size;  // mm
  // the BEAM keyword (scanner mm); each film's beam lies a little off it
  const double beam_x = 0.5 * ny * pix, beam_y = 0.5 * nx * pix;
  // the film model of films 1 and 3 as painted; the file gives D1 = D2 = 10,
  // PHI 90, PSI 0 and no camera constants
  const std::map<int, FilmModel> truth = {
      {1, {100 * beam_x + 12, 100 * beam_y - 9, 10.04, 9.97, 90.3, 0.4}},
      {3, {100 * beam_x - 7, 100 * beam_y + 15, 9.95, 10.03, 89.8, -0.3}}};
  // the reflections of the zero layer above the beam (h k 1), 4.5 and 4.2 mm
  // apart, to 60 mm from the beam; each film its own intensities
  std::map<int, std::vector<Refl>> films;
  std::mt19937 rng(1234);
  for (const auto& entry : truth) films[entry.first] = zero_layer(rng);
  for (int image = 1; image <= 3; ++image) {
    const int film = image == 2 ? 1 : image;  // film 2 (not in the file) shows film 1's pattern
    kyp::sim::write_image(dir / "run" / kyp::sim::image_name("prectest_###.img", image), t, image - 1,
                          paint_film(truth.at(film), films[film], 1.0, nx, ny, pix, rng));
  }
  // the generate file: title block, then the packs of films 1 and 3
  std::map<int, std::size_t> first_record;  // byte offset of each pack's records
  const std::vector<std::uint8_t> gen = generate_file(films, sp.distance_mm, pix, first_record);
  const auto r = run_films(dir.path(), gen, sp, "PROCESS 1 TO 3 ADD 100");
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  EXPECT_NE(r.out.find(" Title from GENERATE FILE\n precession films of the test"), std::string::npos);
  EXPECT_NE(r.out.find(" For this BOX there are   81 Points in the PEAK"), std::string::npos);  // the raster check
  EXPECT_NE(r.out.find(" Refined FIDUCIAL Constants."), std::string::npos);
  // film 2 has no pack: its status line in the summary
  const std::string sum = read_file(dir / "SUMMARY");
  EXPECT_NE(sum.find("    2           *** Pack not in generate file ***"), std::string::npos) << sum;

  // the refined film model, written back into each pack's header
  const std::string out = read_file(dir / "films.gen");
  ASSERT_EQ(out.size(), gen.size());
  const double unit_px = pix * 100;  // 10-micrometre units per pixel
  for (const auto& [film, m] : truth) {
    const std::size_t head = first_record[film] - 180;
    const double xcen = get32(out, head + 4 * 6) + 100 * beam_x, ycen = get32(out, head + 4 * 7) + 100 * beam_y;
    EXPECT_NEAR(xcen, m.xcen, 0.2 * unit_px) << "film " << film;
    EXPECT_NEAR(ycen, m.ycen, 0.2 * unit_px) << "film " << film;
    EXPECT_NEAR(getf(out, head + 4 * 18), m.d1, 0.005) << "film " << film;
    EXPECT_NEAR(getf(out, head + 4 * 19), m.d2, 0.005) << "film " << film;
    EXPECT_NEAR(getf(out, head + 4 * 20), m.a1, 0.05) << "film " << film;
    EXPECT_NEAR(getf(out, head + 4 * 21), m.a2, 0.05) << "film " << film;
  }
  // the films' intensities in words 7, 8 (summation) and 13, 14 (profile
  // fitted) of each record, against the painted ones on the strong half
  for (const auto& [film, list] : films) {
    std::vector<std::pair<double, double>> sums, fits;
    for (std::size_t n = 0; n < list.size(); ++n) {
      const std::size_t at = first_record[film] + 36 * n;
      EXPECT_EQ(get16(out, at), list[n].h);  // indices, status and positions kept
      EXPECT_EQ(get16(out, at + 6), 128);
      EXPECT_EQ(get16(out, at + 8), list[n].x);
      EXPECT_EQ(get16(out, at + 10), list[n].y);
      const int isum = get16(out, at + 12), ifit = get16(out, at + 24);
      if (isum != -9999) sums.emplace_back(list[n].intensity, isum);
      if (ifit != -9999) fits.emplace_back(list[n].intensity, ifit);
      EXPECT_EQ(get16(out, at + 16), -9999);  // film B's words untouched
    }
    EXPECT_GE(sums.size(), 0.9 * list.size()) << "film " << film;
    EXPECT_GT(strong_half_cc(sums), 0.99) << "film " << film;
    EXPECT_GT(strong_half_cc(fits), 0.99) << "film " << film;
  }

  // the MTZ file as gemmi reads it: intensities and positions of each film
  const auto g = run_program({example_run::kPython, "-c",
                              "import sys, gemmi\n"
                              "m = gemmi.read_mtz_file(sys.argv[1])\n"
                              "print(' '.join(str(b.number) for b in m.batches))\n"
                              "c = [m.column_with_label(x) for x in ('H','K','L','BATCH','I','IPR','XDET','YDET')]\n"
                              "for i in range(m.nreflections):\n"
                              "    print(' '.join(repr(float(x[i])) for x in c))\n",
                              "films.mtz"},
                             "", dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  std::istringstream lines(g.out);
  std::string batches;
  std::getline(lines, batches);
  EXPECT_EQ(batches, "101 103");
  std::map<int, std::map<std::array<int, 3>, const Refl*>> by_hkl;
  for (const auto& [film, list] : films)
    for (const Refl& rf : list) by_hkl[film][{rf.h, rf.k, rf.l}] = &rf;
  std::map<int, std::vector<std::pair<double, double>>> mtz_sum, mtz_fit;
  int rows = 0, far = 0;
  for (std::string line; std::getline(lines, line);) {
    double h, k, l, batch, i, ipr, xdet, ydet;
    std::istringstream in(line);
    ASSERT_TRUE(in >> h >> k >> l >> batch >> i >> ipr >> xdet >> ydet) << line;
    const int film = static_cast<int>(batch) - 100;
    const auto it = by_hkl[film].find({static_cast<int>(h), static_cast<int>(k), static_cast<int>(l)});
    ASSERT_NE(it, by_hkl[film].end()) << line;
    const Refl& rf = *it->second;
    ++rows;
    double xs = 0, ys = 0;
    truth.at(film).place(rf.x, rf.y, xs, ys);
    // XDET along the file's rows, YDET along its records, from 1
    if (std::abs(xdet - (ny - xs * 0.01 / pix + 1)) > 1.0 || std::abs(ydet - ys * 0.01 / pix) > 1.0) ++far;
    if (!std::isnan(i)) mtz_sum[film].emplace_back(rf.intensity, i);
    if (!std::isnan(ipr)) mtz_fit[film].emplace_back(rf.intensity, ipr);
  }
  EXPECT_GE(rows, 0.9 * (films[1].size() + films[3].size()));
  EXPECT_EQ(far, 0);
  for (int film : {1, 3}) {
    EXPECT_GT(strong_half_cc(mtz_sum[film]), 0.99) << "film " << film;
    EXPECT_GT(strong_half_cc(mtz_fit[film]), 0.99) << "film " << film;
  }
}

// Packs of three films (PROCESS FILM 3), as on a real multi-film pack:
// films B and C, behind film A, record the same reflections at 0.4 and 0.16
// of the exposure and a little larger (their distances 0.5 % and 1 %
// longer), each film in its own image file (prectest_001.img,
// prectest_001B.img, prectest_001C.img); film C's beam, 1.5 mm off film
// A's, is given by the BEAM keyword. Each film's intensities go to its
// own words of the generate file and to its own MTZ batch; films B's and
// C's summary lines give their own distance; pack 3's film A shows no
// spots, so its films B and C have no measured previous film to choose
// refinement spots from.
TEST(RaveltPrecession, PacksOfThreeFilmsMeasureEachFilmIntoItsOwnWordsAndBatch) {
  TempDir dir("ravelt_precession_films");
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 3;
  const kyp::sim::Truth t = kyp::sim::predict_run(sp);
  ASSERT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t));
  std::filesystem::create_directories(dir / "run");
  const int nx = sp.nx, ny = sp.ny;
  const double pix = sp.pixel_size;
  const double bx = 100 * 0.5 * ny * pix, by = 100 * 0.5 * nx * pix;  // the BEAM keyword (10 micrometres)
  // each film: its letter in names and summary lines, exposure, scale over
  // film A's, its beam in the BEAM keyword (from film A's), model, and its
  // words (summation, profile fitted) and header words of the beam
  struct Film {
    const char* letter;
    double exposure, scale, beam_x, beam_y;
    FilmModel model;
    int sum_word, fit_word, beam_word;
  };
  const Film films[3] = {
      {"", 1.0, 1.0, 0, 0, {bx + 12, by - 9, 10.04, 9.97, 90.3, 0.4}, 7, 13, 6},
      {"B", 0.4, 1.005, 0, 0, {bx + 16, by - 5, 10.04 * 1.005, 9.97 * 1.005, 90.3, 0.4}, 9, 15, 22},
      {"C", 0.16, 1.01, 150, -120, {bx + 159, by - 132, 10.04 * 1.01, 9.97 * 1.01, 90.3, 0.4}, 11, 17, 25}};
  std::map<int, std::vector<Refl>> packs;
  std::mt19937 rng(4321);
  for (int pack = 1; pack <= 3; ++pack) packs[pack] = zero_layer(rng);
  for (int pack = 1; pack <= 3; ++pack)
    for (const Film& f : films) {
      const std::string a = kyp::sim::image_name("prectest_###.img", pack);
      const double exposure = pack == 3 && f.letter[0] == 0 ? 0.0 : f.exposure;
      kyp::sim::write_image(dir / "run" / (a.substr(0, a.size() - 4) + f.letter + ".img"), t, pack - 1,
                            paint_film(f.model, packs[pack], exposure, nx, ny, pix, rng));
    }
  std::map<int, std::size_t> first_record;
  const std::vector<std::uint8_t> gen = generate_file(packs, sp.distance_mm, pix, first_record);
  char beams[64];
  std::snprintf(beams, sizeof beams, " %.3f %.3f %.3f %.3f", bx / 100, by / 100, (bx + 150) / 100, (by - 120) / 100);
  const auto r = run_films(dir.path(), gen, sp, "PROCESS 1 TO 3 FILM 3 ADD 100", beams);
  ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
  // the block accumulates the profiles of its A films (measured, then
  // integrated); films B and C follow pack by pack, each integrated as it
  // is measured with the film before it in the generate file
  std::size_t at = 0;
  for (const char* header : {" Processing Image    3  Film A", " Integrating Image    1  Film A",
                             " Integrating Image    3  Film A", " Processing Image    1  Film B",
                             " Processing Image    1  Film C", " Processing Image    2  Film B"}) {
    at = r.out.find(header, at);
    ASSERT_NE(at, std::string::npos) << header;
  }
  EXPECT_NE(r.out.find(" Processing Image    1  Film B  Phi"), std::string::npos);
  // films B and C are measured on the profiles their block's A films formed
  const auto later = r.out.find(" Processing Image    1  Film B");
  EXPECT_EQ(r.out.find("Statistics on the standard PROFILES", later), std::string::npos);
  EXPECT_NE(r.out.find("Statistics on the standard PROFILES"), std::string::npos);
  EXPECT_NE(r.out.find("run/prectest_002C.img"), std::string::npos);

  // the summary: films B and C after film A, their distances their own;
  // pack 3's films B and C reported with code 2
  const std::string sum = read_file(dir / "SUMMARY");
  EXPECT_NE(sum.find("    3B          *** Previous film in pack not measured ***\n"
                     "    3C          *** Previous film in pack not measured ***\n"),
            std::string::npos)
      << sum;
  std::map<std::string, double> dist;
  std::istringstream sl(sum);
  for (std::string line; std::getline(sl, line);)
    if (line.size() > 30 && line.find("***") == std::string::npos && std::isdigit(static_cast<unsigned char>(line[4])))
      dist.emplace(line.substr(0, 6), std::stod(line.substr(24, 6)));  // (not the loggraph table's copy)
  for (const std::string pack : {"    1", "    2"}) {
    ASSERT_EQ(dist.count(pack + " "), 1u) << sum;
    EXPECT_NEAR(dist[pack + " "], sp.distance_mm, 0.05) << pack;
    for (const Film& f : {films[1], films[2]}) {
      ASSERT_EQ(dist.count(pack + f.letter), 1u) << sum;
      EXPECT_NEAR(dist[pack + f.letter] / dist[pack + " "], f.scale, 0.0015) << pack << f.letter;
    }
  }

  // each film's intensities in its own words against the painted ones; B
  // at 0.4 of A and C at 0.4 of B; each film's refined beam in its own
  // header words
  const std::string out = read_file(dir / "films.gen");
  ASSERT_EQ(out.size(), gen.size());
  for (int pack : {1, 2}) {
    const auto& list = packs[pack];
    for (int fi = 0; fi < 3; ++fi) {
      const Film& f = films[fi];
      std::vector<std::pair<double, double>> sums, fits;
      std::vector<double> ratio;
      for (std::size_t n = 0; n < list.size(); ++n) {
        const std::size_t at = first_record[pack] + 36 * n;
        auto w = [&](int word) { return static_cast<int>(get16(out, at + 2 * (word - 1))); };
        if (w(f.sum_word) != -9999) sums.emplace_back(list[n].intensity, w(f.sum_word));
        if (w(f.fit_word) != -9999) fits.emplace_back(list[n].intensity, w(f.fit_word));
        const int before = fi > 0 ? w(films[fi - 1].sum_word) : 0;
        if (before > 5000 && before < 30000 && w(f.sum_word) != -9999) ratio.push_back(double(w(f.sum_word)) / before);
      }
      EXPECT_GE(sums.size(), 0.9 * list.size()) << "pack " << pack << f.letter;
      EXPECT_GT(strong_half_cc(sums), 0.99) << "pack " << pack << f.letter;
      EXPECT_GT(strong_half_cc(fits), 0.99) << "pack " << pack << f.letter;
      if (fi > 0) {
        ASSERT_FALSE(ratio.empty());
        std::nth_element(ratio.begin(), ratio.begin() + ratio.size() / 2, ratio.end());
        EXPECT_NEAR(ratio[ratio.size() / 2], 0.4, 0.02) << "pack " << pack << f.letter;
      }
      const std::size_t head = first_record[pack] - 180;
      // (camera constants from the film's own beam)
      EXPECT_NEAR(get32(out, head + 4 * f.beam_word) + bx + f.beam_x, f.model.xcen, 0.2 * pix * 100) << pack << f.letter;
      EXPECT_NEAR(get32(out, head + 4 * (f.beam_word + 1)) + by + f.beam_y, f.model.ycen, 0.2 * pix * 100)
          << pack << f.letter;
    }
  }

  // the MTZ file's batches as gemmi reads them: films B and C a thousand
  // and two thousand on (pack 3's film A is measured: its background)
  const auto g = run_program({example_run::kPython, "-c",
                              "import sys, gemmi\n"
                              "m = gemmi.read_mtz_file(sys.argv[1])\n"
                              "print(' '.join(str(n) for n in sorted(b.number for b in m.batches)))\n"
                              "b = m.column_with_label('BATCH')\n"
                              "print(' '.join(str(n) for n in sorted(set(int(x) for x in b))))\n",
                              "films.mtz"},
                             "", dir.path());
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.out, "101 102 103 1101 1102 2101 2102\n101 102 103 1101 1102 2101 2102\n");
}

// The rows of films.mtz in `dir` as gemmi reads them: the columns named
// (a Python list's items), each row a line of integers.
suite_test::RunResult mtz_rows(const std::filesystem::path& dir, const std::string& columns) {
  return run_program({example_run::kPython, "-c",
                      "import sys, gemmi\nm = gemmi.read_mtz_file(sys.argv[1])\n"
                      "c = [m.column_with_label(x) for x in (" + columns + ")]\n"
                      "for i in range(m.nreflections): print(' '.join(str(int(x[i])) for x in c))\n",
                      "films.mtz"},
                     "", dir);
}

// Selective measurement of the later films of a pack: with PROFILE BFILM
// film B measures only the reflections that were at least MINT (500, from
// the generate file) on film A, with CFILM film C also only those at least
// MINT on film B. A skipped reflection keeps MEASFLG 0: its words of the
// film stay -9999 in the generate file, the film's MTZ batch has no row
// for it, and DEBUG PROCESS names it with the intensity the film before
// left. The films measured selectively are measured first (film B as film
// A is, from the central region out) and then integrated on the profiles
// of all of them, each after the film before it; a film after them (film C
// with BFILM alone) is measured whole once they are integrated. Pack 2's
// film A shows no spots: its later films are abandoned, code 2.
TEST(RaveltPrecession, LaterFilmsMeasureOnlyTheReflectionsStrongOnTheFilmBefore) {
  kyp::sim::SimulationParams sp = kyp::sim::example_params();
  sp.n_images = 2;
  const kyp::sim::Truth t = kyp::sim::predict_run(sp);
  const int nx = sp.nx, ny = sp.ny;
  const double pix = sp.pixel_size;
  const double bx = 100 * 0.5 * ny * pix, by = 100 * 0.5 * nx * pix;
  const FilmModel model = {bx + 12, by - 9, 10.04, 9.97, 90.3, 0.4};
  // films B and C behind film A record the same pattern, at 0.6 and 0.36 of the exposure
  const std::pair<const char*, double> films[3] = {{"A", 1.0}, {"B", 0.6}, {"C", 0.36}};
  struct Case {
    const char* keyword;
    int last_selective;  // the last film measured selectively (2 = B, 3 = C)
  };
  for (const Case& cs : {Case{"PROFILE BFIL", 2}, Case{"PROFILE CFIL", 3}}) {
    SCOPED_TRACE(cs.keyword);
    TempDir dir("ravelt_precession_selective");
    ASSERT_TRUE(suite_test::write_truth_matrix((dir / "truth.mat").string(), t));
    std::filesystem::create_directories(dir / "run");
    std::map<int, std::vector<Refl>> packs;
    std::mt19937 rng(2468);
    for (int pack = 1; pack <= 2; ++pack) packs[pack] = zero_layer(rng);
    for (int pack = 1; pack <= 2; ++pack)
      for (int f = 0; f < 3; ++f) {
        const std::string a = kyp::sim::image_name("prectest_###.img", pack);
        const double exposure = pack == 2 && f == 0 ? 0.0 : films[f].second;
        kyp::sim::write_image(dir / "run" / (a.substr(0, a.size() - 4) + (f > 0 ? films[f].first : "") + ".img"), t,
                              pack - 1, paint_film(model, packs[pack], exposure, nx, ny, pix, rng));
      }
    std::map<int, std::size_t> first_record;
    const std::vector<std::uint8_t> gen = generate_file(packs, sp.distance_mm, pix, first_record);
    const auto r =
        run_films(dir.path(), gen, sp, std::string(cs.keyword) + "\nDEBUG PROC\nPROCESS 1 TO 2 FILM 3 ADD 100");
    ASSERT_EQ(r.status, 0) << suite_test::tail_of(r.out) << r.err;
    // the films measured selectively are all measured, then integrated; a
    // film after them is integrated as it is measured
    std::vector<std::string> order;
    for (int f = 1; f <= cs.last_selective; ++f) order.push_back(std::string(" Processing Image    2  Film ") + films[f - 1].first);
    for (int f = 1; f <= cs.last_selective; ++f) order.push_back(std::string(" Integrating Image    1  Film ") + films[f - 1].first);
    if (cs.last_selective == 2) order.push_back(" Processing Image    1  Film C");
    std::size_t at = 0;
    for (const std::string& header : order) {
      at = r.out.find(header, at);
      ASSERT_NE(at, std::string::npos) << header;
    }
    EXPECT_EQ(r.out.find(" Integrating Image    1  Film C") == std::string::npos, cs.last_selective == 2);
    const std::string sum = read_file(dir / "SUMMARY");
    for (const char* line : {"\n    2B          *** Previous film in pack not measured ***\n",
                             "\n    2C          *** Previous film in pack not measured ***\n"})
      EXPECT_NE(sum.find(line), std::string::npos) << line << sum;

    const std::string out = read_file(dir / "films.gen");
    ASSERT_EQ(out.size(), gen.size());
    const auto& list = packs[1];
    auto word = [&](std::size_t n, int w) {
      return static_cast<int>(get16(out, first_record[1] + 36 * n + 2 * (w - 1)));
    };
    // the skipped reflections as DEBUG PROCESS lists them, by the film
    // integrated (entry: the intensity of the film before)
    std::map<char, std::map<int, int>> listed;
    char film = 0;
    std::istringstream log(r.out);
    for (std::string line; std::getline(log, line);) {
      if (line.find(" Integrating Image    1  Film ") == 0 || line.find(" Processing Image    1  Film ") == 0)
        film = line[line.find("Film ") + 5];
      if (line.find(" Image    2  Film ") != std::string::npos) film = 0;
      if (line.rfind(" REF NUMB", 0) != 0) continue;
      int pos = 0, entry = 0, inten = 0, mint = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), " REF NUMB%d IRECG%d INT%d  MINT%d", &pos, &entry, &inten, &mint), 4) << line;
      EXPECT_EQ(mint, 500) << line;
      ASSERT_NE(film, 0) << line;
      EXPECT_TRUE(listed[film].emplace(entry, inten).second) << film << line;
    }
    // film f (B, C) against the film before it (its summation word w - 2)
    for (int f = 2; f <= 3; ++f) {
      SCOPED_TRACE(films[f - 1].first);
      const bool selective = f <= cs.last_selective;
      const int w = 2 * f + 5;  // the film's summation word
      int weak = 0, strong = 0, strong_measured = 0, weak_measured = 0;
      std::vector<double> ratio;
      for (std::size_t n = 0; n < list.size(); ++n) {
        const int before = word(n, w - 2), here = word(n, w);
        const int entry = static_cast<int>(n) + 1;
        const bool was_listed = listed[films[f - 1].first[0]].count(entry) != 0;
        if (before < 500) {
          if (before != -9999) ++weak;  // (-9999: not measured before, when it may have had no box)
          if (here != -9999) ++weak_measured;
          if (selective && here == -9999 && before != -9999) {
            EXPECT_TRUE(was_listed) << "entry " << entry << " before " << before;
            EXPECT_EQ(word(n, w + 6), -9999) << "entry " << entry;  // its profile-fitted word
          }
          if (was_listed) {
            EXPECT_EQ(listed[films[f - 1].first[0]][entry], before) << "entry " << entry;
          }
        } else {
          ++strong;
          EXPECT_FALSE(was_listed) << "entry " << entry << " before " << before;
          if (here != -9999) ++strong_measured;
          if (before > 5000 && before < 30000 && here != -9999) ratio.push_back(double(here) / before);
        }
      }
      EXPECT_GE(weak, 0.05 * list.size());
      if (selective) {
        EXPECT_EQ(weak_measured, 0);
      } else {
        EXPECT_GE(weak_measured, 0.9 * weak);  // measured whole
      }
      EXPECT_GE(strong_measured, 0.95 * strong);
      ASSERT_FALSE(ratio.empty());
      std::nth_element(ratio.begin(), ratio.begin() + ratio.size() / 2, ratio.end());
      EXPECT_NEAR(ratio[ratio.size() / 2], 0.6, 0.03);
    }
    char skipped[128];
    std::snprintf(skipped, sizeof skipped,
                  " %6d reflections weaker than MINT (500) on the previous film of the pack were not measured on this "
                  "film",
                  static_cast<int>(listed['B'].size()));
    EXPECT_NE(r.out.find(skipped), std::string::npos) << skipped;

    // film B's MTZ batch of pack 1 (1101) as gemmi reads it: no row of a
    // reflection skipped on it
    const auto g = mtz_rows(dir.path(), "'H','K','L','BATCH'");
    ASSERT_EQ(g.status, 0) << g.err;
    std::map<std::array<int, 3>, int> film_a;
    for (std::size_t n = 0; n < list.size(); ++n) film_a[{list[n].h, list[n].k, list[n].l}] = word(n, 7);
    std::istringstream rows(g.out);
    int b_rows = 0;
    for (int h, k, l, batch; rows >> h >> k >> l >> batch;) {
      if (batch != 1101) continue;
      ++b_rows;
      EXPECT_GE(film_a.at({h, k, l}), 500) << h << " " << k << " " << l;
    }
    EXPECT_GE(b_rows, 0.8 * static_cast<double>(list.size() - listed['B'].size()));
  }
}

}  // namespace
