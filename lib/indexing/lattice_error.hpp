// Bad input met by the lattice programs: carries the file or keyword at
// fault; caught only in each program's main.
#pragma once

#include <stdexcept>
#include <string>

namespace kyp {

class LatticeInputError : public std::runtime_error {
 public:
  LatticeInputError(const std::string& where, const std::string& what)
      : std::runtime_error(where + ": " + what), where_(where) {}
  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

}  // namespace kyp
