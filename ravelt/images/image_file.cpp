#include "image_file.hpp"

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/imagefile/dskio.hpp"
#include "lib/imagefile/element_types.hpp"

namespace rav::images {

bool ImageFile::open(const std::string& name) {
  close();
  fp_ = std::fopen(name.c_str(), "rb");
  name_ = name;
  if (fp_ == nullptr) return false;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  std::setvbuf(fp_, buffer_.get(), _IOFBF, kBufferBytes);
  return true;
}

void ImageFile::close() {
  if (fp_ != nullptr) std::fclose(fp_);
  fp_ = nullptr;
}

std::size_t ImageFile::read(void* buf, std::size_t n) {
  if (fp_ == nullptr || n == 0) return 0;
  return std::fread(buf, 1, n, fp_);
}

bool ImageFile::read_records(const std::vector<std::int16_t*>& into, std::size_t bytes) {
  if (fp_ == nullptr || bytes == 0) return false;
  const long start = std::ftell(fp_);
  if (start < 0) return false;
  // read at the stream's position from its descriptor (the stream's own
  // read-ahead is left alone), then the stream moved past what was read; a
  // short count (the file's end, or a read cut short) gives up, and the
  // caller reads the records one by one
  constexpr std::size_t kParts = 1024;  // iovecs per call (the POSIX IOV_MAX)
  std::array<iovec, kParts> iov;
  off_t at = start;
  for (std::size_t i = 0; i < into.size();) {
    const std::size_t n = std::min(kParts, into.size() - i);
    for (std::size_t k = 0; k < n; ++k) iov[k] = iovec{into[i + k], bytes};
    const ssize_t r = ::preadv(fileno(fp_), iov.data(), static_cast<int>(n), at);
    if (r < 0 || static_cast<std::size_t>(r) != n * bytes) {
      std::fseek(fp_, start, SEEK_SET);
      return false;
    }
    at += static_cast<off_t>(r);
    i += n;
  }
  return std::fseek(fp_, static_cast<long>(at), SEEK_SET) == 0;
}

bool ImageFile::back(std::size_t n) {
  return fp_ != nullptr && std::fseek(fp_, -static_cast<long>(n), SEEK_CUR) == 0;
}

bool ImageFile::seek(long long pos) {
  return fp_ != nullptr && pos >= 0 && std::fseek(fp_, static_cast<long>(pos), SEEK_SET) == 0;
}

long long ImageFile::tell() const { return fp_ != nullptr ? std::ftell(fp_) : -1; }

long long ImageFile::size() const {
  struct stat st {};
  if (fp_ == nullptr || fstat(fileno(fp_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

void swap4_bytes(void* buffer, std::size_t nbytes) { kyp::swap_bytes_4(buffer, nbytes / 4); }

void swap2_bytes(void* buffer, std::size_t nbytes) { kyp::swap_bytes_2(buffer, nbytes / 2); }

std::int32_t int_at(const std::uint8_t* b, std::size_t offset) {
  std::int32_t v;
  std::memcpy(&v, b + offset, 4);
  return v;
}

float real_at(const std::uint8_t* b, std::size_t offset) {
  float v;
  std::memcpy(&v, b + offset, 4);
  return v;
}

bool host_little_endian() { return kyp::host_byte_order() == kyp::ByteOrder::little_endian; }

}  // namespace rav::images
