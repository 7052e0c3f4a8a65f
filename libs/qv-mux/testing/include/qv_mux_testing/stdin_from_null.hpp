#pragma once
// Standard input on /dev/null for one scope, so that code under test never
// finds a terminal to attach to, whoever runs the tests.

#include "qv_base/unique_fd.hpp"

namespace qv_mux_testing {

class StdinFromNull {
 public:
  StdinFromNull();
  StdinFromNull(const StdinFromNull&) = delete;
  StdinFromNull& operator=(const StdinFromNull&) = delete;
  ~StdinFromNull();

 private:
  qv_base::UniqueFd saved_;
};

}  // namespace qv_mux_testing
