/*
 * Turns a range of image numbers into the keyword text of a batch run or into a report on which
 * image files open. parse_beam_list yields the records that plate_batches_text looks up by file
 * name, while probe_run_files is handed its open step, for which open_for_reading is the one that
 * touches the disk. None of them calls check_image_range, so a caller has to run it first to keep
 * the numbers within the three digits that the name buffers have room for. Nothing is kept between
 * calls.
 */
#include "run_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "nrutil.hpp"
#include "util_common.hpp"

namespace kyp::utils {

void check_image_range(int first, int last, const char* what) {
  char msg[200];
  if (first < 0 || first > MAX_IMAGE_NUMBER || last < 0 || last > MAX_IMAGE_NUMBER) {
    std::snprintf(msg, sizeof msg, "%s %d to %d: image numbers run from 0 to %d", what, first, last,
                  MAX_IMAGE_NUMBER);
    throw UtilError(msg);
  }
  if (first > last) {
    std::snprintf(msg, sizeof msg, "%s %d to %d: the first image is above the last", what, first,
                  last);
    throw UtilError(msg);
  }
}

std::vector<BeamListEntry> parse_beam_list(std::string_view text, const std::string& source) {
  const std::vector<std::string> words = split_words(text);
  std::vector<BeamListEntry> out;
  // Words are taken in threes: a list of four words fails at i = 3, since 3 + 3 > 4, and the error
  // names the fourth word. A text without words gives an empty list.
  for (std::size_t i = 0; i < words.size(); i += 3) {
    if (i + 3 > words.size())
      throw UtilError("beam list " + source + ": record \"" + words[i] + "\" is incomplete");
    const auto x = parse_float(words[i + 1]);
    const auto y = parse_float(words[i + 2]);
    if (!x || !y)
      throw UtilError("beam list " + source + ": record \"" + words[i] +
                      "\" does not hold two numbers");
    out.push_back({words[i], *x, *y});
  }
  return out;
}

std::string plate_batches_text(const PlateRun& run, const std::vector<BeamListEntry>* beams) {
  std::string text;
  char line[256];
  auto process = [&](int n, float angle) {
    std::snprintf(line, sizeof line, "PROCESS %d TO %d ADD %d START %8.3f ANGLE %8.3f\n", n, n,
                  run.batch_add, static_cast<double>(angle), static_cast<double>(run.delta_phi));
    text += line;
  };
  // step 3
  process(run.first, run.start_angle);
  // step 4
  float angle = run.start_angle;
  // With prefix "a" and suffix "img", image 2 is looked up as "a_002.img" when the run is empty
  // and as "a_1_002.img" for run "1".
  const std::string stem = run.prefix + "_" + (run.run.empty() ? "" : run.run + "_");
  for (int n = run.first + 1; n <= run.last; ++n) {
    // The angle grows before the PROCESS line is written, so start 10 and delta 0.5 give the
    // second and third images 10.5 and 11.
    angle += run.delta_phi;  // step 4a
    if (beams) {
      char digits[4];
      util_3digit(digits, n);
      const std::string name = stem + digits + "." + run.suffix;  // step 4b
      for (const BeamListEntry& e : *beams) {                     // step 4c
        // Names must match exactly, and the first match settles the image: the break below is
        // reached even when x is not positive, so a later duplicate has no effect.
        if (e.name != name) continue;
        if (e.x > 0.0f) {  // step 4d
          std::snprintf(line, sizeof line, "BEAM %8.2f %8.2f\n", static_cast<double>(e.x),
                        static_cast<double>(e.y));
          text += line;
        }
        break;
      }
    }
    process(n, angle);  // step 4e
  }
  return text;
}

int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is handed back at once, before another call can change it.
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

namespace {

void list_numbers(std::string& text, const std::vector<int>& numbers) {
  char buf[16];
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%4d", numbers[i]);
    text += buf;
    // Sixteen numbers fill a line. Twenty give a full line and one of four, which the test after
    // the loop ends; exactly sixteen get their line end here and no second one there.
    if ((i + 1) % 16 == 0) text += '\n';
  }
  if (numbers.size() % 16 != 0) text += '\n';
}

}  // namespace

ProbeResult probe_run_files(const std::string& dir, const std::string& prefix,
                            const std::string& suffix, int first, int last, bool brief,
                            const OpenStep& open_step) {
  ProbeResult result;
  // step 1
  if (DIR* d = ::opendir(dir.c_str())) {
    ::closedir(d);
  } else {
    result.problem = true;
    result.text = brief ? "Error\n"
                        : "run_files_probe:  There is an error in your directory\n"
                          "                  name.  Please examine the image directory\n"
                          "                  field in this GUI and re run the commad.\n";
    return result;
  }
  // step 2
  std::vector<int> unreadable, missing;
  for (int n = first; n <= last; ++n) {
    char digits[4];
    util_3digit(digits, n);
    // Nothing is put between prefix and digits or before the suffix, unlike the names in
    // plate_batches_text, so the arguments must bring their own underscore and dot.
    const std::string name = dir + "/" + prefix + digits + suffix;
    const int err = open_step(name);
    if (err == 0) continue;
    // A refused plain file is reported without a look at its ".Z" form; other errors lead to that
    // second attempt.
    if (err == EACCES) {
      unreadable.push_back(n);
    } else if (open_step(name + ".Z") != 0) {
      missing.push_back(n);
    } else {
      continue;
    }
    if (brief) {
      result.problem = true;
      result.text = "Error\n";
      return result;
    }
  }
  // steps 3 to 5
  if (!unreadable.empty()) {
    result.text +=
        "run_files_probe:  The following image numbers exist but are not readable by you:\n\n";
    list_numbers(result.text, unreadable);
  }
  if (!missing.empty()) {
    result.text +=
        "run_files_probe:  The following image numbers do not exist in the directory: " + dir +
        "\n\n";
    list_numbers(result.text, missing);
  }
  result.problem = !unreadable.empty() || !missing.empty();
  return result;
}

std::string pad_number_text(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // Working on characters rather than an int means long numbers cannot overflow. "00012" loses
  // zeros down to "012", and "0000" stops at "000" because stripping ends at three digits.
  std::string_view digits = text.substr(0, end);
  while (digits.size() > 3 && digits.front() == '0') digits.remove_prefix(1);
  std::string out(digits);
  if (out.size() < 3) out.insert(0, 3 - out.size(), '0');
  return out;
}

}  // namespace kyp::utils
