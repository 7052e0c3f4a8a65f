/*
 * Checks how interleaved device samples become mono floats in a CaptureBuffer. A handler scales
 * the samples of a delivery, averages each frame over its channels, clamps the mean to -1..1 and
 * appends it; the raw handler stops at a limit, the segment handler has none. The buffer is shared
 * between the handler and its reader, who uses copy to leave the contents in place or take to
 * empty it. The last test does this from two threads.
 */
#include "qv_voice/recorder/input_conversion.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "case_label.hpp"
#include "qv_testkit/case_name.hpp"

namespace qv_voice::recorder {
namespace {

using qv_voice::testing::PrintTo;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Same bits, or both NaN: -0.0 must stay -0.0.
::testing::AssertionResult same_samples(const std::vector<float>& actual,
                                        const std::vector<float>& expected) {
  // Comparing the sizes first keeps the index within both vectors.
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    // Plain == would accept 0.0 for -0.0 and reject NaN against NaN. NaNs are matched by isnan,
    // because their bits may differ.
    same = (std::isnan(actual[i]) && std::isnan(expected[i])) ||
           std::bit_cast<std::uint32_t>(actual[i]) == std::bit_cast<std::uint32_t>(expected[i]);
  }
  if (same)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << ::testing::PrintToString(actual) << " != " << ::testing::PrintToString(expected);
}

// Sends one delivery through a segment handler into a fresh buffer, so no limit or earlier content
// affects the result.
std::vector<float> converted(const InputDelivery& delivery, std::uint16_t channels = 1) {
  auto buffer = std::make_shared<CaptureBuffer>();
  InputDataHandler::segment(buffer, channels)(delivery);
  return buffer->copy();
}

// Storage for the deliveries of the table below: the lowest value, zero (or
// the centre of an unsigned format), and the highest value.
constexpr std::int8_t kI8[] = {-128, 0, 127};
constexpr std::int16_t kI16[] = {-32768, 0, 32767};
constexpr I24 kI24[] = {{-8388608}, {0}, {8388607}};
constexpr std::int32_t kI32[] = {std::numeric_limits<std::int32_t>::min(), 0,
                                 std::numeric_limits<std::int32_t>::max()};
constexpr std::int64_t kI64[] = {std::numeric_limits<std::int64_t>::min(), 0,
                                 std::numeric_limits<std::int64_t>::max()};
// Unsigned formats are centred before scaling: for u8, 255 gives (255 - 128) / 128 = 0.9921875,
// the same as 127 / 128 for i8.
constexpr std::uint8_t kU8[] = {0, 128, 255};
constexpr std::uint16_t kU16[] = {0, 32768, 65535};
constexpr U24 kU24[] = {{0}, {8388608}, {16777215}};
constexpr std::uint32_t kU32[] = {0, 0x80000000u, 0xFFFFFFFFu};
constexpr std::uint64_t kU64[] = {0, 0x8000000000000000u, 0xFFFFFFFFFFFFFFFFu};
// Float input may exceed full scale: -3 and 1.5 are expected as -1 and 1, while NaN passes through
// the clamp unchanged.
constexpr float kF32[] = {-3.0f, -0.0f, 1.5f, kNaN, 0.25f};
// -1e300 lies far outside the range of float and is still expected as -1.
constexpr double kF64[] = {-1e300, 0.1, std::numeric_limits<double>::quiet_NaN()};

struct ConversionCase {
  std::string label;
  // Built from spans over the arrays above, which have static storage and so outlive the table.
  InputDelivery delivery;
  std::vector<float> expected;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, ConvertsEachFormatAtItsExtremesAndAtZero) {
  // The label doubles as the expected format name, so it cannot be reworded freely.
  EXPECT_EQ(sample_format_name(format_of(GetParam().delivery)), GetParam().label);
  EXPECT_TRUE(same_samples(converted(GetParam().delivery), GetParam().expected));
}

// The 32- and 64-bit maxima round to 2^31 and 2^63 as floats, so they reach
// exactly 1; the narrower formats stop one step short of it.
INSTANTIATE_TEST_SUITE_P(
    Formats, Conversion,
    ::testing::Values(
        ConversionCase{"i8", std::span(kI8), {-1.0f, 0.0f, 0.9921875f}},
        ConversionCase{"i16", std::span(kI16), {-1.0f, 0.0f, 0.999969482421875f}},
        ConversionCase{"i24", std::span(kI24), {-1.0f, 0.0f, 8388607.0f / 8388608.0f}},
        ConversionCase{"i32", std::span(kI32), {-1.0f, 0.0f, 1.0f}},
        ConversionCase{"i64", std::span(kI64), {-1.0f, 0.0f, 1.0f}},
        ConversionCase{"u8", std::span(kU8), {-1.0f, 0.0f, 0.9921875f}},
        ConversionCase{"u16", std::span(kU16), {-1.0f, 0.0f, 0.999969482421875f}},
        ConversionCase{"u24", std::span(kU24), {-1.0f, 0.0f, 8388607.0f / 8388608.0f}},
        ConversionCase{"u32", std::span(kU32), {-1.0f, 0.0f, 1.0f}},
        ConversionCase{"u64", std::span(kU64), {-1.0f, 0.0f, 1.0f}},
        // A lone -0.0 stays -0.0: the frame sum starts from negative zero.
        ConversionCase{"f32", std::span(kF32), {-1.0f, -0.0f, 1.0f, kNaN, 0.25f}},
        ConversionCase{"f64", std::span(kF64), {-1.0f, 0.1f, kNaN}}),
    qv_testkit::NameFromLabel{});

TEST(SampleFormat, NamesTheDsdFormatsItCannotConvert) {
  EXPECT_EQ(sample_format_name(SampleFormat::DsdU8), "dsdu8");
  EXPECT_EQ(sample_format_name(SampleFormat::DsdU16), "dsdu16");
  EXPECT_EQ(sample_format_name(SampleFormat::DsdU32), "dsdu32");
  EXPECT_TRUE(is_dsd(SampleFormat::DsdU16));
  EXPECT_FALSE(is_dsd(SampleFormat::F64));
}

TEST(InputConversion, MixesEachFrameToItsMean) {
  const float opposite[] = {0.5f, -0.5f};
  EXPECT_TRUE(same_samples(converted(std::span(opposite), 2), {0.0f}));

  // A short last frame is averaged over its own length.
  const float three[] = {0.25f, 0.75f, -0.125f};
  // The first frame gives (0.25 + 0.75) / 2 = 0.5. The lone last sample is divided by 1; dividing
  // by the channel count would halve it to -0.0625.
  EXPECT_TRUE(same_samples(converted(std::span(three), 2), {0.5f, -0.125f}));

  const std::int16_t stereo[] = {-32768, -32768, 16384, 0, 32767, 32767};
  // Two samples of -32768 add up to -65536, beyond 16 bits, so the sum needs a wider type. The
  // middle frame gives 16384 / 32768 / 2 = 0.25.
  EXPECT_TRUE(same_samples(converted(std::span(stereo), 2), {-1.0f, 0.25f, 0.999969482421875f}));

  // Sums beyond full scale are clamped after the mean.
  const float loud[] = {1.0f, 1.0f, 1.5f, -3.0f, -3.0f, -3.0f};
  // The first frame's mean is 3.5 / 3, about 1.17, which becomes 1; the second's is -3 and becomes
  // -1.
  EXPECT_TRUE(same_samples(converted(std::span(loud), 3), {1.0f, -1.0f}));

  // A channel count of 0 counts as one channel.
  EXPECT_TRUE(same_samples(converted(std::span(three), 0), {0.25f, 0.75f, -0.125f}));
  EXPECT_TRUE(same_samples(converted(std::span<const float>()), {}));
}

TEST(InputConversion, RawHandlerStopsAtTheLimitAndDropsTheRestOfTheDelivery) {
  auto buffer = std::make_shared<CaptureBuffer>();
  const float eight[] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Fills the buffer with eight samples through the other handler, because the raw limit applies
  // to the buffer's total and not to what one handler added.
  InputDataHandler::segment(buffer, 1)(std::span(eight));
  const auto raw = InputDataHandler::raw(buffer, 1, 10);

  const float five[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  raw(std::span(five));
  // 8 + 5 would be 13, so the first two of the five samples are kept and three are dropped.
  ASSERT_EQ(buffer->size(), 10u);
  EXPECT_EQ(buffer->copy()[8], 0.1f);
  EXPECT_EQ(buffer->copy()[9], 0.2f);
  // With the buffer full, a further delivery changes nothing.
  raw(std::span(five));
  EXPECT_EQ(buffer->size(), 10u);

  // The limit counts mono frames, not delivered samples.
  auto stereo_buffer = std::make_shared<CaptureBuffer>();
  const std::int16_t frames[] = {0, 0, 16384, 16384, 0, 0};
  // Six samples make three stereo frames. A limit of 2 keeps the first two, with means of 0 and
  // 16384 / 32768 = 0.5.
  InputDataHandler::raw(stereo_buffer, 2, 2)(std::span(frames));
  EXPECT_EQ(stereo_buffer->copy(), (std::vector<float>{0.0f, 0.5f}));
}

TEST(InputConversion, SegmentHandlerHasNoLimit) {
  auto buffer = std::make_shared<CaptureBuffer>();
  const auto segment = InputDataHandler::segment(buffer, 2);
  const std::vector<std::uint8_t> delivery(4096, 200);
  for (int i = 0; i < 64; ++i)
    segment(std::span<const std::uint8_t>(delivery));
  // Each delivery of 4096 stereo samples adds 2048 frames, 131072 over the 64 deliveries.
  EXPECT_EQ(buffer->size(), 64u * 2048u);
  // (200 - 128) / 128 = 0.5625, and the mean of two equal channels is the same. Taking also
  // empties the buffer, as the next line checks.
  EXPECT_EQ(buffer->take().back(), 0.5625f);
  EXPECT_EQ(buffer->size(), 0u);
}

// The audio thread appends whole deliveries while the recording thread takes
// the buffer's contents: nothing is lost or torn.
TEST(InputConversion, TakesWholeDeliveriesWhileTheAudioThreadAppends) {
  auto buffer = std::make_shared<CaptureBuffer>();
  const auto handler = InputDataHandler::segment(buffer, 1);
  constexpr int kDeliveries = 2000;
  constexpr std::size_t kDeliverySize = 64;
  std::thread audio([&] {
    const std::vector<float> delivery(kDeliverySize, 0.5f);
    for (int i = 0; i < kDeliveries; ++i)
      handler(std::span<const float>(delivery));
  });
  std::size_t taken = 0;
  while (taken < kDeliveries * kDeliverySize) {
    // May be empty when the reader is ahead of the audio thread; 0 % 64 is 0, so the check below
    // still holds.
    const std::vector<float> part = buffer->take();
    // A delivery visible only in part would leave a remainder here, so this shows that each one is
    // appended as a unit.
    EXPECT_EQ(part.size() % kDeliverySize, 0u);
    taken += part.size();
  }
  // The thread uses locals of this test by reference and must be joined before they go out of
  // scope.
  audio.join();
  EXPECT_EQ(taken, kDeliveries * kDeliverySize);
}

}  // namespace
}  // namespace qv_voice::recorder
