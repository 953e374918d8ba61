// The rejection list: conversion of the input form into the sorted form
// (point group 222) and the reader of the sorted form.
#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"
#include "scaling/common/symmetry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kyp::scaling::PointGroup pg = kyp::scaling::point_group_from_lines(
      {"h, k, l", "-h, k, -l", "-h, -k, l", "h, -k, -l"}, std::fopen("/dev/null", "w"));
  const std::string& path = kyp_fuzz::write_input(data, size);
  try {
    kyp::scaling::convert_rejection_list(path, pg);
    (void)kyp::scaling::read_rejection_list(path, pg);
  } catch (const kyp::scaling::ExchangeError&) {
  }
  return 0;
}
