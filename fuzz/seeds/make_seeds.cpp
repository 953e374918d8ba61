// Writes the binary seeds of the fuzz corpus (fuzz/corpus/<reader>/) with
// the suite's own writers: small keyword-header images of every element
// type, "swap_rlmsb" records, packed images, MAR plates and record files,
// calibration files, and the headers GETHDR reads. Run by hand after a
// format change:  build-fuzz/fuzz/make_fuzz_seeds fuzz/corpus
// (the text seeds were cut from the files of the example job).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/imagefile/calibration.hpp"
#include "lib/imagefile/element_types.hpp"
#include "lib/imagefile/mar_plate.hpp"
#include "lib/imagefile/pack_image.hpp"
#include "lib/imagefile/smv_write.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

fs::path out_dir;

void put(const std::string& reader, const std::string& name, const Bytes& b) {
  fs::create_directories(out_dir / reader);
  std::ofstream(out_dir / reader / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes with_prefix(std::uint8_t first, const Bytes& b) {
  Bytes out{first};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

template <typename T>
void append(Bytes& b, const T* p, std::size_t n) {
  const auto* c = reinterpret_cast<const std::uint8_t*>(p);
  b.insert(b.end(), c, c + n * sizeof(T));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  out_dir = argv[1];
  const fs::path tmp = fs::temp_directory_path() / "kyp_fuzz_seeds";
  fs::create_directories(tmp);
  const int w = 24, h = 10;
  std::vector<std::uint16_t> px(w * h);
  for (int i = 0; i < w * h; ++i) px[i] = static_cast<std::uint16_t>((i * 7919) % 65536);
  px[5] = 70;
  px[6] = 300;  // small and large steps for the run-length coder

  // Keyword-header images: 16-bit in both byte orders, compressed, and 32-bit
  // and float elements.
  kyp::KeywordHeader hd;
  hd.put("DISTANCE", "150.0");
  hd.put("WAVELENGTH", "1.0");
  hd.put("PHI", "0.0");
  hd.put("OSC_RANGE", "1.0");
  const std::string p = (tmp / "x.img").string();
  kyp::write_smv_image(p, hd, px.data(), w, h);
  const Bytes smv = slurp(p);
  kyp::write_smv_image(p, hd, px.data(), w, h, kyp::ByteOrder::big_endian);
  const Bytes smv_be = slurp(p);
  kyp::write_smv_compressed(p, hd, px.data(), w, h);
  const Bytes smv_rl = slurp(p);
  std::vector<std::int32_t> longs(w * h);
  std::vector<float> floats(w * h);
  for (int i = 0; i < w * h; ++i) {
    longs[i] = (i - 50) * 40000;
    floats[i] = static_cast<float>(i) * 0.5f;
  }
  kyp::write_smv_elements(p, hd, longs.data(), {w, h}, kyp::ELEMENT_SIGNED_LONG,
                          kyp::host_byte_order());
  const Bytes smv_long = slurp(p);
  kyp::write_smv_elements(p, hd, floats.data(), {w, h}, kyp::ELEMENT_FLOAT, kyp::host_byte_order());
  const Bytes smv_float = slurp(p);
  for (const char* reader : {"read_frame", "smv_read"}) {
    put(reader, "short.img", smv);
    put(reader, "short_be.img", smv_be);
    put(reader, "rlmsb.img", smv_rl);
    put(reader, "long.img", smv_long);
    put(reader, "float.img", smv_float);
  }
  put("keyword_header", "header.txt", Bytes(smv.begin(), smv.begin() + 512));
  put("keyword_header", "rlmsb_header.txt", Bytes(smv_rl.begin(), smv_rl.begin() + 512));

  // The run-length records alone, behind the target's size prefix.
  {
    Bytes b = {static_cast<std::uint8_t>(w - 1), 0, static_cast<std::uint8_t>(h - 1), 0};
    std::vector<std::uint8_t> rec;
    kyp::encode_rlmsb(px.data(), w, h, w, rec);
    b.insert(b.end(), rec.begin(), rec.end());
    put("rlmsb", "records.bin", b);
  }

  // Packed images of both versions, words and longs.
  std::vector<std::int16_t> words(32 * 20);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::int16_t>((i % 7) * 300 - (i % 3) * 9000);
  for (int v : {1, 2}) {
    put("pack_image", "words_v" + std::to_string(v) + ".pck",
        kyp::pack_words_to_bytes(words.data(), 32, 20, v));
    Bytes l = kyp::pack_longs_to_bytes(longs.data(), w, h, v);
    l.push_back(1);  // odd last byte: the target decodes longs
    put("pack_image", "longs_v" + std::to_string(v) + ".pck", l);
  }

  // A packed MAR plate of the integration program (1234 header, overload
  // pairs at byte 4000, a version-1 packed image) and a little TIFF.
  {
    const int n = 32;
    Bytes plate(4096, 0);
    const std::int32_t head[3] = {1234, n, 2};
    std::memcpy(plate.data(), head, sizeof head);
    const std::int32_t ovfl[4] = {5, 100000, 9, 200000};
    std::memcpy(plate.data() + 4000, ovfl, sizeof ovfl);
    std::vector<std::int16_t> img(n * n);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::int16_t>(i * 13 % 900);
    const Bytes packed = kyp::pack_words_to_bytes(img.data(), n, n, 1);
    plate.insert(plate.end(), packed.begin(), packed.end());
    put("rav_marplate", "plate.mar", with_prefix(0x33, plate));
    put("openods", "plate.pck", with_prefix(1, plate));
    put("openods", "words.pck", with_prefix(1, kyp::pack_words_to_bytes(words.data(), 32, 20, 1)));
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    for (int i = 0; i < 16 * 4; ++i) tiff.push_back(static_cast<std::uint8_t>(i));
    put("rav_marplate", "image.tif", with_prefix(0x33, tiff));
    put("openods", "image.tif", with_prefix(2, tiff));
  }

  // MAR record files as the integration program reads them: five header
  // words (records, pixels, record bytes, ..., overload count), then records
  // of n pixels, then overload (address, value) pairs.
  {
    const int n = 40;
    Bytes b(2 * n, 0);
    const std::int32_t head[5] = {n, n, 2 * n, n, 2};
    std::memcpy(b.data(), head, sizeof head);
    std::vector<std::uint16_t> pix(n * n, 10);
    pix[41] = 40000;
    append(b, pix.data(), pix.size());
    const std::int32_t ovfl[4] = {42, 100000, 1 + n * 3, 70000};
    append(b, ovfl, 4);
    put("openods", "records.image", with_prefix(0, b));
    put("gethdr", "mar.image", with_prefix(0, Bytes(b.begin(), b.begin() + 2 * n)));
  }

  // The image library's MAR plate: 1200 x 1200 big-endian, cut after its
  // header and a few lines (the decoder reports the truncation); and a
  // Lumiscan header with a small image.
  {
    Bytes b(2400, 0);
    const std::uint8_t be1200[4] = {0, 0, 0x04, 0xb0};
    std::memcpy(b.data(), be1200, 4);
    std::memcpy(b.data() + 4, be1200, 4);
    b.resize(2400 + 2 * 1200 * 2, 0);
    put("mar_plate", "plate1200_cut.mar", b);
    // The target's short form of a whole plate (byte 511 odd): header start,
    // then two big-endian overflow records (address, value).
    Bytes whole(b.begin(), b.begin() + 512);
    whole[19] = 2;  // overflow count
    whole[511] = 1;
    const std::uint8_t records[16] = {0, 0, 0, 7, 0, 1, 0x86, 0xa0, 0, 0x15, 0xf9, 0, 0, 2, 0, 0};
    whole.insert(whole.end(), records, records + 16);
    put("mar_plate", "plate1200_whole.mar", whole);
    put("read_frame", "plate1200_cut.mar", b);
    Bytes lum(kyp::LUMISCAN_HEADER, 0);
    std::memcpy(lum.data() + 4, "lumi", 4);
    lum[806] = 8;
    lum[808] = 4;
    for (int i = 0; i < 8 * 4 * 2; ++i) lum.push_back(static_cast<std::uint8_t>(i));
    put("lumiscan", "small.lum", lum);
  }

  // Calibration files.
  {
    kyp::CalibrationRecord r;
    r.x_center = 512.5f;
    r.y_center = 511.0f;
    r.x_scale = r.y_scale = 1.0f;
    r.spacing = 5.0f;
    r.x_beam = 500;
    r.y_beam = 501;
    r.x_size = r.y_size = 1024;
    r.xint_step = r.yint_step = 8;
    r.pixel_size = 0.1f;
    r.radial_a = 0.5f;
    const std::string c = (tmp / "c.cal").string();
    kyp::wrcal(c.c_str(), r);
    put("calibration", "calibration.cal", slurp(c));
  }

  // Headers of the other scanner types for GETHDR (the first byte picks the
  // type, in the target's table order).
  {
    Bytes raxis(1600, 0);
    const std::int32_t nrec = 100, len = 200 + 100;
    std::memcpy(raxis.data() + 788, &nrec, 4);
    std::memcpy(raxis.data() + 772, &nrec, 4);
    std::memcpy(raxis.data() + 784, &len, 4);
    put("gethdr", "raxis.osc", with_prefix(2, raxis));
    put("gethdr", "raxis4.osc", with_prefix(3, raxis));
    Bytes marc(2048, 0);
    const std::int32_t flag = 1234, sz = 1024;
    std::memcpy(marc.data() + 1052, &flag, 4);
    std::memcpy(marc.data() + 1104, &sz, 4);
    std::memcpy(marc.data() + 1108, &sz, 4);
    put("gethdr", "marccd.mccd", with_prefix(8, marc));
    const std::string torv =
        "{\nHEADER_BYTES=  512;\nSIZE1=100;\nSIZE2=100;\nPHI=1;\nOSC_RANGE=1;\n"
        "DISTANCE=150;\nWAVELENGTH=1.0;\nPIXEL_SIZE=0.1;\nBEAMLINE=X1;\nDETECTOR=D1;\n}";
    Bytes tb(torv.begin(), torv.end());
    tb.resize(600, ' ');
    put("gethdr", "torv.img", with_prefix(5, tb));
    put("gethdr", "sbc1.img", with_prefix(6, tb));
    const std::string lips = "{\nDIM_1=100\nDIM_2=100\nPIXSIZE=100\nWAVELENGTH=1.0\n}\n";
    Bytes lb(lips.begin(), lips.end());
    lb.resize(700, ' ');
    put("gethdr", "lips.img", with_prefix(7, lb));
  }
  // The viewer's whole load: a small R-AXIS image in both byte orders
  // (record of 8 values, 4 rows), and a small packed plate with one
  // overflow record for its plate reader.
  for (const bool big : {false, true}) {
    Bytes r(1024 + 16 * 4, 0);
    std::memcpy(r.data(), "R-AXIS4   ", 10);
    auto put32 = [&](std::size_t at, const void* v) {
      std::uint8_t b[4];
      std::memcpy(b, v, 4);
      if (big) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
      std::memcpy(r.data() + at, b, 4);
    };
    const float wave = 1.0f, camera = 100.0f, pixel = 0.1f, beam = 4.0f;
    const std::int32_t width = 8, height = 4, record = 16;
    put32(292, &wave);
    put32(344, &camera);
    put32(540, &beam);
    put32(544, &beam);
    put32(768, &width);
    put32(772, &height);
    put32(776, &pixel);
    put32(780, &pixel);
    put32(784, &record);
    for (int i = 0; i < 32; ++i) {
      const auto v = static_cast<std::uint16_t>(100 * i);
      r[1024 + 2 * i + (big ? 1 : 0)] = static_cast<std::uint8_t>(v & 0xff);
      r[1024 + 2 * i + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    }
    put("viewer_load", big ? "raxis_big.img" : "raxis_little.img", r);
  }
  {
    Bytes b(4096, 0);
    const std::int32_t words[] = {1234, 16, 1, 0, 0, 0, 150, 0, 1000000, 100000};
    std::memcpy(b.data(), words, sizeof words);
    const std::string text = "mar research\nPIXEL LENGTH 150 HEIGHT 150\nEND OF HEADER\n";
    std::memcpy(b.data() + 128, text.data(), text.size());
    const std::int32_t ovf[2] = {5, 99999};
    append(b, ovf, 2);
    std::vector<std::int16_t> px(16 * 16);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::int16_t>(i * 37 % 3000);
    px[5] = -1;
    const Bytes packed = kyp::pack_words_to_bytes(px.data(), 16, 16, 1);
    b.insert(b.end(), packed.begin(), packed.end());
    put("viewer_mar", "packed16.mar2300", b);
  }
  // A precession generate file (odd first byte: PSTART and PFINDPACK): the
  // title block (type 1, two packs, MINT 300, raster, 100 micrometre unit),
  // then two packs of three reflections, film A's intensities in words 7-8
  // for the later films' reads.
  {
    Bytes b(720, 0);
    auto i32 = [](Bytes& v, std::size_t at, std::int32_t x) { std::memcpy(v.data() + at, &x, 4); };
    auto f32 = [](Bytes& v, std::size_t at, float x) { std::memcpy(v.data() + at, &x, 4); };
    std::memcpy(b.data(), "precession seed", 15);
    f32(b, 4 * 34, 15000.0f);
    i32(b, 4 * 40, 2);
    i32(b, 4 * 41, 300);
    const std::int32_t raster[5] = {13, 13, 3, 2, 2};
    for (int k = 0; k < 5; ++k) i32(b, 4 * (53 + k), raster[k]);
    i32(b, 4 * 58, 100);
    f32(b, 4 * 62, 1.0f);
    i32(b, 4 * 72, 1);
    for (int pack = 1; pack <= 2; ++pack) {
      Bytes head(180, 0);
      i32(head, 0, pack);
      i32(head, 4, 3);
      i32(head, 8, 3);
      i32(head, 4 * 5, 1);
      f32(head, 4 * 14, 1.0f);
      f32(head, 4 * 18, 10.0f);
      f32(head, 4 * 19, 10.0f);
      f32(head, 4 * 20, 90.0f);
      b.insert(b.end(), head.begin(), head.end());
      for (int r = 0; r < 3; ++r) {
        std::int16_t rec[18] = {static_cast<std::int16_t>(r + 1), 0, 1, 128, static_cast<std::int16_t>(450 * r),
                                420, static_cast<std::int16_t>(200 + 400 * r), 30};
        for (int w = 8; w < 18; ++w) rec[w] = -9999;
        append(b, rec, 18);
      }
    }
    put("genfile", "precession_packs.gen", with_prefix(1, b));
  }
  fs::remove_all(tmp);
  return 0;
}
