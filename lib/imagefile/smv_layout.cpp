#include "smv_layout.hpp"

#include <climits>
#include <cstdio>
#include <optional>

#include "dskio.hpp"
#include "image_error.hpp"
#include "keyword_header.hpp"

namespace kyp {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& what, int status) {
  throw ImageFileError(path, what, status);
}

std::string trim(std::string_view v) {
  const std::size_t b = v.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const std::size_t e = v.find_last_not_of(" \t\r");
  return std::string(v.substr(b, e - b + 1));
}

// A whole number written with digits (and a leading "-"); nullopt for any
// other text. Values beyond the int range are kept as LLONG_MAX / MIN
// markers of their sign, so that the caller can say they are out of range.
std::optional<long long> whole(const std::string& text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  if (i >= text.size()) return std::nullopt;
  long long v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (v < 1000000000000LL) v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// The value of a key that must be a positive whole number of at most
// `limit` (named `limit_name` in the message when it has a name); nullopt
// when the header does not give the key.
std::optional<int> positive(std::string_view header, const std::string& key, long long limit,
                            const char* limit_name, const std::string& path, int status) {
  const std::optional<std::string> raw = header_find(header, key);
  if (!raw) return std::nullopt;
  const std::string text = trim(*raw);
  const std::optional<long long> v = whole(text);
  if (!v || *v <= 0) {
    // The readers' debug listing names the dimension entry they could not use.
    if (filec_getdebug()) {
      if (key == "DIM")
        std::printf("Error reading dimensions\n");
      else
        std::printf("Error reading %s\n", key.c_str());
    }
  }
  if (!v) refuse(path, key + " \"" + text + "\" is not a whole number", status);
  if (*v <= 0) refuse(path, key + " " + text + " is not positive", status);
  if (*v > limit)
    refuse(path,
           key + " " + text + " is out of range (at most " + std::to_string(limit) +
               (limit_name ? std::string(", ") + limit_name : std::string()) + ")",
           status);
  return static_cast<int>(*v);
}

}  // namespace

std::uint64_t SmvLayout::lines() const {
  std::uint64_t n = 1;
  for (std::size_t i = 1; i < extents.size(); ++i) n *= static_cast<std::uint64_t>(extents[i]);
  return n;
}

SmvLayout smv_layout(std::string_view h, const std::string& path, int status) {
  static constexpr std::string_view kStart = "{\nHEADER_BYTES=";
  if (h.size() < kStart.size() || h.substr(0, kStart.size()) != kStart)
    refuse(path, "no keyword header (the file does not begin with \"{\" and HEADER_BYTES)", status);
  // The count at offset 15, up to its ";" (written "%5d", or without the
  // leading blanks by some writers).
  std::size_t e = kStart.size();
  while (e < h.size() && e < kStart.size() + 8 && h[e] != ';' && h[e] != '\n') ++e;
  const std::string count = trim(h.substr(kStart.size(), e - kStart.size()));
  const std::optional<long long> n = whole(count);
  if (!n || *n < HEADER_EMPTY_BYTES)
    refuse(path, "unreadable HEADER_BYTES value \"" + count + "\"", status);
  if (*n > HEADER_MAX_BYTES)
    refuse(path, "HEADER_BYTES " + count + " is more than the " +
                     std::to_string(HEADER_MAX_BYTES) + " its five-digit field holds",
           status);
  SmvLayout l;
  l.header_bytes = static_cast<int>(*n);
  if (h.size() < static_cast<std::size_t>(l.header_bytes))
    refuse(path,
           "file of " + std::to_string(h.size()) + " bytes is shorter than its header of " + count +
               " bytes",
           status);
  const std::string_view header = h.substr(0, static_cast<std::size_t>(l.header_bytes));
  const std::size_t mark = header.find_first_of(std::string_view("}\0", 2));
  if (mark == std::string_view::npos || header[mark] != '}')
    refuse(path, "keyword header has no end mark \"}\" within its " + count + " bytes", status);
  // A reader takes a key's last entry: one that states HEADER_BYTES again
  // must agree with the count the data are placed by.
  if (const auto again = header_find(header, "HEADER_BYTES")) {
    const std::string text = trim(*again);
    const std::optional<long long> v = whole(text);
    if (!v || *v != *n)
      refuse(path, "states HEADER_BYTES twice, " + count + " and \"" + text + "\"", status);
  }
  if (const std::optional<int> d = positive(header, "DIM", SMV_MAX_DIM, "SMV_MAX_DIM", path, status)) {
    l.dim = *d;
    l.dim_given = true;
  }
  l.elements = 1;
  for (int k = 1; k <= l.dim; ++k) {
    const std::string key = "SIZE" + std::to_string(k);
    const std::optional<int> v = positive(header, key, INT_MAX, nullptr, path, status);
    if (!v) {
      if (filec_getdebug()) std::printf("Error reading %s\n", key.c_str());
      refuse(path, "header has no " + key, status);
    }
    l.extents.push_back(*v);
    l.elements *= static_cast<std::uint64_t>(*v);
    if (l.elements > SMV_MAX_ELEMENTS)
      refuse(path, "image of more than 2^36 elements (SMV_MAX_ELEMENTS)", status);
  }
  return l;
}

int smv_element_bits(std::string_view type) {
  if (type == "unsigned_byte" || type == "byte" || type == "unsigned_char" || type == "char")
    return 8;
  if (type == "bit") return 1;
  if (type == "mad" || type == "unsigned_short") return 16;
  if (type == "long" || type == "long_integer" || type == "signed_long" || type == "float" ||
      type == "ieee_float")
    return 32;
  if (type == "complex" || type == "ieee_complex") return 64;
  return 0;
}

void check_smv_file_size(const SmvLayout& l, std::uint64_t data_bytes, long long file_size,
                         const std::string& path, int status) {
  if (file_size < 0) return;
  const std::uint64_t header = static_cast<std::uint64_t>(l.header_bytes);
  const std::uint64_t want = header + data_bytes;
  const std::uint64_t size = static_cast<std::uint64_t>(file_size);
  std::string pixels;
  for (std::size_t i = 0; i < l.extents.size(); ++i)
    pixels += (i ? " x " : "") + std::to_string(l.extents[i]);
  if (size < want)
    refuse(path,
           "truncated image: " + std::to_string(data_bytes) + " bytes of data (" + pixels +
               ") expected after the " + std::to_string(header) + "-byte header, " +
               std::to_string(size > header ? size - header : 0) + " present",
           status);
  if (size > want)
    refuse(path,
           "file of " + std::to_string(size) + " bytes is " + std::to_string(size - want) +
               (size - want == 1 ? " byte" : " bytes") + " longer than its header describes (" +
               std::to_string(header) +
               "-byte header and " + std::to_string(data_bytes) + " bytes of data, " + pixels +
               ")",
           status);
}

}  // namespace kyp
