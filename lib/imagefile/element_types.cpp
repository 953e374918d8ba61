/*
 * Translates element codes into header names, byte sizes and swap units, and names the host's byte
 * order as found by getbo.
 */
#include "element_types.hpp"

#include "dskio.hpp"

namespace kyp {

std::string_view element_type_name(int code) {
  switch (code) {
    case 1:
      return "signed_byte";
    case 2:
      return "unsigned_byte";
    case 3:
      return "signed_short";
    case 4:
      return "unsigned_short";
    case 5:
      return "signed_long";
    case 6:
      return "unsigned_long";
    case 7:
      return "float";
    case 8:
      return "double";
    case 9:
      return "complex";
    case 10:
      return "double_complex";
    // An empty name is the sign of an unknown code; element_size returns 1 for it, just as for a
    // byte type.
    default:
      return {};
  }
}

std::size_t element_size(int code) {
  switch (code) {
    case 3:
    case 4:
      return 2;
    // The long types take 4 bytes here, whatever the host's own long is.
    case 5:
    case 6:
    case 7:
      return 4;
    case 8:
    case 9:
      return 8;
    case 10:
      return 16;
    default:
      return 1;
  }
}

std::size_t element_swap_unit(int code) {
  // A complex element is two reals, each in the file's byte order.
  const std::size_t size = element_size(code);
  // Double complex gives 8, a unit swap_bytes handles; the full 16 would leave the data unswapped.
  return code == ELEMENT_COMPLEX || code == ELEMENT_DOUBLE_COMPLEX ? size / 2 : size;
}

ByteOrder host_byte_order() {
  return getbo() == 1 ? ByteOrder::big_endian : ByteOrder::little_endian;
}

std::string_view byte_order_name(ByteOrder order) {
  return order == ByteOrder::big_endian ? "big_endian" : "little_endian";
}

}  // namespace kyp
