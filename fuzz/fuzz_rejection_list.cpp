// The scaling programs' rejection list: conversion of the input form into
// the sorted seven-number form (rewritten in place) and its reader, over a
// point group with a two-fold (so that reduction and the sign matter).
#include <fstream>
#include <string>

#include "input_helpers.hpp"
#include "scaling/common/exchange_files.hpp"
#include "scaling/common/symmetry.hpp"

namespace {
const kyp::scaling::PointGroup& group() {
  static const kyp::scaling::PointGroup pg = [] {
    kyp::scaling::PointGroup g;
    for (const char* s : {" h, k, l", " -h, -k, l"}) g.ops.push_back(kyp::scaling::parseHKL(s));
    g.n = static_cast<int>(g.ops.size());
    kyp::scaling::add_friedels_to_symmetry(g);
    kyp::scaling::complete_point_group(g, nullptr);
    return g;
  }();
  return pg;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyp::scaling;
  const std::string& path = kyp_fuzz::write_input(data, size);
  try {
    (void)read_rejection_list(path, group());
  } catch (const ExchangeError&) {
  }
  try {
    if (convert_rejection_list(path, group()) >= 0) (void)read_rejection_list(path, group());
  } catch (const ExchangeError&) {
  }
  return 0;
}
