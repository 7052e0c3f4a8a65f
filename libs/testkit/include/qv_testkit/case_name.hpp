#pragma once
// Names the cases of a parameterised test after their labels, so that a
// failure reads "Cases/Redact.key_inside_a_URL" rather than "Cases/Redact.7":
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Redact, ::testing::ValuesIn(cases()),
//                            qv_testkit::NameFromLabel{});

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qv_testkit {

// `label` with each byte that is not a letter or digit replaced by '_', the
// only characters gtest accepts in a test name.
[[nodiscard]] std::string test_name_of(std::string_view label);

// The name generator for a parameter that has a `label`.
struct NameFromLabel {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return test_name_of(info.param.label);
  }
};

}  // namespace qv_testkit
