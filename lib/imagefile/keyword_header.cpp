/*
 * Builds, parses and stores the text header as one character buffer that ends logically at its
 * first "}". The buffer routines work unchecked on caller memory: clrhd must run first, because
 * puthd and padhd look for the end mark, write from there and then refresh the length field
 * through write_length. KeywordHeader owns such a buffer, checks characters and sizes, makes room
 * and calls the same routines. Lookups by key all end in header_find, while gethdn and entries()
 * walk the separators. read_header_file passes what it read to from_bytes for validation, and both
 * file writers pad the header before writing it.
 */
#include "keyword_header.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "dskio.hpp"
#include "file_io.hpp"
#include "image_error.hpp"

namespace kyp {
namespace {

// Offset of the end mark: the first "}" (or NUL, which never occurs inside
// a valid header and bounds headers read from files).
std::size_t end_mark(const char* h) {
  std::size_t i = 0;
  while (h[i] != '}' && h[i] != '\0') ++i;
  return i;
}

// Bounded variant for text that need not end in a NUL. Without an end mark it returns h.size(), so
// a caller must compare before indexing with the result.
std::size_t end_mark(std::string_view h) {
  std::size_t i = 0;
  while (i < h.size() && h[i] != '}' && h[i] != '\0') ++i;
  return i;
}

// The field occupies bytes 15 to 19, behind "{", the line feed and the 13 characters of
// "HEADER_BYTES=". Exactly five characters are copied, so the NUL from snprintf does not land on
// the ";" at byte 20.
void write_length(char* h, std::size_t n) {
  assert(n <= static_cast<std::size_t>(HEADER_MAX_BYTES));
  char field[16];
  std::snprintf(field, sizeof field, "%5d", static_cast<int>(n));
  std::memcpy(h + 15, field, 5);
}

}  // namespace

// The comparison is on signed bytes, so trailing bytes from 0x80 up are negative and are stripped
// together with blanks and control characters. "SIZE1   " with length 8 gives "SIZE1"; a null
// pointer or a length of 0 gives an empty text.
std::string fortran_text(const char* text, int length) {
  if (!text || length <= 0) return {};
  std::string s(text, static_cast<std::size_t>(length));
  auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && static_cast<signed char>(s.back()) <= 32) s.pop_back();
  return s;
}

std::optional<std::string> header_find(std::string_view h, std::string_view key) {
  std::size_t end = end_mark(h);
  // The pattern is a line feed, the key and "=", hence two more than the key length. For SIZE1
  // plen is 7, and found + 7 is the first character of the value.
  std::size_t plen = key.size() + 2;
  std::size_t found = std::string_view::npos;
  // The scan goes on after a match so that the last occurrence wins; this is how an appended entry
  // replaces an earlier one.
  for (std::size_t i = 0; i + plen <= end; ++i) {
    if (h[i] == '\n' && h[i + plen - 1] == '=' && h.compare(i + 1, key.size(), key) == 0) {
      found = i;
    }
  }
  if (found == std::string_view::npos) return std::nullopt;
  // The value ends at its ";", or at the end of its own line when the ";"
  // is missing (the next line is another item, not part of this value).
  std::size_t v = found + plen;
  std::size_t e = v;
  while (e < end && h[e] != ';' && h[e] != '\n') ++e;
  return std::string(h.substr(v, e - v));
}

// A lone "}" gives puthd an end mark at offset 0 to overwrite. The key passed in carries the
// opening "{" and line feed, so the entry ends at byte 22 with "}", and one blank brings the
// length to 24.
void clrhd(char* header) {
  header[0] = '}';
  puthd("{\nHEADER_BYTES", "    0", header);
}

// Overwrites the end mark and any fill behind it with the entry and a new end mark. From the old
// end mark it writes up to key length + value length + 7 bytes: four for "=", ";", line feed and
// "}", and at most three blanks. No NUL is added.
void puthd(const char* key, const char* value, char* h) {
  std::size_t p = end_mark(h);
  std::size_t kl = std::strlen(key);
  std::size_t vl = std::strlen(value);
  std::memcpy(h + p, key, kl);
  p += kl;
  h[p++] = '=';
  std::memcpy(h + p, value, vl);
  p += vl;
  h[p++] = ';';
  h[p++] = '\n';
  h[p++] = '}';
  // With p = 23 the fill is one blank; with p = 24 the expression gives 4, which means already
  // aligned, and nothing is added.
  std::size_t fill = 4 - p % 4;
  if (fill < 4) {
    std::memset(h + p, ' ', fill);
    p += fill;
  }
  write_length(h, p);
}

// The value buffer must hold the whole value and its NUL, as no size is passed. An absent key and
// an empty value both give "".
void gethd(const char* key, char* value, const char* h) {
  std::size_t end = end_mark(h);
  auto v = header_find(std::string_view(h, end), key);
  if (!v) {
    value[0] = '\0';
    return;
  }
  std::memcpy(value, v->c_str(), v->size() + 1);
}

// Entries count from 0, and entry 0 is HEADER_BYTES itself. Returns 1 when entry n exists,
// otherwise 0 with both outputs empty.
int gethdn(int n, char* key, char* value, const char* h) {
  key[0] = '\0';
  value[0] = '\0';
  if (n < 0) return 0;
  std::size_t end = end_mark(h);
  std::size_t start = 2;
  int seen = 0;
  std::size_t i = 0;
  for (; i < end && seen < n; ++i) {
    if (h[i] == ';') {
      ++seen;
      // Steps over the ";" and the line feed behind it to the first character of the next key.
      start = i + 2;
    }
  }
  if (seen < n) return 0;
  // The entry's own closing ";" must lie before the end mark.
  std::size_t close = start;
  while (close < end && h[close] != ';') ++close;
  if (close >= end) return 0;
  // An entry without "=" leaves eq at close: the whole text becomes the key and the value is
  // empty.
  std::size_t eq = start;
  while (eq < close && h[eq] != '=') ++eq;
  std::memcpy(key, h + start, eq - start);
  key[eq - start] = '\0';
  std::size_t vs = eq < close ? eq + 1 : close;
  std::memcpy(value, h + vs, close - vs);
  value[close - vs] = '\0';
  return 1;
}

// Returns -2 and leaves the output untouched when the tag is not at byte 2. A field that holds no
// number still returns 0, with length 0, so callers must check the length as well.
int gethdl(int* length, const char* h) {
  if (std::memcmp(h + 2, "HEADER_BYTES", 12) != 0) return -2;
  char field[6];
  std::memcpy(field, h + 15, 5);
  field[5] = '\0';
  int n = 0;
  if (std::sscanf(field, "%d", &n) != 1) n = 0;
  *length = n;
  return 0;
}

// Counts from "{" to the end mark inclusive, leaving out the fill: 23 for an empty header, where
// gethdl gives 24.
int gethddl(int* length, const char* h) {
  *length = static_cast<int>(end_mark(h)) + 1;
  return 0;
}

// Starts at the end mark, so padding again replaces the old fill instead of adding to it. An empty
// header has its mark at 22, so n is 25 and 487 blanks bring it to 512. With a block of 0 or less
// only the form feed and line feed are written.
void padhd(char* h, int block) {
  std::size_t p = end_mark(h);
  h[p + 1] = '\f';
  h[p + 2] = '\n';
  std::size_t n = p + 3;
  if (block > 0) {
    std::size_t b = static_cast<std::size_t>(block);
    std::size_t fill = b - n % b;
    if (fill < b) {
      std::memset(h + n, ' ', fill);
      n += fill;
    }
  }
  write_length(h, n);
}

// The caller's buffer needs at least 513 bytes, and the full stated length when the header is
// longer. A file shorter than one block returns its short count, even if its header is complete.
int rdhead(const char* filename, char* header) {
  InputFile in;
  if (!in.open(filename)) return FILE_OPEN_FAILED;
  int st = in.read(header, HEADER_BLOCK);
  if (st != 0) return st;
  header[HEADER_BLOCK] = '\0';
  int len = 0;
  if (gethdl(&len, header) != 0 || len <= 0) return -1;
  if (len > HEADER_BLOCK) st = in.read(header + HEADER_BLOCK, len - HEADER_BLOCK);
  return st;
}

// Pads the caller's buffer in place, so it needs room up to the next multiple of 512 that holds
// the header. A write error takes precedence over the close status.
int wrhead(const char* filename, char* header) {
  padhd(header, HEADER_BLOCK);
  int len = 0;
  gethdl(&len, header);
  if (filec_getdebug()) {
    std::printf("Updated Header        : \n%.*s<END\n", len, header);
    std::printf("Opening file : %s\n", filename);
  }
  OutputFile out;
  if (!out.open(filename)) return FILE_OPEN_FAILED;
  int st = out.write(header, static_cast<std::size_t>(len));
  int cst = out.close();
  return st != 0 ? st : cst;
}

// ---- KeywordHeader ----

KeywordHeader::KeywordHeader() : buf_(HEADER_BLOCK + 1, '\0') { clrhd(buf_.data()); }

KeywordHeader KeywordHeader::from_bytes(std::string_view bytes, const std::string& source) {
  static constexpr std::string_view kStart = "{\nHEADER_BYTES=";
  // The six extra bytes are the five length characters and the ";", so gethdl below stays inside
  // the input, which need not end in a NUL.
  if (bytes.size() < kStart.size() + 6 || bytes.substr(0, kStart.size()) != kStart) {
    throw ImageFileError(source,
                         "no keyword header (the file does not begin with \"{\" and "
                         "HEADER_BYTES)",
                         -4);
  }
  int len = 0;
  gethdl(&len, bytes.data());
  // Catches 0 from an unreadable field, negative numbers and lengths too small for the
  // HEADER_BYTES entry and its end mark.
  if (len < HEADER_EMPTY_BYTES) {
    throw ImageFileError(
        source, "unreadable HEADER_BYTES value \"" + std::string(bytes.substr(15, 5)) + "\"", -4);
  }
  if (static_cast<std::size_t>(len) > bytes.size()) {
    throw ImageFileError(source,
                         "header is " + std::to_string(len) + " bytes but only " +
                             std::to_string(bytes.size()) + " are present",
                         -2);
  }
  std::string_view text = bytes.substr(0, static_cast<std::size_t>(len));
  // Only the stated length is searched, so a "}" in the image data behind the header cannot pass
  // for the end mark.
  std::size_t end = end_mark(text);
  if (end >= text.size() || text[end] != '}') {
    throw ImageFileError(
        source, "keyword header has no end mark \"}\" within its " + std::to_string(len) + " bytes",
        -4);
  }
  KeywordHeader h;
  h.buf_.assign(text.begin(), text.end());
  h.buf_.resize(text.size() + HEADER_BLOCK + 1, '\0');
  return h;
}

KeywordHeader KeywordHeader::from_entries(const std::vector<HeaderEntry>& entries) {
  KeywordHeader h;
  for (const auto& [k, v] : entries) h.put(k, v);
  return h;
}

// Growing may move the storage, so pointers and views obtained earlier must not be used after this
// call.
char* KeywordHeader::data_with_room(std::size_t extra) {
  std::size_t need = static_cast<std::size_t>(length()) + extra + 4;
  if (buf_.size() < need) buf_.resize(need, '\0');
  return buf_.data();
}

void KeywordHeader::put(std::string_view key, std::string_view value) {
  // The explicit length 5 makes the NUL part of the forbidden set; a plain literal would stop in
  // front of it.
  if (key.empty() || key.find_first_of(std::string_view("=;}\n\0", 5)) != std::string_view::npos) {
    throw std::invalid_argument("keyword header: invalid key \"" + std::string(key) + "\"");
  }
  if (value.find_first_of(std::string_view(";}\0", 3)) != std::string_view::npos) {
    throw std::invalid_argument("keyword header: invalid value \"" + std::string(value) +
                                "\" for key " + std::string(key));
  }
  std::size_t end = end_mark(buf_.data());
  // Measured from the end mark, not from length(), because the old fill is overwritten. The 8
  // covers the at most 7 bytes puthd adds to key and value.
  if (end + key.size() + value.size() + 8 > static_cast<std::size_t>(HEADER_MAX_BYTES)) {
    throw std::length_error("keyword header: more than " + std::to_string(HEADER_MAX_BYTES) +
                            " bytes (HEADER_MAX_BYTES)");
  }
  // puthd needs NUL-terminated text. Copying before the buffer can grow also keeps arguments valid
  // that are views into this same header.
  std::string k(key), v(value);
  char* h = data_with_room(k.size() + v.size() + 8);
  puthd(k.c_str(), v.c_str(), h);
}

std::optional<std::string> KeywordHeader::find(std::string_view key) const {
  return header_find(std::string_view(buf_.data(), buf_.size()), key);
}

std::string KeywordHeader::get(std::string_view key) const { return find(key).value_or(""); }

// The first pair is HEADER_BYTES. Text after the last ";" yields no entry.
std::vector<HeaderEntry> KeywordHeader::entries() const {
  std::vector<HeaderEntry> out;
  std::size_t end = end_mark(buf_.data());
  std::size_t start = 2;
  for (std::size_t i = 2; i < end; ++i) {
    if (buf_[i] != ';') continue;
    if (i < start) {  // ";;": the second separator ends no entry
      // In "A=1;;" LF "B=2;" the first ";" at 3 sets start to 5; the second, at 4, moves it to 6,
      // where B begins.
      start = i + 2;
      continue;
    }
    std::string_view entry(buf_.data() + start, i - start);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(std::string(entry), "");
    } else {
      out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    start = i + 2;
  }
  return out;
}

void KeywordHeader::pad(int block) {
  // A block of 1 makes padhd add no blanks, and the size arithmetic below stays free of negative
  // values.
  if (block <= 0) block = 1;
  std::size_t end = end_mark(buf_.data());
  if (end + 3 + static_cast<std::size_t>(block) > static_cast<std::size_t>(HEADER_MAX_BYTES)) {
    throw std::length_error("keyword header: padding exceeds HEADER_MAX_BYTES");
  }
  padhd(data_with_room(static_cast<std::size_t>(block) + 3), block);
}

int KeywordHeader::length() const {
  int n = 0;
  gethdl(&n, buf_.data());
  return n;
}

std::string_view KeywordHeader::bytes() const {
  return std::string_view(buf_.data(), static_cast<std::size_t>(length()));
}

KeywordHeader read_header_file(const std::string& path) {
  InputFile in;
  if (!in.open(path)) throw ImageFileError(path, "cannot open the file", FILE_OPEN_FAILED);
  std::string block(HEADER_BLOCK, '\0');
  int st = in.read(block.data(), block.size());
  if (st == -1) throw ImageFileError(path, "empty file, no keyword header", -1);
  // A short first read is no error yet: a complete header may be smaller than one block.
  if (st > 0) block.resize(static_cast<std::size_t>(st));
  if (block.size() < 20 || block.compare(0, 15, "{\nHEADER_BYTES=") != 0) {
    throw ImageFileError(path, "no keyword header (no HEADER_BYTES at the start)", -1);
  }
  int len = 0;
  gethdl(&len, block.data());
  if (len > static_cast<int>(block.size())) {
    // The file already ended inside the first block, so the missing header bytes cannot follow.
    if (st > 0) {
      throw ImageFileError(path,
                           "file is " + std::to_string(block.size()) +
                               " bytes, shorter than its header of " + std::to_string(len) +
                               " bytes",
                           st);
    }
    std::string rest(static_cast<std::size_t>(len) - block.size(), '\0');
    int st2 = in.read(rest.data(), rest.size());
    if (st2 != 0) {
      throw ImageFileError(path,
                           "header of " + std::to_string(len) +
                               " bytes is truncated: " + transfer_error_text(st2, rest.size()),
                           st2);
    }
    block += rest;
  }
  return KeywordHeader::from_bytes(block, path);
}

void write_header_file(const std::string& path, KeywordHeader& header) {
  header.pad(HEADER_BLOCK);
  OutputFile out;
  if (!out.open(path)) throw ImageFileError(path, "cannot create the file", FILE_OPEN_FAILED);
  auto b = header.bytes();
  int st = out.write(b.data(), b.size());
  // The stream is closed before either status is examined, and a write error is reported ahead of
  // the close error.
  int cst = out.close();
  if (st != 0) throw ImageFileError(path, "write failed: " + transfer_error_text(st, b.size()), st);
  if (cst != 0) throw ImageFileError(path, transfer_error_text(cst, 0), cst);
}

}  // namespace kyp

extern "C" {

void clrhd_(char* header, int /*header_length*/) { kyp::clrhd(header); }

// The declared header length is not used, so the caller's array must have room for what puthd
// appends.
void puthd_(const char* key, const char* value, char* header, int key_length, int value_length,
            int /*header_length*/) {
  std::string k = kyp::fortran_text(key, key_length);
  std::string v = kyp::fortran_text(value, value_length);
  kyp::puthd(k.c_str(), v.c_str(), header);
}

void gethd_(const char* key, char* value, const char* header, int key_length, int value_length,
            int /*header_length*/) {
  std::string k = kyp::fortran_text(key, key_length);
  std::size_t end = 0;
  while (header[end] != '}' && header[end] != '\0') ++end;
  std::string v = kyp::header_find(std::string_view(header, end), k).value_or("");
  // A character result is blank-filled to its declared length.
  if (value_length <= 0) return;
  // A longer value is cut and no NUL is stored: "2048" in a variable of length 8 becomes "2048"
  // and four blanks, and an absent key gives all blanks.
  std::size_t n = std::min(v.size(), static_cast<std::size_t>(value_length));
  std::memcpy(value, v.data(), n);
  std::memset(value + n, ' ', static_cast<std::size_t>(value_length) - n);
}

void padhd_(char* header, const int* block, int /*header_length*/) { kyp::padhd(header, *block); }

// The status of gethdl is dropped; without the tag the caller's length keeps its previous value.
void gethdl_(int* length, const char* header, int /*header_length*/) {
  kyp::gethdl(length, header);
}

}  // extern "C"
