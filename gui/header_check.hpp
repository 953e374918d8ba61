// The processing GUI's reader of first-image headers: the geometry and the
// single values it takes from keyword, TIFF (Princeton CCD), R-axis,
// MAR image-plate and MAR CCD headers held in memory. Every offset is
// checked against the bytes given; nothing is read past them.
#pragma once

#include <string>
#include <string_view>

namespace kyg {

// Detector codes: 1 TORV Lumeral (keyword header), 2 Princeton CCD (TIFF),
// 3 Fuji IP, 4 R-axis, 5 MAR IP, 6 MAR CCD, 7 Generic.
struct HeaderGeometry {
  float gain = 0;
  int overload = 0;
  int npixfast = 0, npixslow = 0;
  float rasterfast = 0, rasterslow = 0;
  int headerbytes = 0;
  // The gain the image header states (keyword-header "GAIN"), 0 when none.
  float header_gain = 0;
};

// Bytes each type reads from the start of the file (keyword headers: up to
// the largest header length).
std::size_t header_read_size(int code);

// Reads the header in `bytes` for detector type `code`. Item 0 stores the
// geometry (and gain and overload defaults) in `g`; items 1 to 7 and 10 put
// their value into `*result`. Returns 1 when a header was read, 0 when none
// (wrong mark, short or damaged header). `data_type` receives
// "unsigned 2-byte integer" when a keyword header says so for item 0.
// A keyword header's sizes (item 0) are read as the image readers read
// them (kyp::smv_layout); with `file_size` (the first image's bytes, -1
// unknown) a keyword header that disagrees with its file gives no geometry.
int header_from_bytes(int code, std::string_view bytes, int item, HeaderGeometry& g, float* result,
                      std::string* data_type, long long file_size = -1);

}  // namespace kyg
