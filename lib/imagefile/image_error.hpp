// The one exception type of the image file library: bad input (a file that
// cannot be opened, a damaged or truncated image, a header that does not
// describe its data) carries the file name, what is wrong, and the status code
// that the status-returning routines of the library give for that failure.
#pragma once

#include <stdexcept>
#include <string>

namespace kyp {

class ImageFileError : public std::runtime_error {
 public:
  ImageFileError(std::string file, const std::string& what, int status = -1)
      : std::runtime_error(file + ": " + what), file_(std::move(file)), status_(status) {}
  const std::string& file() const { return file_; }
  int status() const { return status_; }

 private:
  std::string file_;
  int status_;
};

}  // namespace kyp
