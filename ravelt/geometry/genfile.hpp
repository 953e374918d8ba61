// The generate file: the run's predicted reflections kept pack by pack (one
// pack per image), with the intensities written back once measured.
//
// Layout (records of 36 bytes, counted from 1; native byte order):
//   records 1..20   run header, 180 words of 4 bytes (RunHeader, words from 0)
//   record 21       first pack header, 5 records = 45 words (PackHeader)
//   then one record per reflection, then the next pack header.
// A pack whose header starts at record h with n reflections ends at record
// h + 4 + n; the next header is at h + 5 + n. There is no index: packs are
// found by reading headers from record 21 and jumping over the records.
//
// Reflection record, rotation layout (byte offsets; GenRecord):
//   0, 2, 4 h, k, l (int16); 6 IM (int16; 0 once measured); 8 IR (int16);
//   10 zero; 12 XG (real) / summation I (int32); 16 YG (real) / its sigma
//   (int16 at 16); 20 PHI; 24 WIDTH / profile-fitted I (int32); 28 FRAC /
//   its sigma (int16 at 28); 32, 34 -9999.
// The film and precession layout is eighteen int16 words (see the
// precession routines in ravelt/geometry/precession.hpp).
//
// All I/O goes through the CCP4 library's disk layer in byte mode; every
// write is checked and a failed one stops the run with a message naming the
// file. The run control writes a fresh file under a temporary name beside
// the real one (write_through_temporary) and renames it when it is complete
// (finish), so that an earlier file of that name is never left half written.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ravelt/core/temporaries.hpp"

namespace rav::core {
struct Program;
}

namespace CCP4 {
struct _CFileStruct;
}

namespace rav::geometry {

inline constexpr int GENRECLEN = 36;       // bytes per record
inline constexpr int GENTITLEBYTES = 720;  // run header (20 records)
inline constexpr int GENPACKBYTES = 180;   // pack header (5 records)
inline constexpr int GENFIRSTPACK = 21;    // record of the first pack header
inline constexpr std::int16_t GENMISSING = -9999;

// A block of 4-byte words in native order, accessed by word number from 0.
template <int NW>
struct GenWords {
  std::array<std::uint8_t, 4 * NW> bytes{};
  std::int32_t i(int w) const {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + 4 * w, 4);
    return v;
  }
  float r(int w) const {
    float v;
    std::memcpy(&v, bytes.data() + 4 * w, 4);
    return v;
  }
  void set_i(int w, std::int32_t v) { std::memcpy(bytes.data() + 4 * w, &v, 4); }
  void set_r(int w, float v) { std::memcpy(bytes.data() + 4 * w, &v, 4); }
  // Characters from word w on, blank-padded to n.
  void set_text(int w, const std::string& s, int n) {
    for (int k = 0; k < n; ++k)
      bytes[static_cast<size_t>(4 * w + k)] = static_cast<std::uint8_t>(
          k < static_cast<int>(s.size()) ? s[static_cast<size_t>(k)] : ' ');
  }
  std::string text(int w, int n) const {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + 4 * w, static_cast<size_t>(n));
  }
};
using RunHeader = GenWords<180>;
using PackHeader = GenWords<45>;

// One 36-byte reflection record, accessed by byte offset.
struct GenRecord {
  std::array<std::uint8_t, GENRECLEN> b{};
  std::int16_t w16(int off) const {
    std::int16_t v;
    std::memcpy(&v, b.data() + off, 2);
    return v;
  }
  std::int32_t i32(int off) const {
    std::int32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
  }
  float f32(int off) const {
    float v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
  }
  void set16(int off, std::int16_t v) { std::memcpy(b.data() + off, &v, 2); }
  void set32(int off, std::int32_t v) { std::memcpy(b.data() + off, &v, 4); }
  void setf(int off, float v) { std::memcpy(b.data() + off, &v, 4); }
};

// Byte offsets of the rotation layout.
namespace genrec {
inline constexpr int H = 0, K = 2, L = 4, IM = 6, IR = 8, ZERO = 10, XG = 12, YG = 16, PHI = 20,
                     WIDTH = 24, FRAC = 28, END1 = 32, END2 = 34;
inline constexpr int ISUM = 12, SDSUM = 16, IPRF = 24, SDPRF = 28;
}  // namespace genrec

// The generate file, opened once per run (held as p.block<GenFile>()).
class GenFile {
 public:
  GenFile() = default;
  // A temporary never finished is removed.
  ~GenFile();
  GenFile(const GenFile&) = delete;
  GenFile& operator=(const GenFile&) = delete;

  // QOPEN: "UNKNOWN" truncating an existing file (a fresh run), or "OLD"
  // keeping it. False when it cannot be opened. With write_through_temporary
  // a fresh file is written under a temporary name beside `name` until
  // finish(); name() is `name` either way.
  bool open(const std::string& name, bool fresh);
  void write_through_temporary(bool on) { through_temporary_ = on; }
  // Closes the file; one written through a temporary is renamed over its
  // name when it holds a pack and every write reached it, else removed
  // (nothing predicted, or a write refused as on a full device: an earlier
  // file of that name stays). False, with the reason, when the close or the
  // rename fails.
  bool finish(std::string& error);
  // Opens an existing file for reading only (readers of a finished run's
  // file, which may be write-protected); writes through it fail.
  bool open_read(const std::string& name);
  void close();
  bool is_open() const { return f_ != nullptr; }
  const std::string& name() const { return name_; }
  // QSEEK to record r (from 1): byte (r - 1) * 36.
  bool seek_record(long r);
  // QREAD: bytes read (n unless the file ends or fails).
  long read(void* buf, std::size_t n);
  // QWRITE: true when all n bytes were written.
  bool write(const void* buf, std::size_t n);
  // QBACK over n bytes.
  bool back(std::size_t n);
  long length() const;    // bytes in the file
  long position() const;  // current byte position

 private:
  CCP4::_CFileStruct* f_ = nullptr;
  std::string name_;
  bool through_temporary_ = false;
  bool failed_ = false;        // a write since open() was refused
  rav::core::OutputName out_;  // the temporary of a fresh file until finish()
};

// Checked operations that stop the run with a message naming the file.
void gen_seek(rav::core::Program& p, GenFile& f, long record);
void gen_write(rav::core::Program& p, GenFile& f, const void* buf, std::size_t n);
// Reads exactly n bytes; otherwise the fatal read report of the pack
// readers ("***** FATAL ERROR in reading GENERATE FILE *****").
void gen_read(rav::core::Program& p, GenFile& f, void* buf, std::size_t n);

// Whole-block transfers at a record, checked as above.
void read_run_header(rav::core::Program& p, GenFile& f, RunHeader& h);
void write_run_header(rav::core::Program& p, GenFile& f, const RunHeader& h);
void read_pack_header(rav::core::Program& p, GenFile& f, long record, PackHeader& h);
void write_pack_header(rav::core::Program& p, GenFile& f, long record, const PackHeader& h);
// The n records from `record` on, in one transfer (recs is resized to n).
void read_records(rav::core::Program& p, GenFile& f, long record, int n,
                  std::vector<GenRecord>& recs);
void write_records(rav::core::Program& p, GenFile& f, long record,
                   const std::vector<GenRecord>& recs);

// START: opens (truncating) the generate file `name` and writes the run
// header from the run's geometry; first = 1, hdrmode = 2 on return; word 40
// holds `npack`. IPACKHEAD = IPACKREC = 21.
void START(rav::core::Program& p, const std::string& name, const std::string& title,
           const std::string& ident, int& first, int& hdrmode, int npack);

// WRGEN: rewrites the run header (word 73 = 1, the raster when changed), the
// current pack header's constants and, in modes 0 and 2, the intensities of
// the current pack (mode 1: header only, then the file is positioned after
// the pack). Mode above 2 or -1 also stores the constants of a later film.
void WRGEN(rav::core::Program& p, int mode, bool profile, bool addpart);

}  // namespace rav::geometry
