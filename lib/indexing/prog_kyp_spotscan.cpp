// kyp_spotscan: peak search on one detector frame, writing a peaks file for
// the suite's autoindexing.
//
//   kyp_spotscan [-centre] frame.file peaks.file [noise_threshold]
//
// Each peak is written at its maximum pixel; with -centre at its centre of
// mass (to a hundredth of a pixel) followed by its counts above the
// background, for kyp_index's JOIN_PEAKS.
//
// Exit status 0 after writing the peaks file; 1 for a usage error (also an
// argument too many, a threshold that is not a finite number, and a peaks
// file that is the frame file itself), a
// frame that cannot be read or an output file that cannot be written (no
// peaks file is then left behind).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "peak_search.hpp"
#include "read_frame.hpp"
#include "lib/common/output_file.hpp"

int main(int argc, char** argv) {
  kyp::check_output_at_exit("kyp_spotscan");
  const bool centre = argc > 1 && std::string(argv[1]) == "-centre";
  if (centre) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::printf("Usage:  kyp_spotscan [-centre] frame.file peaks.file\n\n");
    return 1;
  }
  if (argc > 4) {
    std::fprintf(stderr, "kyp_spotscan: %d arguments where at most 3 are taken\n", argc - 1);
    std::printf("Usage:  kyp_spotscan [-centre] frame.file peaks.file [noise_threshold]\n\n");
    return 1;
  }
  const char* frame_file = argv[1];
  const std::string peaks_file = argv[2];
  // The peaks file would replace the frame: under the same name, or
  // another name (a link) of the same file.
  struct stat in {
  }, out{};
  if (peaks_file == frame_file ||
      (::stat(frame_file, &in) == 0 && ::stat(peaks_file.c_str(), &out) == 0 &&
       in.st_dev == out.st_dev && in.st_ino == out.st_ino)) {
    std::fprintf(stderr, "kyp_spotscan: the peaks file %s is the frame file itself\n",
                 peaks_file.c_str());
    return 1;
  }
  float threshold = kyp::DEFAULT_NOISE_THRESHOLD;
  if (argc == 4) {
    char* end = nullptr;
    threshold = std::strtof(argv[3], &end);
    if (end == argv[3] || *end != '\0') {
      std::fprintf(stderr, "kyp_spotscan: noise threshold \"%s\" is not a number\n", argv[3]);
      return 1;
    }
    // A peak is kept when its significance exceeds the threshold: not a
    // number or an infinite one would keep none.
    if (!std::isfinite(threshold)) {
      std::fprintf(stderr, "kyp_spotscan: noise threshold \"%s\" is not a finite number\n",
                   argv[3]);
      return 1;
    }
    std::printf("kyp_peak_search: noise_thresh set to %8.2f\n", threshold);
  }
  kyp::FrameInfo info;
  std::uint16_t* pixels = nullptr;
  const int status = kyp::read_frame(frame_file, &info, &pixels);
  if (status != 0) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "\nkyp_spotscan: cannot read frame %s (status %d); no peaks file written\n",
                 frame_file, status);
    std::free(pixels);
    return 1;
  }
  const std::vector<kyp::Peak> found =
      kyp::find_peaks(pixels, info.width, info.height, info.saturation, threshold);
  std::vector<kyp::PeakCentre> peaks;
  if (centre) {
    peaks = kyp::centre_peaks(pixels, info.width, info.height, found);
  } else {
    for (const kyp::Peak& p : found) peaks.push_back({double(p.row), double(p.column), -1.0});
  }
  std::free(pixels);
  if (std::string why; !kyp::write_peaks_file(peaks_file, peaks, &why)) {
    std::printf("Could not open output file [%s]!\n", peaks_file.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "kyp_spotscan: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
