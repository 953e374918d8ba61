// Finding, opening and reading numbered image files into the pixel store.
#include "openods.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/common/output_file.hpp"
#include "lib/imagefile/file_io.hpp"
#include "lib/imagefile/image_error.hpp"
#include "lib/imagefile/mar_plate.hpp"
#include "lib/imagefile/pack_image.hpp"
#include "lib/imagefile/smv_layout.hpp"
#include "limits.hpp"
#include "marplate.hpp"
#include "ravelt/core/errors.hpp"
#include "ravelt/core/small.hpp"
#include "ravelt/core/units.hpp"

namespace rav::images {
namespace {

using rav::core::strf;
using rav::core::Units;

std::string trim(const std::string& s) {
  const auto e = s.find_last_not_of(' ');
  if (e == std::string::npos) return "";
  const auto b = s.find_first_not_of(' ');
  return s.substr(b, e - b + 1);
}

int digits_of(long n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

bool is_packed_extension(const std::string& ext) {
  const std::string e = trim(ext);
  return e == "pck" || e == "PCK";
}

// Scanner types whose files hold unsigned 16-bit values.
bool unsigned_type(const std::string& s) {
  static constexpr const char* kTypes[] = {"MAR ", "CCD1", "CCD2", "UNK ",
                                           "TORV", "MARC", "LIPS", "SBC1"};
  for (const char* t : kTypes)
    if (s == t) return true;
  return false;
}

// A keyword-header image ("TORV", "SBC1") is its header and then NREC
// records of IYLEN 16-bit pixels from HEADER_BYTES on. Its header is read
// for its size as every reader of keyword-header images reads it
// (kyp::smv_layout), and the records must fill the file to its end: a file
// whose size disagrees with its header, or whose records are not those of
// the run's images (NBYTE fixed by the first image), is damaged. False,
// with the report naming the file, for such a file; otherwise the file
// stands at the first record.
bool records_fit_file(ImageState& s, Units& u, const std::string& name) {
  const PEL& pel = s.pel;
  if (pel.SCANNER != "TORV" && pel.SCANNER != "SBC1") return true;
  const long long size = s.file.size();
  const std::size_t held =
      std::min(s.hdr.HEADER.size(),
               static_cast<std::size_t>(std::max(512, s.hdr.header_length)));
  const std::string_view bytes(reinterpret_cast<const char*>(s.hdr.HEADER.data()), held);
  std::string why;
  int header = 0;
  // Headers written without the opening brace are not parsed: their sizes
  // come from the keywords, and only the file's size is checked.
  const bool brace = !bytes.empty() && bytes[0] == '{';
  try {
    if (brace) {
      const kyp::SmvLayout l = kyp::smv_layout(bytes, name, -2);
      header = l.header_bytes;
      if (l.dim != 2)
        throw kyp::ImageFileError(name, strf("its header gives DIM %d: an image has two dimensions",
                                             l.dim));
      if (l.width() != pel.IYLEN || l.lines() != static_cast<std::uint64_t>(pel.NREC))
        throw kyp::ImageFileError(name, strf("its header gives %d x %llu pixels, read as %d x %d",
                                             l.width(),
                                             static_cast<unsigned long long>(l.lines()),
                                             pel.IYLEN, pel.NREC));
      kyp::check_smv_file_size(l, 2ULL * l.elements, size, name, -2);
    } else {
      header = static_cast<int>(s.file.tell());
      const long long want = header + 2LL * pel.NREC * pel.IYLEN;
      if (size >= 0 && size != want)
        why = strf("its header gives %d x %d pixels (SIZE1 x SIZE2), %lld bytes with the %d of "
                   "the header, but the file holds %lld bytes",
                   pel.IYLEN, pel.NREC, want, header, size);
    }
  } catch (const kyp::ImageFileError& e) {
    why = std::string(e.what()).substr(name.size() + 2);
  }
  const bool run_size = pel.NBYTE == 0 || pel.NBYTE == 2 * pel.IYLEN;
  if (why.empty() && !run_size)
    why = strf("its header gives %d pixels a line (SIZE1), the run's images %d", pel.IYLEN,
               pel.NBYTE / 2);
  if (why.empty()) {
    if (!brace || s.file.tell() == header || s.file.seek(header)) return true;
    why = strf("cannot position at its data after the header of %d bytes", header);
  }
  u.msg("");
  u.msg(" ***** ERROR *****");
  u.msg(" The image file " + name + " is damaged:");
  u.msg(" " + why);
  return false;
}

void fail_header(ImageState& s, int& n, int status) {
  if (s.set.ONLINE_DISPLAY) {
    n = status == -1 ? IMAGE_READ_ERROR : IMAGE_BAD_HEADER;
    return;
  }
  s.fatal_stop();
}

// Converts one record of raw file words into pixel words.
void convert_record(ImageState& s, std::int16_t* rec, int nwords) {
  const std::string& t = s.pel.SCANNER;
  const int bias = s.set.BIAS;
  if (t == "DIP2") {
    if (bias != 0)
      for (int j = 0; j < nwords; ++j)
        if (rec[j] >= 0) rec[j] = static_cast<std::int16_t>(std::min(32767, rec[j] + bias));
    return;
  }
  if (t == "FUJI") {
    for (int j = 0; j < nwords; ++j) {
      std::int16_t w =
          fuji_to_word(static_cast<std::uint16_t>(rec[j]), s.set.FUJILAT, s.set.FUJIMAX);
      if (bias != 0) {
        // The bias is added to the decoded intensity and the sum re-encoded.
        int i = UNPKPIX(s.pel, w) + bias;
        i = std::max(i, 0);
        w = static_cast<std::int16_t>(i <= 32767 ? i : -std::min((i + 4) / 8, 32766));
      }
      rec[j] = w;
    }
    return;
  }
  if (!unsigned_type(t)) return;  // "RAXI", "MD  ", "QPT ": stored as read
  raw_to_words(rec, static_cast<std::size_t>(nwords), bias);
}

void mark_all_loaded(PEL& pel) { std::fill(pel.RECLOADED.begin(), pel.RECLOADED.end(), 1); }

// Store position of the MAR overload entry with 1-based line-major address a
// (a - 1 = line * iylen + column), where that line's record is stored; -1
// when the address lies outside the image.
long overload_position(long a, int nrec, int iylen, bool invert) {
  const long total = static_cast<long>(nrec) * iylen;
  if (a < 1 || a > total) return -1;
  const long line = (a - 1) / iylen, column = (a - 1) % iylen;
  return (invert ? nrec - 1 - line : line) * iylen + column;
}

std::int16_t overload_word(std::int32_t value) {
  const std::int32_t v = std::clamp<std::int32_t>(value, 0, 262143);
  return static_cast<std::int16_t>(-((v + 4) / 8));
}

// A "MAR " record plate in the layout the image library decodes (big-endian,
// 1200 or 2000 pixels): decoded there, then turned into pixel words in store
// order. Returns 1 when read, 0 when the file is not in that layout, -1 for a
// damaged plate (after its message; in batch the fatal stop).
int read_library_mar_plate(ImageState& s, Units& u, const std::string& name, std::int16_t* slot) {
  PEL& pel = s.pel;
  // The two leading size words tell the layout; only a plate in it is read
  // whole (the record reader takes every other file).
  {
    std::uint8_t first[8];
    kyp::InputFile in;
    if (!in.open(name) || in.read(first, sizeof first) != 0 ||
        !kyp::looks_like_mar_plate(first, sizeof first))
      return 0;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = kyp::read_whole_file(name);
  } catch (const kyp::ImageFileError&) {
    return 0;
  }
  const std::size_t words = static_cast<std::size_t>(pel.NREC) * pel.IYLEN;
  std::vector<std::uint16_t> raw(words);
  std::vector<kyp::MarOverflow> over;
  kyp::MarPlateInfo info;
  try {
    info = kyp::decode_mar_plate(bytes.data(), bytes.size(), name, raw.data(), raw.size(), &over);
  } catch (const kyp::ImageFileError& e) {
    u.msg("");
    u.msg(std::string(" ") + e.what());
    u.msg(" Check that the file is the correct length");
    if (!s.set.ONLINE_DISPLAY) s.fatal_stop();
    return -1;
  }
  if (info.width != pel.IYLEN || info.width != pel.NREC) return 0;
  const bool invert = s.set.INVERTX != 0;
  for (int i = 0; i < pel.NREC; ++i) {
    const int pos = invert ? pel.NREC - 1 - i : i;
    std::int16_t* dst = slot + static_cast<long>(pos) * pel.IYLEN;
    const std::uint16_t* src = raw.data() + static_cast<long>(i) * pel.IYLEN;
    raw_to_words(src, dst, static_cast<std::size_t>(pel.IYLEN), s.set.BIAS);
    pel.RECLOADED[static_cast<std::size_t>(i + 1)] = 1;
  }
  for (const auto& o : over) {
    const long a = static_cast<long>(o.line) * pel.IYLEN + o.column + 1;
    const long at = overload_position(a, pel.NREC, pel.IYLEN, invert);
    if (at >= 0) slot[at] = overload_word(o.value);
  }
  return 1;
}

// Debug listing of the first NDUMPPIX words of the records from NREC/2 on.
void list_records(const ImageState& s, Units& u, const std::int16_t* slot) {
  const PEL& pel = s.pel;
  const int npix = std::min(s.set.NDUMPPIX, pel.IYLEN);
  if (!s.hdr.IMGDEBUG || npix <= 0) return;
  for (int i = pel.NREC / 2; i <= std::min(pel.NREC, pel.NREC / 2 + 5); ++i) {
    if (i < 1) continue;
    const int stripe = s.set.INVERTX != 0 ? pel.NREC - i + 1 : i;
    u.msg(strf(" Pixel values for pixels%5d to%5d in stripe%5d", 1, npix, stripe) +
          (s.set.INVERTX != 0 ? " in the inverted image" : ""));
    const std::int16_t* rec = slot + static_cast<long>(i - 1) * pel.IYLEN;
    for (int j = 0; j < npix; j += 20) {
      std::string line;
      for (int k = j; k < std::min(npix, j + 20); ++k) line += strf("%6d", rec[k]);
      u.msg(line);
    }
  }
}

bool slot_holds(const ImageState& s, const std::string& name) {
  return (s.IADD == 0 ? s.SLOTNAME1 : s.SLOTNAME2) == name;
}

}  // namespace

ImageState::ImageState()
    : sleep_seconds([](int n) {
        if (n > 0) ::sleep(static_cast<unsigned>(n));
      }),
      file_exists([](const std::string& name) {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0;
      }),
      fatal_stop([] { throw rav::core::ProgramStop{rav::core::EXIT_FAILURE_STOP}; }),
      status_box([](int, const std::string&) {}),
      pump_events([] {}) {}

void SLEEPSEC(ImageState& s, int n) { s.sleep_seconds(n); }

void TEMPLNAME(const std::string& tprefix, const std::string& tsuffix, int ndigit, int n,
               std::string& name, bool& err) {
  err = false;
  if (n < 0) {
    err = true;
    return;
  }
  const int d = digits_of(n);
  if ((ndigit == 1 && d > 9) || (ndigit >= 2 && d > ndigit) || ndigit < 1 || ndigit > 9) {
    err = true;
    return;
  }
  const int width = ndigit == 1 ? d : ndigit;
  name = trim(tprefix) + strf("%0*d", width, n) + trim(tsuffix);
}

void FMTZERO(int nd, int n, std::string& text, bool& err) {
  err = false;
  if (nd < 1 || nd > 9) return;
  if (n < 0 || digits_of(n) > nd) {
    err = true;
    return;
  }
  text = strf("%0*d", nd, n);
}

void IMGNAME(int n, std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot < 3) return;
  const std::string three = (n >= 0 && n <= 999) ? strf("%03d", n) : "***";
  name.replace(dot - 3, 3, three);
}

std::string plain_image_name(const std::string& dir, const std::string& ident, char sep, int n,
                             const std::string& ext, char film) {
  const std::string num = (n >= 0 && n <= 999) ? strf("%03d", n) : "***";
  const std::string letter = film != 0 ? std::string(1, film) : std::string();
  return dir + trim(ident) + sep + num + letter + "." + trim(ext);
}

bool RDREC(ImageState& s, Units& u, void* buf, int nbytes, int irec, int iswap) {
  (void)irec;
  if (nbytes < 0 ||
      s.file.read(buf, static_cast<std::size_t>(nbytes)) != static_cast<std::size_t>(nbytes)) {
    u.msg(" **** ERROR READING IMAGE FILE ****");
    return false;
  }
  if (s.pel.SCANNER == "RAXI" && s.hdr.NEXTRA > 0) {
    // The bytes after the pixels of each record are dropped (no allocation
    // per record: they go through a small buffer).
    std::uint8_t extra[4096];
    for (std::size_t left = static_cast<std::size_t>(s.hdr.NEXTRA); left > 0;) {
      const std::size_t n = std::min(left, sizeof extra);
      if (s.file.read(extra, n) != n) break;
      left -= n;
    }
  }
  if (s.hdr.BYTESWAP != 0 && iswap != 1) swap2_bytes(buf, static_cast<std::size_t>(nbytes));
  return true;
}

void LOADREC(ImageState& s, Units& u, int irec) {
  PEL& pel = s.pel;
  if (irec < 1 || irec > pel.NREC) return;
  pel.IRECBASE = pel.record_base(irec);
  if (pel.RECLOADED[static_cast<std::size_t>(irec)] != 0) return;
  pel.RECLOADED[static_cast<std::size_t>(irec)] = 1;
  std::vector<std::int16_t> rec(static_cast<std::size_t>(std::max(pel.NBYTE, 2) + 1) / 2);
  if (!RDREC(s, u, rec.data(), pel.NBYTE, irec, 0)) return;
  const int nw = std::min(pel.IYLEN, pel.NBYTE / 2);
  convert_record(s, rec.data(), nw);
  std::copy(rec.begin(), rec.begin() + nw, pel.IJBA.begin() + (pel.IRECBASE - 1));
}

void FLIPREC(std::int16_t* image, int nrec, int iylen, int bias) {
  const std::size_t len = static_cast<std::size_t>(iylen);
  for (int d = 1; d <= nrec / 2; ++d)
    std::swap_ranges(image + (d - 1) * len, image + d * len, image + (nrec - d) * len);
  if (bias == 0) return;
  const std::size_t total = len * static_cast<std::size_t>(nrec);
  for (std::size_t k = 0; k < total; ++k) {
    const int w = image[k];
    int i = w >= 0 ? w + bias : -8 * w + bias;
    i = std::max(i, 0);
    // Re-encoded eight-fold so that large sums stay within the word range.
    image[k] = static_cast<std::int16_t>(i <= 32767 && w >= 0 ? i : -std::min(i / 8, 32767));
  }
}

void RDOVFL(ImageState& s, Units& u, std::int16_t* image, int nrec, int iylen, int novfl,
            int nrecovfl) {
  if (nrecovfl == 0 || novfl <= 0) return;
  constexpr int kBlock = 200;
  std::vector<std::int32_t> buf(2 * kBlock);
  int done = 0;
  for (int block = 1; done < novfl; ++block) {
    const int k = std::min(kBlock, novfl - done);
    if (!RDREC(s, u, buf.data(), 8 * k, block, 1)) {
      u.msg(strf(" Error trying to read overload record%3d in image file.", block));
      u.msg(" Check that the file is the correct length.");
      s.fatal_stop();
      return;
    }
    if (s.hdr.BYTESWAP != 0)
      rav::core::BYTSWP4(std::span(reinterpret_cast<std::uint8_t*>(buf.data()),
                                   8 * static_cast<std::size_t>(k)),
                         2 * k);
    for (int e = 0; e < k; ++e) {
      const long ipix = buf[2 * e];
      const std::int32_t value = buf[2 * e + 1];
      const long at = overload_position(ipix, nrec, iylen, s.set.INVERTX != 0);
      if (at < 0) {
        u.msg(strf(" Overload record entry for pixel %ld lies outside the image; ignored", ipix));
        continue;
      }
      if (s.hdr.IMGDEBUG) {
        u.msg(strf(" Overload at pixel%8ld value%8d", ipix, value));
        // Record and pixel of the address and the store position (from 1)
        // with the word it replaces.
        if (e < 9)
          u.msg(strf(" IPIX,IREC,JPIX,INVPIX,IODOLD%7ld%7ld%7ld%7ld%7d", ipix,
                     (ipix - 1) / iylen + 1, (ipix - 1) % iylen + 1, at + 1, image[at]));
      }
      image[at] = overload_word(value);
    }
    done += k;
  }
}

void WRUNPK(ImageState& s, Units& u, int n, const std::string& name) {
  const auto h = kyp::packed_image_size(name);
  const int nrec = h ? h->y : 0;
  const int iylen = h ? h->x : 0;
  const auto dot = name.rfind('.');
  const auto slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    u.msg(" Filename does not contain an extension (eg .pck)");
    throw rav::core::ProgramStop{rav::core::EXIT_FAILURE_STOP};
  }
  const std::string out = name.substr(0, dot + 1) + "image";
  const std::size_t words = static_cast<std::size_t>(nrec) * iylen;
  if (words == 0 || words > s.pel.IJBA.size())
    throw rav::core::InputError(name, "no packed image of a usable size in " + name);
  u.msg(strf(" Writing unpacked image%4d to file: %s", n, out.c_str()));
  // Negative words become the unsigned value of their eight-fold intensity.
  std::vector<std::uint16_t> data(words);
  int over = 0;
  for (std::size_t k = 0; k < words; ++k) {
    const int w = s.pel.IJBA[k];
    if (w >= 0) {
      data[k] = static_cast<std::uint16_t>(w);
    } else if (-8 * w <= 65535) {
      data[k] = static_cast<std::uint16_t>(-8 * w);
    } else {
      data[k] = 65535;
      ++over;
    }
  }
  if (over > 0) {
    u.msg(" ***** WARNING *****");
    u.msg(" ***** WARNING *****");
    u.msg(strf(" Number of pixels with values greater than 65535:%7d", over));
    u.msg(" These pixels have been assigned a value 65536 in the output file.");
  }
  // the header record (the two sizes), then the pixels; an earlier file of
  // that name is replaced only by a complete image (written as every output
  // is: a device in place, a link through)
  std::string bytes(2 * static_cast<std::size_t>(iylen), '\0');
  const std::int32_t sizes[2] = {nrec, iylen};
  std::memcpy(bytes.data(), sizes, std::min<std::size_t>(8, bytes.size()));
  bytes.append(reinterpret_cast<const char*>(data.data()), 2 * words);
  if (std::string why; !kyp::write_output_file(out, bytes, why))
    throw rav::core::InputError(out, "write error on the unpacked image " + out + ": " + why);
}

void OPENODS(ImageState& s, Units& u, int& n, int pack, int& mode, bool& packed, std::string& name,
             bool& force, int index) {
  PEL& pel = s.pel;
  ImageSettings& set = s.set;
  // DEBUG OPEN: the listings of the header and of a few records (its level
  // the pixels listed per record)
  s.hdr.IMGDEBUG = u.debug(DEBUG_OPEN);
  if (s.hdr.IMGDEBUG) set.NDUMPPIX = u.DEBUGLEVEL[DEBUG_OPEN];
  // step 1: the first image of a pair.
  bool second = set.SUMPART && mode != 1 && mode != 2;
  if (set.SUMPART && (mode == 1 || mode == 2)) {
    s.IADD = 0;
    pel.ISTART = pel.NREC;
  }
  const int first_number = n;
  bool first_of_call = true;
  while (true) {
    int num = first_number;
    // step 2: second image of a pair.
    if (set.SUMPART && second) {
      // The current image keeps the caller's name; in mode 3 that name is
      // kept aside once and made current again by the next call in another mode.
      s.IMAGENAME = name;
      if (mode == 3 && !s.name_kept) {
        s.KEPTNAME = name;
        s.name_kept = true;
      } else if (mode != 3 && s.name_kept) {
        s.IMAGENAME = s.KEPTNAME;
        s.name_kept = false;
      }
      num = first_number + 1;
      // The second image of a first call goes to slot 2 with slot 1 current
      // (also when the size became known only with the first image); later
      // calls switch slots.
      if (mode != 3) pel.ISTART = first_of_call ? (pel.ISTART == 0 ? pel.NREC : 0) : 0;
    }
    // step 3: the name, tried in each directory.
    std::vector<std::string> candidates;
    std::vector<std::string> dirs = set.DIRNAMES;
    if (dirs.empty()) dirs.emplace_back("");
    for (const auto& dir : dirs) {
      if (set.TEMPLFLAG && set.SEPFILES) {
        std::string t;
        bool err = false;
        // film B or C of a pack: its letter after the number
        const std::string suffix = set.FILMLETTER != 0 ? set.FILMLETTER + set.TSUFFIX : set.TSUFFIX;
        TEMPLNAME(set.TPREFIX, suffix, set.NDIGIT, num, t, err);
        if (err) {
          u.msg(" ***** ERROR *****");
          u.msg(strf(" Image number%8d is not compatable with supplied TEMPLATE", num));
          u.msg(strf(" which only allows%3d digits.", set.NDIGIT));
          n = IMAGE_MISSING;
          return;
        }
        candidates.push_back(dir + t);
      } else {
        candidates.push_back(plain_image_name(dir, set.IDENT, set.SEP, num, set.EXTENSION, set.FILMLETTER));
      }
    }
    // step 4: existence.
    auto find = [&]() -> std::string {
      for (const auto& c : candidates)
        if (s.file_exists(c)) return c;
      return "";
    };
    std::string found = find();
    name = found.empty() ? candidates.back() : found;
    // step 5.
    if (!second || mode == 3) s.IMAGENAME = name;
    if (mode != 2) u.msg(" image FILENAME: " + name);
    // step 6.
    packed = is_packed_extension(set.EXTENSION);
    if (packed && mode != 2) u.msg(" This is a packed image file");
    // step 7: waiting.
    if (found.empty() && set.WAITTIME != 0.0) {
      const int nsleep = static_cast<int>(set.WAITTIME * 60.0 / 5.0);
      for (int round = 0; round < 2 && found.empty(); ++round) {
        u.msg("");
        u.msg(" Waiting for image to be ready");
        s.status_box(0, "Waiting for next image");
        for (int k = 0; k < nsleep; ++k) {
          SLEEPSEC(s, 5);
          s.pump_events();
        }
        found = find();
      }
      if (!found.empty()) name = found;
    }
    // step 8: still missing.
    if (found.empty()) {
      u.msg("");
      u.msg("");
      if (set.SUMPART && second) {
        u.msg(" **** WARNING ***");
        u.msg(" Image FILE " + name);
        u.msg(
            " Required for adding partials does not exist, so partial summation has been "
            "turned off");
        set.SUMPART = false;
        force = false;
        if (set.MULTISEG) n = IMAGE_MISSING;
        return;
      }
      u.msg(" **** ERROR ****");
      if (mode == 2) {
        u.msg(" Trying to open image file to get image size but image FILE ");
        u.msg(" " + name);
        u.msg(" DOES NOT EXIST");
      } else {
        u.msg(" Image FILE " + name + " DOES NOT EXIST");
      }
      n = IMAGE_MISSING;
      force = false;
      return;
    }
    // step 9: the slot.
    if (set.SUMPART && second) s.IADD = mode == 3 ? pel.ISTART : (pel.ISTART == 0 ? pel.NREC : 0);
    const int slots = set.SUMPART ? 2 : 1;
    if (s.hdr.IMGDEBUG) {
      u.msg(strf(" About to store image, idtmp=%6d", num));
      u.msg(strf(" NREC=%6d ISTART=%6d IYLEN=%6d IADD=%6d NBYTE=%6d", pel.NREC, pel.ISTART,
                 pel.IYLEN, s.IADD, pel.NBYTE));
      u.msg(" IMAGE filename: " + s.IMAGENAME);
      u.msg(" File stored in first slot : " + s.SLOTNAME1);
      u.msg(" File stored in second slot: " + s.SLOTNAME2);
    }
    bool unpacked_open = false;

    if (pel.SCANNER == "CCD1" && !packed) {
      // step 10: TIFF record images.
      if (!(slot_holds(s, name) && !force)) {
        s.status_box(0, "Reading image");
        pel.reserve_slots(slots);
        const auto slot =
            std::span(pel.slot_data(s.IADD), static_cast<std::size_t>(pel.NREC) * pel.IYLEN);
        if (TIFF(name, slot, pel.NREC, pel.IYLEN, u) != 0) {
          fail_header(s, n, -1);
          return;
        }
      }
      mark_all_loaded(pel);
    } else if (!packed) {
      // step 11.
      if (!s.file.open(name)) {
        u.msg(" **** ERROR **** Cannot open image file " + name);
        fail_header(s, n, -1);
        return;
      }
      unpacked_open = true;
      if (!set.SEPFILES) {
        const long long offset =
            static_cast<long long>(pack - 1) * pel.NREC * static_cast<long long>(pel.NBYTE);
        s.file.seek(offset);
        std::fill(pel.RECLOADED.begin(), pel.RECLOADED.end(), 0);
        pel.reserve_slots(slots);
        return;
      }
      // step 12: byte order and header.
      const bool big_host = !host_little_endian();
      s.hdr.BYTESWAP = big_host ? 1 : 0;
      if (!big_host && (pel.SCANNER == "FUJI" || pel.SCANNER == "DIP2")) s.hdr.BYTESWAP = 1;
      int novfl = 0, nrecovfl = 0;
      if (s.hdr.NHEADREC > 0) {
        const int nrec = pel.NREC, iylen = pel.IYLEN;
        const int status = GETHDR(pel, s.hdr, s.file, u, novfl, nrecovfl);
        if (status < 0 || !records_fit_file(s, u, name)) {
          // the run's image size stays that of its sound images
          pel.NREC = nrec;
          pel.IYLEN = iylen;
          s.file.close();
          fail_header(s, n, status < 0 ? status : -2);
          return;
        }
        if (index > 0) {
          const std::size_t at = static_cast<std::size_t>(index + (second ? 1 : 0));
          if (set.PHISTART.size() <= at) {
            set.PHISTART.resize(at + 1, 0.0);
            set.PHIEND.resize(at + 1, 0.0);
          }
          set.PHISTART[at] = s.hdr.HDRPHIBEG;
          set.PHIEND[at] = s.hdr.HDRPHIEND;
        }
      }
      if (set.BYTESWAPTOGGLE != 0 && first_of_call) s.hdr.BYTESWAP = 1 - s.hdr.BYTESWAP;
      // step 13.
      if (mode == 2 && pel.SCANNER != "DIP2") {
        s.file.close();
        return;
      }
      if (pel.NBYTE == 0) pel.NBYTE = 2 * pel.IYLEN;
      pel.reserve_slots(slots);
      std::int16_t* slot = pel.slot_data(s.IADD);
      const std::size_t slot_words = static_cast<std::size_t>(pel.NREC) * pel.IYLEN;
      if (pel.MODEL == "M345    ") {
        // step 14: MAR plate with the new header.
        if (!(slot_holds(s, name) && !force)) {
          s.status_box(0, "Reading image");
          s.file.close();
          unpacked_open = false;
          mar_plate_read(name, std::span(slot, slot_words), u);
          if (set.INVERTX != 0) FLIPREC(slot, pel.NREC, pel.IYLEN, set.BIAS);
        }
        mark_all_loaded(pel);
      } else if (const int lib = (!(slot_holds(s, name) && !force) && pel.SCANNER == "MAR " &&
                                  s.hdr.NHEADREC > 0)
                                     ? read_library_mar_plate(s, u, name, slot)
                                     : 0;
                 lib != 0) {
        // a MAR record plate decoded by the image library
        if (lib < 0) {
          n = IMAGE_READ_ERROR;
          s.file.close();
          return;
        }
      } else if (!(slot_holds(s, name) && !force)) {
        // step 15: record files.
        std::vector<std::int16_t> rec(static_cast<std::size_t>(pel.NBYTE + 1) / 2);
        const int nw = std::min(pel.IYLEN, pel.NBYTE / 2);
        // a record of exactly one line of the image is read and converted in its place
        const bool in_place = pel.NBYTE == 2 * pel.IYLEN;
        // Records of exactly one line each, nothing between them, are read
        // straight into their lines (in either order of the lines) by a
        // scatter read of many records a call, not a call per record; then
        // converted line by line as below. A short file goes back to the
        // reads record by record, which name the record missing.
        int first = 1;
        if (in_place && !(pel.SCANNER == "RAXI" && s.hdr.NEXTRA > 0) && pel.NREC > 0) {
          std::vector<std::int16_t*> lines(static_cast<std::size_t>(pel.NREC));
          for (int i = 1; i <= pel.NREC; ++i) {
            const int pos = set.INVERTX != 0 ? pel.NREC - i : i - 1;
            lines[static_cast<std::size_t>(i - 1)] = slot + static_cast<long>(pos) * pel.IYLEN;
          }
          if (s.file.read_records(lines, static_cast<std::size_t>(pel.NBYTE))) {
            for (int i = 1; i <= pel.NREC; ++i) {
              std::int16_t* line = lines[static_cast<std::size_t>(i - 1)];
              pel.RECLOADED[static_cast<std::size_t>(i)] = 1;
              if (s.hdr.BYTESWAP != 0) swap2_bytes(line, static_cast<std::size_t>(pel.NBYTE));
              convert_record(s, line, nw);
            }
            const int last = set.INVERTX != 0 ? 0 : pel.NREC - 1;
            pel.IRECBASE = static_cast<long>(last) * pel.IYLEN + 1;
            first = pel.NREC + 1;
          }
        }
        for (int i = first; i <= pel.NREC; ++i) {
          const int pos = set.INVERTX != 0 ? pel.NREC - i : i - 1;
          pel.IRECBASE = static_cast<long>(pos) * pel.IYLEN + 1;
          pel.RECLOADED[static_cast<std::size_t>(i)] = 1;
          std::int16_t* line = slot + static_cast<long>(pos) * pel.IYLEN;
          if (!RDREC(s, u, in_place ? line : rec.data(), pel.NBYTE, i + s.hdr.NHEADREC, 0)) {
            u.msg("");
            u.msg(strf(" Error trying to read record number%6d in image file.", i));
            u.msg(" Check that the file is the correct length");
            s.file.close();
            if (set.ONLINE_DISPLAY) {
              n = IMAGE_READ_ERROR;
              return;
            }
            s.fatal_stop();
            return;
          }
          if (in_place) {
            convert_record(s, line, nw);
          } else {
            convert_record(s, rec.data(), nw);
            std::copy(rec.begin(), rec.begin() + nw, line);
          }
        }
        list_records(s, u, slot);
        if (pel.SCANNER == "DIP2" && !RDTAIL(s, u)) {
          n = IMAGE_READ_ERROR;
          s.file.close();
          return;
        }
        if (pel.SCANNER == "MAR " && s.hdr.NHEADREC > 0)
          RDOVFL(s, u, slot, pel.NREC, pel.IYLEN, novfl, nrecovfl);
      }
    } else {
      // step 16: packed images.
      const auto h = kyp::packed_image_size(name);
      if (!h) {
        u.msg(" **** ERROR **** No packed-image header in " + name);
        fail_header(s, n, -2);
        return;
      }
      pel.NREC = h->y;
      pel.IYLEN = h->x;
      if (mode == 2) return;
      if (pel.NBYTE == 0) pel.NBYTE = 2 * pel.IYLEN;
      if (!(slot_holds(s, name) && !force)) {
        s.status_box(0, "Reading image");
        pel.reserve_slots(slots);
        std::int16_t* slot = pel.slot_data(s.IADD);
        const std::size_t words = static_cast<std::size_t>(pel.NREC) * pel.IYLEN;
        try {
          kyp::pck_read16(std::span(slot, words), name);
        } catch (const kyp::ImageFileError& e) {
          u.msg(std::string(" **** ERROR **** ") + e.what());
          fail_header(s, n, -1);
          return;
        }
        if (set.INVERTX != 0) FLIPREC(slot, pel.NREC, pel.IYLEN, set.BIAS);
        list_records(s, u, slot);
      }
      mark_all_loaded(pel);
    }
    // step 17.
    s.status_box(-1, "");
    (s.IADD == 0 ? s.SLOTNAME1 : s.SLOTNAME2) = name;
    if (unpacked_open && mode == 2) {  // "DIP2" size only
      s.file.close();
      return;
    }
    // step 18: pairs.
    if (unpacked_open) s.file.close();
    if (set.SUMPART && !second) {
      mode = 0;
      second = true;
      first_of_call = false;
      continue;
    }
    if (set.SUMPART) force = false;
    pel.IRECBASE = pel.record_base(1);
    return;
  }
}

}  // namespace rav::images
