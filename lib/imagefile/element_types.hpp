// Element-type codes of keyword-header images and their names and sizes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kyp {

enum ElementType : int {
  ELEMENT_SIGNED_BYTE = 1,
  ELEMENT_UNSIGNED_BYTE = 2,
  ELEMENT_SIGNED_SHORT = 3,
  ELEMENT_UNSIGNED_SHORT = 4,
  ELEMENT_SIGNED_LONG = 5,
  ELEMENT_UNSIGNED_LONG = 6,
  ELEMENT_FLOAT = 7,
  ELEMENT_DOUBLE = 8,
  ELEMENT_COMPLEX = 9,
  ELEMENT_DOUBLE_COMPLEX = 10,
};

// The TYPE value the general writer puts for a code; empty outside 1 to 10.
std::string_view element_type_name(int code);
// Bytes per element: 1 for codes 1, 2 and any code outside 1 to 10.
std::size_t element_size(int code);
// Bytes of one byte-order group (2, 4 or 8; 1 for single bytes).
std::size_t element_swap_unit(int code);

enum class ByteOrder { little_endian = 0, big_endian = 1 };
ByteOrder host_byte_order();
std::string_view byte_order_name(ByteOrder order);

}  // namespace kyp
