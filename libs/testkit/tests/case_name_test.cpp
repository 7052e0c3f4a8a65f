#include "qv_testkit/case_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv_testkit {
namespace {

TEST(TestNameOf, KeepsLettersAndDigitsAndReplacesEveryOtherByte) {
  EXPECT_EQ(test_name_of("plain123"), "plain123");
  EXPECT_EQ(test_name_of("two words, one-dash"), "two_words__one_dash");
  // Each byte of a multi-byte character counts on its own.
  EXPECT_EQ(test_name_of("caf\u00e9"), "caf__");
  EXPECT_EQ(test_name_of(""), "");
}

struct Labelled {
  std::string label;
};

TEST(NameFromLabel, NamesACaseAfterItsLabel) {
  const ::testing::TestParamInfo<Labelled> info(Labelled{"offset past the end"}, 3);
  EXPECT_EQ(NameFromLabel{}(info), "offset_past_the_end");
}

}  // namespace
}  // namespace qv_testkit
