// Palette TIFF export through libtiff.
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "formats/postscript.hpp"
#include "lib/common/output_file.hpp"

namespace viewer {

bool write_tiff(const std::string& path, const std::uint8_t* px, int width, int height,
                const ColourTable& colours, std::string& error) {
  if (width < 1 || height < 1) {
    error = "nothing to write in " + path;
    return false;
  }
  // The picture appears under its name only when complete: it is written
  // to the output's temporary (beside a link's target), or for a device or
  // FIFO to a scratch file then copied into it (TIFF needs a file it can
  // seek in).
  kyp::OutputName out = kyp::output_name(path);
  std::string tmp = out.writing;
  if (out.direct()) {
    std::string name = (std::filesystem::temp_directory_path() / "lorp.tiffXXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd);
    tmp = fd >= 0 ? name : std::string();
  }
  TIFF* tif = tmp.empty() ? nullptr : TIFFOpen(tmp.c_str(), "w");
  if (!tif) {
    if (out.direct() && !tmp.empty()) std::remove(tmp.c_str());
    kyp::discard_output(out);
    error = "error: can not open file: " + path;
    return false;
  }
  std::vector<std::uint16_t> r(256), g(256), b(256);
  for (std::size_t i = 0; i < 256; ++i) {
    r[i] = colours[i].red;
    g[i] = colours[i].green;
    b[i] = colours[i].blue;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  const tmsize_t line = TIFFScanlineSize(tif);
  const std::uint32_t rows = line > 0 && 8192 / line > 0 ? static_cast<std::uint32_t>(8192 / line) : 1;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  // Rows sized to the scanline (at least the width), padded with 0.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::max<tmsize_t>(line, width)), 0);
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    std::copy(px + static_cast<std::size_t>(y) * width, px + static_cast<std::size_t>(y + 1) * width,
              buf.begin());
    ok = TIFFWriteScanline(tif, buf.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  TIFFClose(tif);
  std::string why;
  if (ok) {
    if (out.direct()) {
      ok = kyp::move_output_file(tmp, path, why);
      kyp::discard_output(out);
    } else {
      ok = kyp::commit_output(out, why);
    }
  }
  if (!ok) {
    std::remove(tmp.c_str());
    kyp::discard_output(out);
    error = "write error on " + path;
    return false;
  }
  return true;
}

}  // namespace viewer
