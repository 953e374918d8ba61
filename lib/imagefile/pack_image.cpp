// Packed-image coder and decoder: see pack_image.hpp for the format.
#include "pack_image.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "file_io.hpp"
#include "image_error.hpp"
#include "output_file.hpp"

namespace kyp {
namespace {

constexpr char kHeaderV1[] = "CCP4 packed image, X: ";
constexpr char kHeaderV2[] = "CCP4 packed image V2, X: ";
constexpr char kHeaderY[] = ", Y: ";

// Residuals are formed in blocks of this many values.
constexpr int kDiffBlock = 16384;
// Output buffer of the writer and the fill level at which it is written out.
constexpr std::size_t kOutBuffer = 8192;
// One chunk adds at most 128 values of 32 bits, a 7-bit header and 7 bits left over, which is 513
// whole bytes. Flushing above 7672 therefore keeps the buffer within its reserved 8192 bytes.
constexpr std::size_t kOutFlush = 7672;

// The position in the table is the code stored in the stream, 3 bits here and 4 bits in version 2.
// Coder and decoder share the tables, so changing an entry or the order makes existing files
// unreadable.
constexpr int kWidthV1[8] = {0, 4, 5, 6, 7, 8, 16, 32};
constexpr int kWidthV2[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32};

// ---- header line ----

// Parses 1..4 decimal digits at bytes[pos]; advances pos.
bool parse_digits(std::span<const std::uint8_t> b, std::size_t& pos, int& value) {
  // Stopping after four digits means that a fifth digit in X makes the following match of the Y
  // text fail, so such a line is not taken as a header.
  int n = 0;
  value = 0;
  while (n < 4 && pos < b.size() && b[pos] >= '0' && b[pos] <= '9') {
    value = value * 10 + (b[pos] - '0');
    ++pos;
    ++n;
  }
  return n > 0;
}

bool match_text(std::span<const std::uint8_t> b, std::size_t& pos, const char* text) {
  const std::size_t n = std::strlen(text);
  // The length is tested before the bytes are compared, so a header cut by the end of the data
  // simply fails to match. pos moves only on success.
  if (pos + n > b.size() || std::memcmp(b.data() + pos, text, n) != 0) return false;
  pos += n;
  return true;
}

// Tries both header forms on the line that starts at `start`.
std::optional<PackedHeader> parse_header_line(std::span<const std::uint8_t> b, std::size_t start,
                                              int only_version) {
  // The two texts differ right after "image" (a comma or a blank), so at most one version can
  // match a line.
  for (int version = 1; version <= 2; ++version) {
    if (only_version != 0 && version != only_version) continue;
    std::size_t pos = start;
    PackedHeader h;
    h.version = version;
    if (!match_text(b, pos, version == 1 ? kHeaderV1 : kHeaderV2)) continue;
    if (!parse_digits(b, pos, h.x)) continue;
    if (!match_text(b, pos, kHeaderY)) continue;
    if (!parse_digits(b, pos, h.y)) continue;
    // The stream starts after the newline that ends the header line.
    const auto* nl =
        static_cast<const std::uint8_t*>(std::memchr(b.data() + pos, '\n', b.size() - pos));
    if (nl == nullptr) return std::nullopt;
    h.offset = static_cast<std::size_t>(nl - b.data()) + 1;
    return h;
  }
  return std::nullopt;
}

// ---- residuals ----

// Width in bits needed by the largest |value| of n values (the coder's rule).
template <int Version>
int width_for(std::uint32_t maxabs) {
  // A width of 0 means that all values are zero and no value bits are stored at all.
  if (maxabs == 0) return 0;
  if constexpr (Version == 1) {
    if (maxabs <= 7) return 4;
    if (maxabs <= 15) return 5;
    if (maxabs <= 31) return 6;
    if (maxabs <= 63) return 7;
    if (maxabs <= 127) return 8;
    if (maxabs <= 32767) return 16;
    return 32;
  } else {
    // The limits are symmetric: 3 bits could hold -4, but a magnitude of 4 already takes 4 bits.
    // For 100 the loop below raises the limit 7, 15, 31, 63, 127 and ends at 8 bits.
    if (maxabs <= 3) return 3;
    if (maxabs <= 32767) {
      // 4 bits up to 7, 5 up to 15, ... 16 up to 32767.
      int w = 4;
      std::uint32_t lim = 7;
      while (maxabs > lim) {
        lim = lim * 2 + 1;
        ++w;
      }
      return w;
    }
    return 32;
  }
}

// Cost in bits of storing n values at one common width, the chunk header not included. The
// absolute value is formed in 64 bits because the lowest 32-bit integer cannot be negated in its
// own type.
template <int Version>
int chunk_bits(const std::int32_t* v, int n) {
  std::uint32_t m = 0;
  for (int i = 0; i < n; ++i) {
    const std::int64_t a = v[i] < 0 ? -static_cast<std::int64_t>(v[i]) : v[i];
    m = std::max(m, static_cast<std::uint32_t>(std::min<std::int64_t>(a, 0xffffffffLL)));
  }
  return n * width_for<Version>(m);
}

// Rounded mean of the left pixel and the three pixels above, addressed in linear order, so at the
// line ends the neighbours wrap into adjacent lines. It needs p > x, or the index p - x - 1 would
// fall before the image.
template <typename T>
std::int64_t prediction(const T* img, std::int64_t p, std::int64_t x) {
  const std::int64_t s =
      static_cast<std::int64_t>(img[p - 1]) + img[p - x + 1] + img[p - x] + img[p - x - 1] + 2;
  // The decoder has to divide the same way: neighbours that add up to -7 give -5 / 4 = -1, while
  // an arithmetic shift would give -2 and every later pixel would drift.
  return s / 4;  // truncation toward zero
}

// Residuals of pixels [done, done + n) into out; returns n.
template <typename T>
int residuals(const T* img, std::int64_t x, std::int64_t total, std::int64_t done,
              std::int32_t* out) {
  // Neighbours are read from the image and not from the block, so a block boundary does not change
  // any residual. It only limits how far a chunk can reach.
  const int n = static_cast<int>(std::min<std::int64_t>(kDiffBlock, total - done));
  for (int i = 0; i < n; ++i) {
    const std::int64_t p = done + i;
    std::int64_t r;
    if (p == 0) {
      r = img[0];
    } else if (p <= x) {
      r = static_cast<std::int64_t>(img[p]) - img[p - 1];
    } else {
      r = static_cast<std::int64_t>(img[p]) - prediction(img, p, x);
    }
    if constexpr (sizeof(T) == 4) {
      // The difference of two 32-bit pixels can need 33 bits; the clamp makes the cast below fit.
      // Word pixels differ by at most 65535 and need no clamp.
      constexpr std::int64_t lim = std::int64_t{1} << 30;
      r = std::clamp(r, -lim, lim);
    }
    out[i] = static_cast<std::int32_t>(r);
  }
  return n;
}

// ---- bit output ----

class BitWriter {
 public:
  // Only a reference to the sink is kept, so the sink must outlive the writer. There is no flush
  // on destruction: finish() has to follow the last chunk.
  explicit BitWriter(const ByteSink& sink) : sink_(sink) { buf_.reserve(kOutBuffer); }

  // Fields are packed least significant bit first. Fewer than 8 bits are pending on entry, so even
  // a 32-bit field fits the accumulator. In version 1, a chunk of 8 values of 4 bits starts with 3
  // (for 2^3 values) and then code 1, which gives the bits 3 + (1 << 3) = 11.
  void put(std::uint32_t value, int nbits) {
    std::uint64_t v = value;
    // Cuts off the sign bits of a negative residual, which would otherwise spill into the
    // following fields: -3 in 4 bits becomes 13.
    if (nbits < 32) v &= (std::uint64_t{1} << nbits) - 1;
    acc_ |= v << fill_;
    fill_ += nbits;
    while (fill_ >= 8) {
      buf_.push_back(static_cast<std::uint8_t>(acc_ & 0xff));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }
  // Written out before each chunk once the buffer is nearly full.
  void maybe_flush() {
    if (buf_.size() > kOutFlush) {
      sink_(buf_.data(), buf_.size());
      buf_.clear();
    }
  }
  // The filled bytes and the partly filled last byte (unused high bits 0).
  void finish() {
    if (fill_ > 0) buf_.push_back(static_cast<std::uint8_t>(acc_ & 0xff));
    acc_ = 0;
    fill_ = 0;
    if (!buf_.empty()) sink_(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  const ByteSink& sink_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t acc_ = 0;
  int fill_ = 0;
};

// Reverse lookup in the width table. Widths come from width_for, whose results all stand in the
// table of the same version.
template <int Version>
int width_code(int width) {
  const int* table = Version == 1 ? kWidthV1 : kWidthV2;
  const int n = Version == 1 ? 8 : 16;
  for (int c = 0; c < n; ++c)
    if (table[c] == width) return c;
  assert(false && "no width code");
  return n - 1;
}

template <int Version>
void emit_chunk(BitWriter& out, const std::int32_t* v, int n, int width) {
  // n must be a power of two from 1 to 128, because only its exponent (0 to 7) is stored, in 3
  // bits. Flushing comes before the chunk so that the buffer has room for all of it.
  out.maybe_flush();
  int k = 0;
  while ((1 << k) < n) ++k;
  out.put(static_cast<std::uint32_t>(k), 3);
  out.put(static_cast<std::uint32_t>(width_code<Version>(width)), Version == 1 ? 3 : 4);
  if (width == 0) return;
  for (int i = 0; i < n; ++i) out.put(static_cast<std::uint32_t>(v[i]), width);
}

template <int Version, typename T>
void pack_image(const T* img, int x, int y, const ByteSink& sink) {
  char head[96];
  // The leading newline puts the header at the start of a line, where find_packed_header looks for
  // it; the closing one marks where the bit stream begins.
  const int len = std::snprintf(head, sizeof head,
                                Version == 1 ? "\nCCP4 packed image, X: %04d, Y: %04d\n"
                                             : "\nCCP4 packed image V2, X: %04d, Y: %04d\n",
                                x, y);
  sink(reinterpret_cast<const std::uint8_t*>(head), static_cast<std::size_t>(len));
  const std::int64_t total = static_cast<std::int64_t>(x) * y;
  std::vector<std::int32_t> block(kDiffBlock);
  BitWriter out(sink);
  constexpr int header_bits = Version == 1 ? 6 : 7;
  std::int64_t done = 0;
  while (done < total) {
    const int n = residuals(img, x, total, done, block.data());
    done += n;
    // Each block is cut into chunks greedily: starting from one value, a chunk is doubled while
    // sharing one width with the next group of equal size is cheaper than a separate chunk with
    // its own header.
    const std::int32_t* end = block.data() + n - 1;  // last value of the block
    const std::int32_t* p = block.data();
    while (p <= end) {
      int c = 1;
      int t = chunk_bits<Version>(p, 1);
      int size = 0;
      while (size == 0) {
        // The next group is considered only when at least 2 * c + 2 values are left in the block.
        // With three values left and c = 1, a single value is written. This also guarantees that a
        // doubled chunk stays inside the block.
        if (end <= p + 2 * c) {
          size = c;
        } else {
          const int next = chunk_bits<Version>(p + c, c);
          // After doubling, both halves take the wider width. In version 1, pairs of 4-bit and
          // 8-bit values cost 32 bits together but 8 + 16 + 6 = 30 apart, so they stay separate;
          // single values of those widths cost 16 against 18 and are merged.
          const int doubled = 2 * std::max(t, next);
          if (doubled >= t + next + header_bits) {
            size = c;
          } else {
            t = doubled;
            if (c == 64)
              size = 128;
            else
              c *= 2;
          }
        }
      }
      // t is always size times the common width, so the division is exact.
      emit_chunk<Version>(out, p, size, t / size);
      p += size;
    }
  }
  out.finish();
}

// ---- bit input ----

// Bits are taken least significant first through a 64-bit buffer that is
// refilled eight bytes at a time where the stream allows.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> s) : s_(s) {}
  // Makes at least n (<= 32) bits available; false at the end of the stream.
  bool need(int n) {
    // On entry to the fast path fewer than 32 bits are held, so at least four whole bytes fit and
    // the request is met in one refill. With 5 bits held, (63 - 5) / 8 = 7 bytes are added, making
    // 61; the eighth byte is read again next time.
    if (fill_ >= n) return true;
    if (byte_ + 8 <= s_.size()) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + byte_, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      const int take = (63 - fill_) / 8;  // whole bytes that fit
      acc_ |= (take == 8 ? w : (w & ((std::uint64_t{1} << (8 * take)) - 1))) << fill_;
      byte_ += static_cast<std::size_t>(take);
      fill_ += 8 * take;
      return true;
    }
    // Near the end of the stream bytes are added singly, so that nothing beyond the span is read.
    while (fill_ < n) {
      if (byte_ >= s_.size()) return false;
      acc_ |= static_cast<std::uint64_t>(s_[byte_++]) << fill_;
      fill_ += 8;
    }
    return true;
  }
  // Valid only after need(n) has returned true, as the fill level is not checked here.
  std::uint32_t take(int n) {
    const std::uint64_t v = acc_ & ((std::uint64_t{1} << n) - 1);
    acc_ >>= n;
    fill_ -= n;
    return static_cast<std::uint32_t>(v);
  }

 private:
  std::span<const std::uint8_t> s_;
  std::size_t byte_ = 0;
  std::uint64_t acc_ = 0;
  int fill_ = 0;
};

template <typename T>
T wrap(std::int64_t v) {
  // Modulo 2^16 for words, 2^32 for integers.
  if constexpr (sizeof(T) == 2)
    return static_cast<T>(static_cast<std::uint16_t>(v & 0xffff));
  else
    return static_cast<T>(static_cast<std::uint32_t>(v & 0xffffffff));
}

template <int Version, typename T>
std::size_t unpack_image(std::span<const std::uint8_t> s, int x, int y, T* out) {
  const std::int64_t total = static_cast<std::int64_t>(x) * y;
  const int* widths = Version == 1 ? kWidthV1 : kWidthV2;
  const int code_bits = Version == 1 ? 3 : 4;
  BitReader in(s);
  // The 3-bit exponent allows at most 2^7 = 128 values in a chunk.
  std::int32_t r[128];
  std::int64_t p = 0;
  bool short_stream = false;
  while (p < total && !short_stream) {
    if (!in.need(3 + code_bits)) break;
    const int count = 1 << in.take(3);
    const int width = widths[in.take(code_bits)];
    // A chunk may claim more values than there are pixels left; the surplus is ignored so that
    // nothing is written past the image.
    const int n = static_cast<int>(std::min<std::int64_t>(count, total - p));
    int got = n;
    if (width == 0) {
      std::fill(r, r + n, 0);
    } else {
      const std::uint32_t sign = std::uint32_t{1} << (width - 1);
      for (int i = 0; i < n; ++i) {
        if (!in.need(width)) {
          // Values read before the stream ran out are still turned into pixels below, and the
          // count returned includes them.
          got = i;
          short_stream = true;
          break;
        }
        const std::uint32_t raw = in.take(width);
        // Sign extension from the field's top bit.
        r[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(raw ^ sign) -
                                         static_cast<std::int64_t>(sign));
      }
    }
    // Rebuild the pixels from the residuals.
    int i = 0;
    // These three loops undo the three cases of residuals() in the same order, and a single chunk
    // can pass through all of them.
    for (; i < got && p == 0; ++i, ++p) out[0] = wrap<T>(r[i]);
    for (; i < got && p <= x; ++i, ++p)
      out[p] = wrap<T>(static_cast<std::int64_t>(r[i]) + out[p - 1]);
    if (i < got) {
      // The left neighbour stays in a register: the chain from pixel to
      // pixel does not wait on the store.
      using Acc = std::conditional_t<sizeof(T) == 2, std::int32_t, std::int64_t>;
      Acc prev = out[p - 1];
      for (; i < got; ++i, ++p) {
        const T* up = out + (p - x);
        const Acc s4 = prev + static_cast<Acc>(up[1]) + up[0] + up[-1] + 2;
        const T v = wrap<T>(static_cast<std::int64_t>(r[i]) + s4 / 4);
        out[p] = v;
        prev = v;
      }
    }
  }
  const auto decoded = static_cast<std::size_t>(p);
  // A short stream leaves the rest of the image zero rather than unset; callers detect it by
  // comparing the count with x * y.
  std::fill(out + decoded, out + total, T{0});
  return decoded;
}

// ---- files ----

// The header line holds each size in four digits as the readers take it: a
// larger image would be written as a file that no reader can read back, so
// it is refused before anything is written.
void check_packable(int x, int y, const std::string& name) {
  // A side of zero is accepted and gives a header without any stream. The coders that write to a
  // sink pass an empty name, hence the neutral wording below.
  if (x >= 0 && y >= 0 && x <= kMaxPackedSide && y <= kMaxPackedSide) return;
  throw ImageFileError(name, "an image of " + std::to_string(x) + " x " + std::to_string(y) +
                                 " pixels cannot be packed into " +
                                 (name.empty() ? std::string("a packed image") : name) +
                                 ": the packed format holds at most " +
                                 std::to_string(kMaxPackedSide) + " pixels a side");
}

template <int Version, typename T>
int pack_file(const T* img, int x, int y, const std::string& name) {
  check_packable(x, y, name);
  // An existing file is replaced (never extended with a second image), and
  // only by a complete one (OutputStream: a device in place, a link through).
  OutputStream out;
  std::string why;
  if (!out.open(name, why))
    throw ImageFileError(name, "The file " + name + " cannot be created!\n   ...giving up...",
                         FILE_OPEN_FAILED);
  bool failed = false;
  // The sink has no return value, so a failed write is remembered here, later pieces are skipped
  // and the error is thrown once coding has ended.
  pack_image<Version>(img, x, y, [&](const std::uint8_t* d, std::size_t n) {
    if (!failed && std::fwrite(d, 1, n, out.get()) != n) failed = true;
  });
  if (failed || !out.close(why))
    throw ImageFileError(name, "write error on packed image " + name, FILE_CLOSE_FAILED);
  return 0;
}

template <typename T>
PackedHeader read_file(std::span<T> image, const std::string& name) {
  const std::vector<std::uint8_t> bytes = read_whole_file(name);
  const auto h = find_packed_header(bytes);
  if (!h) throw ImageFileError(name, "no packed-image header line in " + name);
  const std::size_t need = static_cast<std::size_t>(h->x) * static_cast<std::size_t>(h->y);
  // Must precede decoding, since unpack_image writes all x * y pixels, zeros included, without
  // knowing the size of the store.
  if (need > image.size())
    throw ImageFileError(name, "packed image " + name + " of " + std::to_string(h->x) + " x " +
                                   std::to_string(h->y) + " pixels does not fit the store of " +
                                   std::to_string(image.size()) + " pixels");
  const auto stream = std::span<const std::uint8_t>(bytes).subspan(h->offset);
  const std::size_t got = h->version == 1 ? unpack_image<1>(stream, h->x, h->y, image.data())
                                          : unpack_image<2>(stream, h->x, h->y, image.data());
  // By now the store has been overwritten with the decoded part and zeros, so a caller that
  // catches this error no longer has its old contents.
  if (got < need)
    throw ImageFileError(name, "packed image " + name + " is truncated: " + std::to_string(got) +
                                   " of " + std::to_string(need) + " pixels decoded");
  return *h;
}

}  // namespace

std::optional<PackedHeader> find_packed_header(std::span<const std::uint8_t> bytes,
                                               int only_version) {
  // The data's start counts as following a newline.
  if (auto h = parse_header_line(bytes, 0, only_version)) return h;
  // Every line start is tried in turn, so text in front of the packed header is skipped. The
  // offset returned counts from the start of bytes, not of the line.
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto* nl =
        static_cast<const std::uint8_t*>(std::memchr(bytes.data() + pos, '\n', bytes.size() - pos));
    if (nl == nullptr) break;
    pos = static_cast<std::size_t>(nl - bytes.data()) + 1;
    if (auto h = parse_header_line(bytes, pos, only_version)) return h;
  }
  return std::nullopt;
}

// The size check runs before the first call of the sink, so a refused image produces no output at
// all.
void pack_words(const std::int16_t* img, int x, int y, int version, const ByteSink& sink) {
  assert(version == 1 || version == 2);
  check_packable(x, y, "");
  if (version == 1)
    pack_image<1>(img, x, y, sink);
  else
    pack_image<2>(img, x, y, sink);
}

void pack_longs(const std::int32_t* img, int x, int y, int version, const ByteSink& sink) {
  assert(version == 1 || version == 2);
  check_packable(x, y, "");
  if (version == 1)
    pack_image<1>(img, x, y, sink);
  else
    pack_image<2>(img, x, y, sink);
}

// The bytes are copied inside the callback because the coder reuses its buffer after each call.
std::vector<std::uint8_t> pack_words_to_bytes(const std::int16_t* img, int x, int y, int version) {
  std::vector<std::uint8_t> out;
  pack_words(img, x, y, version,
             [&](const std::uint8_t* d, std::size_t n) { out.insert(out.end(), d, d + n); });
  return out;
}

std::vector<std::uint8_t> pack_longs_to_bytes(const std::int32_t* img, int x, int y, int version) {
  std::vector<std::uint8_t> out;
  pack_longs(img, x, y, version,
             [&](const std::uint8_t* d, std::size_t n) { out.insert(out.end(), d, d + n); });
  return out;
}

// The stream must begin just after the header line, with version, x and y taken from it, and out
// must have room for x * y pixels.
std::size_t unpack_words(std::span<const std::uint8_t> stream, int version, int x, int y,
                         std::int16_t* out) {
  assert(x >= 0 && y >= 0);
  return version == 1 ? unpack_image<1>(stream, x, y, out) : unpack_image<2>(stream, x, y, out);
}

std::size_t unpack_longs(std::span<const std::uint8_t> stream, int version, int x, int y,
                         std::int32_t* out) {
  assert(x >= 0 && y >= 0);
  return version == 1 ? unpack_image<1>(stream, x, y, out) : unpack_image<2>(stream, x, y, out);
}

int pack_word_image(const std::int16_t* img, int x, int y, const std::string& name) {
  return pack_file<1>(img, x, y, name);
}
int v2pack_word_image(const std::int16_t* img, int x, int y, const std::string& name) {
  return pack_file<2>(img, x, y, name);
}
int pack_long_image(const std::int32_t* img, int x, int y, const std::string& name) {
  return pack_file<1>(img, x, y, name);
}
int v2pack_long_image(const std::int32_t* img, int x, int y, const std::string& name) {
  return pack_file<2>(img, x, y, name);
}

PackedHeader pck_read16(std::span<std::int16_t> image, const std::string& name) {
  return read_file(image, name);
}
PackedHeader pck_read32(std::span<std::int32_t> image, const std::string& name) {
  return read_file(image, name);
}

std::optional<PackedHeader> packed_image_size(const std::string& name) {
  // Reads only as far as the header line: pieces that double in size, so
  // that a file without a header is still searched in linear time. A header
  // line cut by the end of a piece is not accepted (it needs its newline).
  InputFile in;
  if (!in.open(name)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t piece = 4096;; piece *= 2) {
    const std::size_t have = bytes.size();
    bytes.resize(have + piece);
    const int st = in.read(bytes.data() + have, piece);
    // Trimmed to what was delivered: 0 stands for a full piece, a positive status for the number
    // of bytes got, and a negative one for none. Without this, the search would run over filler
    // bytes.
    bytes.resize(st == 0 ? have + piece : have + static_cast<std::size_t>(std::max(st, 0)));
    if (auto h = find_packed_header(bytes)) return h;
    if (st != 0) return std::nullopt;  // the end of the file
  }
}

// One character code per integer, ended by a zero or by PACK_MAXNAME entries, whichever comes
// first.
std::string int_array_to_cstr(const int* codes) {
  std::string s;
  for (int i = 0; i < PACK_MAXNAME && codes[i] != 0; ++i) s.push_back(static_cast<char>(codes[i]));
  return s;
}

// Cuts at the first blank, not just at the trailing ones, so a name containing a blank is
// shortened: "a b  " gives "a".
std::string blank_padded_name(std::string_view padded, int len) {
  const std::size_t n = std::min({padded.size(), static_cast<std::size_t>(std::max(len, 0)),
                                  static_cast<std::size_t>(PACK_MAXNAME)});
  std::string s(padded.substr(0, n));
  const std::size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  return s;
}

int pack_word_image_f(const std::int16_t* img, int x, int y, const int* name) {
  return pack_word_image(img, x, y, int_array_to_cstr(name));
}
int v2pack_word_image_f(const std::int16_t* img, int x, int y, const int* name) {
  return v2pack_word_image(img, x, y, int_array_to_cstr(name));
}
int pack_long_image_f(const std::int32_t* img, int x, int y, const int* name) {
  return pack_long_image(img, x, y, int_array_to_cstr(name));
}
int v2pack_long_image_f(const std::int32_t* img, int x, int y, const int* name) {
  return v2pack_long_image(img, x, y, int_array_to_cstr(name));
}

// Reports 0 x 0 both when the file cannot be opened and when it has no header; unlike the readers,
// it does not throw for these.
void packed_image_size_f(const int* name, int& x, int& y) {
  const auto h = packed_image_size(int_array_to_cstr(name));
  x = h ? h->x : 0;
  y = h ? h->y : 0;
}

namespace {
// A negative length is raised to zero before the cast, which would otherwise turn it into an
// enormous view size.
std::string entry_name(const char* name, int len) {
  return blank_padded_name(std::string_view(name, static_cast<std::size_t>(std::max(len, 0))), len);
}
}  // namespace

int pck_write16_entry(const std::int16_t* img, int x, int y, const char* name, int len) {
  return pack_word_image(img, x, y, entry_name(name, len));
}
int pck_write16_v2_entry(const std::int16_t* img, int x, int y, const char* name, int len) {
  return v2pack_word_image(img, x, y, entry_name(name, len));
}
// The name needs no terminator, only its length. Errors arrive as exceptions from read_file, as
// for the other readers.
PackedHeader pck_read16_entry(std::span<std::int16_t> image, const char* name, int len) {
  return pck_read16(image, entry_name(name, len));
}
PackedHeader pck_read32_entry(std::span<std::int32_t> image, const char* name, int len) {
  return pck_read32(image, entry_name(name, len));
}
void pck_size_entry(const char* name, int len, int& x, int& y) {
  const auto h = packed_image_size(entry_name(name, len));
  x = h ? h->x : 0;
  y = h ? h->y : 0;
}

}  // namespace kyp
