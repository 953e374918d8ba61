#include "image_file.hpp"

#include <sys/stat.h>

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
