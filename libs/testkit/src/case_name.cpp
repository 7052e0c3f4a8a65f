/*
 * Makes a test name from a label, character for character: "16 kHz/mono" becomes 16_kHz_mono.
 */
#include "qv_testkit/case_name.hpp"

#include <cctype>

namespace qv_testkit {

std::string test_name_of(std::string_view label) {
  std::string name;
  name.reserve(label.size());
  for (const char c : label)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace qv_testkit
