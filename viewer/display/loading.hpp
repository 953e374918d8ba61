// The road of an image file into the viewer: opening (plain, ".Z", ".gz"),
// format recognition, the format readers, the raw reader, the precedence of
// the experiment values and the redraw.
#pragma once

#include <string>
#include <vector>

#include "display/viewer_state.hpp"

namespace viewer {

// Reads the whole file, through `gzip -dc -- path` (fork and exec, no
// shell) when the path ends in ".Z" or ".gz". False with
// `error` set when the file cannot be opened or the decompressor fails.
bool read_image_bytes(const std::string& path, std::vector<unsigned char>& bytes,
                      std::string& error);

// Whether the path is read through the decompressor.
bool is_compressed_name(const std::string& path);

// The format of the first block (3 SMV, 4 R-AXIS, 2 MAR) or -1; with
// int_data or ushort_data set the raw format without looking.
int find_file_type(const ViewerContext& ctx, const std::vector<unsigned char>& bytes);

// Raw 16- or 32-bit data with the automatic byte-order test; 1 or -1.
int read_raw(ViewerContext& ctx, const std::string& path, const std::vector<unsigned char>& bytes,
             MarImage& out);

// The readers over bytes in memory (fuzz entry points): the whole load of
// an image from its file bytes into `out` and the image state; 1 or -1.
int load_data_bytes(ViewerContext& ctx, const std::string& path,
                    const std::vector<unsigned char>& bytes, MarImage& out);

// Reads the image into a fresh record; 1, or -1 with the shown image kept.
int load_data(ViewerContext& ctx, const std::string& path, MarImage& out);

// Loads and shows an image; 1 or -1 (the image shown before stays shown).
int load_image_file(ViewerContext& ctx, const std::string& path);

// Statistics, limits, mapping and redraw after the intensities changed.
int show_image(ViewerContext& ctx);

// The byte-order measure of one row: mean of |a - b| / min(a, b) over the
// neighbour pairs whose smaller value is above 0.1 (0 when none).
float byte_order_measure(const std::int32_t* row, int width);

}  // namespace viewer
