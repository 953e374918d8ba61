// The keyword image header: a text block in front of image data,
//
//   "{" LF "HEADER_BYTES=%5d;" LF  (KEY=VALUE; LF)*  "}"  fill
//
// where the five-character HEADER_BYTES value counts every byte from "{" to
// the last fill byte. After a put the fill is 0 to 3 blanks (length a multiple
// of 4); after a pad it is form feed, line feed and blanks up to a multiple of
// the block size (512 in files). Entries are only appended; a get finds the
// last occurrence of a key, which must begin a line.
//
// C++ interface (bounded, owns its storage):
//   kyp::KeywordHeader h;                     // empty header, 24 bytes
//   h.put("SIZE1", "2048");                   // append an entry
//   std::string v = h.get("SIZE1");           // last value, "" when absent
//   std::optional<std::string> o = h.find("SIZE1");
//   h.entries();                              // all (key, value) pairs in order
//   h.pad(512); h.length(); h.bytes();
//   KeywordHeader::from_bytes(file_bytes, name)   // validated parse
//   kyp::read_header_file(path) / kyp::write_header_file(path, h)
//
// Buffer routines (caller-owned buffer that must have room for what is put):
//   clrhd(h)  puthd(key, value, h)  gethd(key, value_out, h)
//   gethdn(n, key_out, value_out, h)  gethdl(&len, h)  gethddl(&len, h)
//   padhd(h, block)  rdhead(file, h)  wrhead(file, h)
// By-reference entries: clrhd_, puthd_, gethd_, padhd_, gethdl_ (character
// arguments are cut at their declared length and trailing bytes <= 32).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyp {

using HeaderEntry = std::pair<std::string, std::string>;

inline constexpr int HEADER_EMPTY_BYTES = 24;
inline constexpr int HEADER_BLOCK = 512;
inline constexpr int HEADER_MAX_BYTES = 99999;  // the five-digit length field

class KeywordHeader {
 public:
  KeywordHeader();
  // Parses header bytes read from a file: they must begin with "{", line
  // feed, "HEADER_BYTES=" and hold the end mark "}". Bytes past the stated
  // length are ignored. Throws ImageFileError naming `source`.
  static KeywordHeader from_bytes(std::string_view bytes, const std::string& source);
  static KeywordHeader from_entries(const std::vector<HeaderEntry>& entries);

  // Appends KEY=VALUE. Keys may not hold "=", ";", "}", line feeds or NULs;
  // values may not hold ";", "}" or NULs (std::invalid_argument), and the
  // header may not outgrow HEADER_MAX_BYTES.
  void put(std::string_view key, std::string_view value);
  std::string get(std::string_view key) const;
  std::optional<std::string> find(std::string_view key) const;
  std::vector<HeaderEntry> entries() const;
  void pad(int block = HEADER_BLOCK);
  int length() const;              // the HEADER_BYTES value
  std::string_view bytes() const;  // the first length() bytes

  // For the buffer routines: the buffer with at least `extra` writable bytes
  // behind the current length.
  char* data_with_room(std::size_t extra);
  const char* data() const { return buf_.data(); }

 private:
  std::vector<char> buf_;
};

// Value of the last KEY= entry (the key must follow a line feed) of the
// header in `header`, which ends at its first "}" or NUL or at its end;
// nullopt when absent. The value runs to its ";", or to the end of its line
// when the ";" is missing.
std::optional<std::string> header_find(std::string_view header, std::string_view key);

// Reads and validates the header at the start of a file.
KeywordHeader read_header_file(const std::string& path);
// Pads the header to a multiple of 512 and writes it alone as a new file;
// throws ImageFileError on failure.
void write_header_file(const std::string& path, KeywordHeader& header);

void clrhd(char* header);
void puthd(const char* key, const char* value, char* header);
void gethd(const char* key, char* value, const char* header);
int gethdn(int n, char* key, char* value, const char* header);
int gethdl(int* length, const char* header);
int gethddl(int* length, const char* header);
void padhd(char* header, int block);
int rdhead(const char* filename, char* header);
int wrhead(const char* filename, char* header);

// Text of a by-reference character argument: `length` bytes, cut at a NUL
// and at trailing characters whose signed byte value is 32 or less.
std::string fortran_text(const char* text, int length);

}  // namespace kyp

extern "C" {
void clrhd_(char* header, int header_length);
void puthd_(const char* key, const char* value, char* header, int key_length, int value_length,
            int header_length);
void gethd_(const char* key, char* value, const char* header, int key_length, int value_length,
            int header_length);
void padhd_(char* header, const int* block, int header_length);
void gethdl_(int* length, const char* header, int header_length);
}
