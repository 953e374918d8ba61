// The layout a keyword header gives the file it leads, read one way by
// every reader of keyword-header images in the suite (the image library,
// kyp_spotscan and kyp_pixrange through it, header_query, ravelt, the
// viewer and the processing GUI), and the one check of that layout
// against the file's size.
//
//   kyp::SmvLayout l = kyp::smv_layout(header_bytes, path, status);
//       HEADER_BYTES, DIM and SIZE1 ... SIZE<DIM>, each a whole number in
//       range (the last entry of a key, as every reader takes it);
//   kyp::smv_element_bits(type)          bits of data per element of a TYPE;
//   kyp::check_smv_file_size(l, data_bytes, file_size, path, status)
//       the data must fill the file from HEADER_BYTES to its end exactly.
//
// Refusals throw kyp::ImageFileError naming the file, the key and its value,
// with the status code the caller gives (each reader keeps its own codes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyp {

// Largest element count a header may state: far above any detector, small
// enough that byte counts cannot overflow.
inline constexpr std::uint64_t SMV_MAX_ELEMENTS = std::uint64_t{1} << 36;
// Dimensions a header may state.
inline constexpr int SMV_MAX_DIM = 10;

struct SmvLayout {
  int header_bytes = 0;       // HEADER_BYTES: where the data begin
  int dim = 2;                // DIM; 2 when the header gives none
  bool dim_given = false;
  std::vector<int> extents;   // SIZE1 ... SIZE<dim>
  std::uint64_t elements = 0;
  int width() const { return extents.empty() ? 0 : extents[0]; }
  // The lines of an image: the product of the extents after the first.
  std::uint64_t lines() const;
};

// The layout of `header`, the bytes at the start of the file (at least the
// header's own length when the caller has them). HEADER_BYTES is the count
// at offset 15 (blanks and digits before its ";"), from 24 to the
// five-digit field's 99999, stated once (a later HEADER_BYTES entry must
// repeat it), with the end mark "}" inside it; the data begin there; DIM (when given) lies from 1 to SMV_MAX_DIM and each SIZEn is
// a positive whole number of at most 2^31 - 1, their product at most
// SMV_MAX_ELEMENTS. `header` shorter than HEADER_BYTES is refused (the
// file is shorter than its header).
SmvLayout smv_layout(std::string_view header, const std::string& path, int status);

// Bits of file data per element of a TYPE value as the image library reads
// it (8 for the byte types, 1 for "bit", 16, 32 or 64); 0 for "swap_rlmsb",
// whose data have no fixed size, and for a TYPE the library does not read.
int smv_element_bits(std::string_view type);

// Data bytes of `elements` elements of `bits` bits each.
inline std::uint64_t smv_data_bytes(std::uint64_t elements, int bits) {
  return (elements * static_cast<std::uint64_t>(bits) + 7) / 8;
}

// The data of `data_bytes` bytes must fill the file of `file_size` bytes
// from HEADER_BYTES to its end: a shorter file is truncated, a longer one
// holds bytes the header does not describe (a wrong size, a shifted
// header). A negative file size (a stream) is not checked.
void check_smv_file_size(const SmvLayout& layout, std::uint64_t data_bytes, long long file_size,
                         const std::string& path, int status);

}  // namespace kyp
