/*
 * Feeds short sample lists through `resample_linear_mono` and compares the whole output vector
 * with `==`, with no tolerance. The table covers whole and fractional rate ratios, upsampling,
 * clamping, and the inputs that give an empty result. A NaN sample has its own test because NaN
 * never equals itself, so no table entry could match it.
 */
#include "qv_voice/recorder/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "case_label.hpp"
#include "qv_testkit/case_name.hpp"

namespace qv_voice::recorder {
namespace {

using qv_voice::testing::PrintTo;

struct ResampleCase {
  std::string label;
  std::vector<float> input;
  std::uint32_t from_rate;
  std::uint32_t to_rate;
  std::vector<float> expected;
};

class Resample : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resample, InterpolatesLinearly) {
  const ResampleCase& c = GetParam();
  EXPECT_EQ(resample_linear_mono(c.input, c.from_rate, c.to_rate), c.expected);
}

// Sixteenths are exact in a float, so the expected values can be written as fractions and still
// compare equal.
std::vector<float> ramp(std::size_t length) {
  std::vector<float> values;
  for (std::size_t i = 0; i < length; ++i)
    values.push_back(static_cast<float>(i) / 16.0f);
  return values;
}

// The output is at least one sample for non-empty input: `one_sample_stays_one` has 1/3 of a
// sample to give and still yields one. In `other_rates_clamped` the ratio is 2, so outputs sit on
// inputs 0 and 2, where 2.0 becomes 1.0 and the -3.0 between them is stepped over.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resample,
    ::testing::Values(
        // Ratio 3: output i sits exactly on input 3i.
        ResampleCase{"ten_to_three_at_0_3_6", ramp(10), 48000, 16000, {0.0f, 3 / 16.0f, 6 / 16.0f}},
        ResampleCase{"three_to_one", {0.25f, 0.5f, 0.75f}, 48000, 16000, {0.25f}},
        ResampleCase{"one_sample_stays_one", {0.5f}, 48000, 16000, {0.5f}},
        // Upsampling repeats the last sample past the end.
        ResampleCase{"up_repeats_the_tail", {0.0f, 1.0f}, 8000, 16000, {0.0f, 0.5f, 1.0f, 1.0f}},
        // Ratio 2.75625: 11 inputs give floor(11 * 16000 / 44100) = 3 outputs,
        // at 0, 2.75625 and 5.5125.
        ResampleCase{"from_44100",
                     ramp(11),
                     44100,
                     16000,
                     {0.0f, (1.0f - 0.75625f) * (2 / 16.0f) + (3 / 16.0f) * 0.75625f,
                      (1.0f - 0.5125f) * (5 / 16.0f) + (6 / 16.0f) * 0.5125f}},
        ResampleCase{"equal_rates_unclamped", {2.0f, -3.0f}, 16000, 16000, {2.0f, -3.0f}},
        ResampleCase{"other_rates_clamped", {2.0f, -3.0f, 0.5f, 0.5f}, 32000, 16000, {1.0f, 0.5f}},
        ResampleCase{"empty_input", {}, 48000, 16000, {}},
        ResampleCase{"zero_from_rate", {0.5f}, 0, 16000, {}},
        ResampleCase{"zero_to_rate", {0.5f}, 16000, 0, {}}),
    qv_testkit::NameFromLabel{});

// Three inputs at ratio 3 give one output, which sits on the NaN at input 0.
TEST(Resample, NaNPassesThroughTheClamp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto out = resample_linear_mono(std::vector<float>{nan, 0.0f, 0.0f}, 48000, 16000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(std::isnan(out[0]));
}

}  // namespace
}  // namespace qv_voice::recorder
