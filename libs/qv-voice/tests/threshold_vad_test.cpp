/*
 * Drives the threshold voice detector with synthetic samples and checks which segments it closes
 * or discards, and at which sample positions. The helpers build loud and quiet runs whose values
 * reveal their position, so comparing a segment's samples also proves where it was cut. Chunks go
 * in through `push` with sequence numbers that start at 0 and rise by one, and a stream ends
 * through `end_of_input` or `finish`. The last test feeds one random signal in many chunkings and
 * expects the same segments each time.
 */
#include "qv_voice/vad/threshold.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "case_label.hpp"
#include "qv_testkit/case_name.hpp"

namespace qv_voice::vad {
namespace {

using qv_voice::testing::PrintTo;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// At 1000 Hz a millisecond is one sample, so settings read as sample counts.
constexpr std::uint32_t kRate = 1000;
// Minimum speech and both rolls are off, so a test sees only the effects it turns on itself. The
// threshold of 0.1 lies between the helpers' ranges: `speech` starts at 0.5 by default, and
// `silence` stays below 0.1 for up to 99 samples.
constexpr VadConfig kBase = {.min_speech_ms = 0,
                             .pre_roll_ms = 0,
                             .post_roll_ms = 0,
                             .silence_timeout_ms = 3,
                             .max_segment_ms = 1000,
                             .threshold = 0.1f};

// The backend is a temporary that is gone once the stream has been made, so a stream must not rely
// on its backend staying alive. A refused start is recorded as a test failure with its error text
// and comes back as null.
std::unique_ptr<VadStream> start(const VadConfig& config, std::uint32_t rate = kRate) {
  auto stream = ThresholdVadBackend().start_stream(rate, config);
  EXPECT_TRUE(stream) << stream.error();
  return stream ? std::move(*stream) : nullptr;
}

// `count` speech samples whose value tells their position: 0.5, 0.5001, ...
std::vector<float> speech(std::size_t count, float level = 0.5f) {
  std::vector<float> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(level + static_cast<float>(i) * 1e-4f);
  return out;
}

// `count` silent samples, told apart the same way: 0.001, 0.002, ...
std::vector<float> silence(std::size_t count) {
  std::vector<float> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(static_cast<float>(i + 1) * 1e-3f);
  return out;
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// For chunks that must be accepted. An error fails the test and yields an empty output, so tests
// that expect a refusal call `push_chunk` directly and look at the error.
VadChunkOutput push(VadStream& stream, std::vector<float> samples, std::uint64_t sequence,
                    bool end_of_input = false, std::uint32_t rate = kRate) {
  auto output = stream.push_chunk({std::move(samples), sequence, rate, end_of_input});
  EXPECT_TRUE(output) << output.error();
  return output ? std::move(*output) : VadChunkOutput{};
}

struct CreationCase {
  std::string label;
  std::uint32_t rate;
  VadConfig config;
  // Empty when the stream must start; otherwise the exact error expected.
  std::optional<VoiceError> error;
};

class Creation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(Creation, ChecksTheRateThenTheSettingsInOrder) {
  const auto stream = ThresholdVadBackend().start_stream(GetParam().rate, GetParam().config);
  if (GetParam().error) {
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), *GetParam().error);
  } else {
    EXPECT_TRUE(stream) << stream.error();
  }
}

// Replaces only the three settings that creation checks; the rest stay as in `config`.
VadConfig with(VadConfig config, float threshold, std::uint64_t silence_ms, std::uint64_t max_ms) {
  config.threshold = threshold;
  config.silence_timeout_ms = silence_ms;
  config.max_segment_ms = max_ms;
  return config;
}

const VoiceError kBadThreshold =
    VoiceError::config("VAD threshold must be greater than 0.0 and less than or equal to 1.0");

// Several cases break more than one thing at once, which pins the order of the checks: rate,
// threshold, silence timeout, maximum segment. `zero_rate_first` has all four wrong and must
// report the rate. NaN needs its own case because both `NaN <= 0` and `NaN > 1` are false, so a
// check written as those two rejections would let it through.
INSTANTIATE_TEST_SUITE_P(
    Settings, Creation,
    ::testing::Values(
        CreationCase{"zero_rate_first", 0, with(kBase, 0.0f, 0, 0),
                     VoiceError::recording("VAD sample rate must be greater than zero")},
        CreationCase{"threshold_zero", kRate, with(kBase, 0.0f, 0, 0), kBadThreshold},
        CreationCase{"threshold_above_one", kRate, with(kBase, 1.5f, 3, 9), kBadThreshold},
        CreationCase{"threshold_negative", kRate, with(kBase, -0.5f, 3, 9), kBadThreshold},
        CreationCase{"threshold_nan", kRate, with(kBase, kNaN, 3, 9), kBadThreshold},
        CreationCase{"silence_before_max", kRate, with(kBase, 1.0f, 0, 0),
                     VoiceError::config("VAD silence_timeout_ms must be greater than zero")},
        CreationCase{"max_segment", kRate, with(kBase, 1.0f, 3, 0),
                     VoiceError::config("VAD max_segment_ms must be greater than zero")},
        CreationCase{"threshold_one_accepted", kRate, with(kBase, 1.0f, 3, 9), std::nullopt}),
    qv_testkit::NameFromLabel{});

TEST(ThresholdVad, ClosesOnTheSilenceTimeoutInTheChunkThatReachesIt) {
  auto stream = start(kBase);
  // Two silent samples are one short of the timeout of three, so the segment stays open across the
  // chunk border and the count must carry over.
  const VadChunkOutput first = push(*stream, join({speech(10), silence(2)}), 0);
  EXPECT_TRUE(first.closed.empty());
  EXPECT_TRUE(first.segment_active);
  EXPECT_EQ(first.backend, "threshold-vad");

  const VadChunkOutput second = push(*stream, silence(1), 1);
  EXPECT_EQ(second.sequence, 1u);
  EXPECT_EQ(second.next_sequence, 2u);
  EXPECT_FALSE(second.segment_active);
  ASSERT_EQ(second.closed.size(), 1u);
  // End positions are exclusive and count from the start of the stream, not of the chunk. The
  // three silent samples appear only in `trailing_silence_samples`; the segment itself ends at
  // sample 10, which is 10 ms at this rate. The peak is the last speech sample because `speech`
  // rises steadily.
  const VadClosedSegment expected = {
      .samples = speech(10),  // no pre- or post-roll: exactly the speech
      .metrics = {.threshold_text = "0.100000",
                  .speech_samples = 10,
                  .pre_roll_samples = 0,
                  .post_roll_samples = 0,
                  .trailing_silence_samples = 3,
                  .min_speech_samples = 0,
                  .silence_timeout_samples = 3,
                  .max_segment_samples = 1000},
      .confidence = 1.0f,
      .start_ms = 0,
      .end_ms = 10,
      .start_sample = 0,
      .end_sample = 10,
      .speech_start_sample = 0,
      .speech_end_sample = 10,
      .sample_rate = kRate,
      .peak = speech(10).back(),
      .reason = VadCloseReason::Silence,
  };
  EXPECT_EQ(second.closed[0], expected);
}

TEST(ThresholdVad, DiscardsSpeechShorterThanTheMinimum) {
  // 80 ms at 16000 Hz is 1280 samples.
  for (const std::size_t burst : {1279u, 1280u}) {
    SCOPED_TRACE(burst);
    VadConfig config = kBase;
    config.min_speech_ms = 80;
    auto stream = start(config, 16000);
    // At 16000 Hz the 3 ms timeout is 48 samples, so the last silent sample of this chunk is the
    // one that ends the burst.
    const VadChunkOutput output =
        push(*stream, join({speech(burst, 0.3f), silence(48)}), 0, false, 16000);
    // The minimum is inclusive: 1280 samples are kept, and one fewer goes to `discarded` instead
    // of `closed`.
    if (burst == 1279) {
      ASSERT_EQ(output.discarded.size(), 1u);
      EXPECT_TRUE(output.closed.empty());
      const VadDiscardedSegment& dropped = output.discarded[0];
      EXPECT_EQ(dropped.reason, "speech shorter than min_speech_ms");
      EXPECT_EQ(dropped.speech_samples, 1279u);
      EXPECT_EQ(dropped.speech_end_sample, 1279u);
      EXPECT_EQ(dropped.metrics.min_speech_samples, 1280u);
      EXPECT_EQ(dropped.metrics.silence_timeout_samples, 48u);
    } else {
      ASSERT_EQ(output.closed.size(), 1u);
      EXPECT_TRUE(output.discarded.empty());
      EXPECT_EQ(output.closed[0].metrics.speech_samples, 1280u);
      EXPECT_EQ(output.closed[0].end_ms, 80u);
    }
  }
}

TEST(ThresholdVad, ClosesAtTheMaximumSpanAndOpensAgainOnTheNextSpeech) {
  VadConfig config = kBase;
  config.max_segment_ms = 10;
  auto stream = start(config);
  // With a limit of 10 samples, 25 samples of unbroken speech give segments 0 to 10 and 10 to 20,
  // and the remaining five leave a third one open.
  const VadChunkOutput output = push(*stream, speech(25), 0);
  ASSERT_EQ(output.closed.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(output.closed[i].reason, VadCloseReason::MaxSegment);
    // The second segment begins on the very sample where the first ended, so a forced cut loses
    // and repeats nothing.
    EXPECT_EQ(output.closed[i].speech_start_sample, 10 * i);
    EXPECT_EQ(output.closed[i].speech_end_sample, 10 * i + 10);
  }
  EXPECT_TRUE(output.segment_active);
}

TEST(ThresholdVad, StartsWithThePreRollOfSilence) {
  VadConfig config = kBase;
  config.pre_roll_ms = 4;
  auto stream = start(config);
  const VadChunkOutput output = push(*stream, join({silence(10), speech(5), silence(3)}), 0);
  ASSERT_EQ(output.closed.size(), 1u);
  const VadClosedSegment& segment = output.closed[0];
  // Of the ten silent samples only the newest four are kept, so the segment starts at 10 - 4 = 6
  // while its speech still starts at 10.
  EXPECT_EQ(segment.start_sample, 6u);
  EXPECT_EQ(segment.speech_start_sample, 10u);
  EXPECT_EQ(segment.metrics.pre_roll_samples, 4u);
  // Held in a variable because both iterators below must come from the same vector.
  const std::vector<float> before = silence(10);
  EXPECT_EQ(segment.samples, join({{before.begin() + 6, before.end()}, speech(5)}));
}

// The post-roll keeps part of the trailing silence; the rest of it becomes
// the pre-roll of the next segment.
TEST(ThresholdVad, TrailingSilenceSeedsTheNextPreRoll) {
  VadConfig config = kBase;
  config.pre_roll_ms = 4;
  config.post_roll_ms = 2;
  config.silence_timeout_ms = 5;
  auto stream = start(config);
  // The gap covers samples 10 to 14 and is exactly as long as the timeout, so the first segment
  // closes on its last sample. The post-roll takes samples 10 and 11, which puts the end at 12,
  // while the trailing silence is still reported as all five.
  const std::vector<float> gap = silence(5);
  const VadChunkOutput first = push(*stream, join({speech(10), gap}), 0);
  ASSERT_EQ(first.closed.size(), 1u);
  EXPECT_EQ(first.closed[0].samples, join({speech(10), {gap[0], gap[1]}}));
  EXPECT_EQ(first.closed[0].end_sample, 12u);
  EXPECT_EQ(first.closed[0].metrics.post_roll_samples, 2u);
  EXPECT_EQ(first.closed[0].metrics.trailing_silence_samples, 5u);

  const VadChunkOutput second = push(*stream, speech(3, 0.7f), 1, true);
  ASSERT_EQ(second.closed.size(), 1u);
  // The pre-roll asks for four samples but only three are left, 12 to 14, because those already
  // handed out as post-roll are not used twice. The two segments therefore meet at sample 12
  // without overlapping.
  const VadClosedSegment& next = second.closed[0];
  EXPECT_EQ(next.reason, VadCloseReason::EndOfInput);
  EXPECT_EQ(next.start_sample, 12u);
  EXPECT_EQ(next.speech_start_sample, 15u);
  EXPECT_EQ(next.metrics.pre_roll_samples, 3u);
  EXPECT_EQ(next.samples, join({{gap[2], gap[3], gap[4]}, speech(3, 0.7f)}));
}

// The comparison uses the magnitude and includes the threshold itself, so -1.0 at index 2 opens
// the segment and 0.999 does not. The 0.5 at index 3 is a silence of one sample, which the 1.0 at
// index 4 ends before the timeout. The three NaNs at 5 to 7 then reach the timeout, and the speech
// ends at 5.
TEST(ThresholdVad, ThresholdOneCountsOnlyFullScaleAndNaNIsSilence) {
  VadConfig config = kBase;
  config.threshold = 1.0f;
  auto stream = start(config);
  const VadChunkOutput output =
      push(*stream, {0.999f, kNaN, -1.0f, 0.5f, 1.0f, kNaN, kNaN, kNaN, 1.0f}, 0);
  ASSERT_EQ(output.closed.size(), 1u);
  EXPECT_EQ(output.closed[0].speech_start_sample, 2u);
  EXPECT_EQ(output.closed[0].speech_end_sample, 5u);
  EXPECT_EQ(output.closed[0].reason, VadCloseReason::Silence);
  EXPECT_EQ(output.closed[0].peak, 1.0f);
  EXPECT_TRUE(output.segment_active);  // the last full-scale sample opened another
}

// A refused chunk leaves the stream as it was: the same stream then behaves
// exactly like one that never saw it.
TEST(ThresholdVad, RefusedChunksChangeNothing) {
  auto stream = start(kBase, 16000);
  auto reference = start(kBase, 16000);
  // At 16000 Hz the timeout is 48 samples, so these gaps of two or three silent samples never
  // close a segment. Both streams thus hold an open segment when the refusals come.
  const auto chunk = [](int n) { return join({silence(static_cast<std::size_t>(n)), speech(4)}); };
  for (std::uint64_t sequence : {0u, 1u}) {
    EXPECT_EQ(push(*stream, chunk(2), sequence, false, 16000),
              push(*reference, chunk(2), sequence, false, 16000));
  }

  // Both refused chunks are loud and carry `end_of_input`, so taking in even part of one would
  // show later as extra samples or an ended stream.
  const auto gap = stream->push_chunk({speech(50), 3, 16000, true});
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), VoiceError::recording("expected VAD chunk sequence 2, got 3"));
  const auto other_rate = stream->push_chunk({speech(50), 2, 48000, true});
  ASSERT_FALSE(other_rate);
  EXPECT_EQ(other_rate.error(),
            VoiceError::recording("VAD sample rate changed from 16000 to 48000"));

  // Number 2 is still the one expected, so a refusal does not use up a sequence number.
  EXPECT_EQ(push(*stream, chunk(3), 2, false, 16000), push(*reference, chunk(3), 2, false, 16000));
  // Ending both streams brings out the segment that was open during the refusals, so any
  // difference in its samples or positions shows here.
  EXPECT_EQ(*stream->finish(), *reference->finish());
}

TEST(ThresholdVad, EndOfInputClosesTheSegmentAndEndsTheStream) {
  auto stream = start(kBase);
  const VadChunkOutput last = push(*stream, speech(5), 0, true);
  ASSERT_EQ(last.closed.size(), 1u);
  EXPECT_EQ(last.closed[0].reason, VadCloseReason::EndOfInput);
  EXPECT_FALSE(last.segment_active);

  // Sequence 1 is the next number in line, so it is the ended stream that causes the error and not
  // the numbering.
  const auto after = stream->push_chunk({speech(1), 1, kRate, false});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), VoiceError::recording("cannot push VAD chunks after end_of_input"));

  const auto finished = stream->finish();
  ASSERT_TRUE(finished);
  // Finishing a stream that has already ended is not an error. It yields nothing and uses no
  // number, so `sequence` and `next_sequence` are both 1.
  EXPECT_EQ(*finished,
            (VadChunkOutput{.backend = "threshold-vad", .sequence = 1, .next_sequence = 1}));
}

TEST(ThresholdVad, FinishEndsAnOpenStreamAsAnEmptyLastChunk) {
  auto stream = start(kBase);
  (void)push(*stream, speech(5), 0);
  const auto finished = stream->finish();
  ASSERT_TRUE(finished);
  ASSERT_EQ(finished->closed.size(), 1u);
  EXPECT_EQ(finished->closed[0].reason, VadCloseReason::EndOfInput);
  // On an open stream `finish` takes a sequence number just as a pushed chunk would: 1 is used and
  // 2 comes next. The second call finds the stream ended and leaves the number at 2.
  EXPECT_EQ(finished->sequence, 1u);
  EXPECT_EQ(finished->next_sequence, 2u);
  EXPECT_EQ(*stream->finish(),
            (VadChunkOutput{.backend = "threshold-vad", .sequence = 2, .next_sequence = 2}));
}

// Millisecond settings become sample counts through a 128-bit product, and
// settings too large for 64 bits saturate rather than wrap to a small count.
TEST(ThresholdVad, CountsSamplesWithoutOverflow) {
  // In the first case the product is 10^15 * 48000 = 4.8 * 10^19, above the 64-bit limit of about
  // 1.8 * 10^19, yet the count after dividing by 1000 fits. In the second even the divided result
  // is too large, so it stays at the maximum. In the third, 1 ms at 1 Hz is a thousandth of a
  // sample and is raised to one, so no limit turns into zero.
  const struct {
    std::string label;
    std::uint32_t rate;
    std::uint64_t max_segment_ms;
    std::uint64_t silence_timeout_ms;
    std::uint64_t max_segment_samples;
    std::uint64_t silence_timeout_samples;
  } cases[] = {
      {"product_beyond_64_bits", 48000, 1'000'000'000'000'000, 1, 48'000'000'000'000'000, 48},
      {"saturates", 48000, std::numeric_limits<std::uint64_t>::max(), 1,
       std::numeric_limits<std::uint64_t>::max(), 48},
      {"raised_to_one", 1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    VadConfig config = kBase;
    config.max_segment_ms = c.max_segment_ms;
    config.silence_timeout_ms = c.silence_timeout_ms;
    auto stream = start(config, c.rate);
    // The sample counts are visible only in a segment's metrics, so one speech sample with
    // `end_of_input` is pushed to force a segment out.
    const VadChunkOutput output = push(*stream, speech(1), 0, true, c.rate);
    ASSERT_EQ(output.closed.size(), 1u);
    EXPECT_EQ(output.closed[0].metrics.max_segment_samples, c.max_segment_samples);
    EXPECT_EQ(output.closed[0].metrics.silence_timeout_samples, c.silence_timeout_samples);
  }
}

TEST(ThresholdVad, OutputsCarryTheBackendName) {
  const ThresholdVadBackend backend("quiet-room");
  auto stream = backend.start_stream(kRate, kBase);
  ASSERT_TRUE(stream);
  // An empty chunk is accepted and still gets an output with the name.
  EXPECT_EQ((*stream)->push_chunk({{}, 0, kRate, false})->backend, "quiet-room");
}

// The detector is a streaming state machine: how the samples are cut into
// chunks must not change what it finds.
TEST(ThresholdVad, ChunkSizesDoNotChangeTheSegments) {
  // Every setting is switched on and sized against runs of 1 to 40 samples, so the signal can
  // produce discarded bursts, gaps shorter and longer than the timeout, and segments cut at the
  // maximum.
  const VadConfig config = {.min_speech_ms = 4,
                            .pre_roll_ms = 6,
                            .post_roll_ms = 3,
                            .silence_timeout_ms = 7,
                            .max_segment_ms = 40,
                            .threshold = 0.2f};
  // The seed is fixed, but the standard leaves the distributions' algorithms to each library, so
  // the signal can differ between platforms. That is why no exact segment counts are expected
  // further down.
  std::mt19937 random(71);
  std::vector<float> signal;
  for (int burst = 0; burst < 100; ++burst) {
    const bool loud = burst % 2 == 0;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 40)(random);
    // Loud runs reach down to 0.1, below the threshold of 0.2, so they contain stray silent
    // samples. Quiet runs stay under 0.15 and never count as speech.
    std::uniform_real_distribution<float> level(loud ? 0.1f : 0.0f, loud ? 0.9f : 0.15f);
    for (std::size_t i = 0; i < length; ++i)
      signal.push_back(random() % 2 ? level(random) : -level(random));
  }

  // Feeds the whole signal to a fresh stream and gathers everything it reports. A null `chunking`
  // means a single chunk; otherwise the generator picks each size.
  const auto run = [&](std::mt19937* chunking) {
    auto stream = start(config);
    std::vector<VadClosedSegment> closed;
    std::vector<VadDiscardedSegment> discarded;
    std::uint64_t sequence = 0;
    // Sizes may be 0, so `at` can stay put for a round; such an empty chunk still uses a sequence
    // number and must change nothing else.
    for (std::size_t at = 0; at < signal.size();) {
      const std::size_t size =
          chunking ? std::uniform_int_distribution<std::size_t>(0, 50)(*chunking) : signal.size();
      const std::size_t end = std::min(signal.size(), at + size);
      VadChunkOutput output = push(*stream,
                                   {signal.begin() + static_cast<std::ptrdiff_t>(at),
                                    signal.begin() + static_cast<std::ptrdiff_t>(end)},
                                   sequence++);
      closed.insert(closed.end(), output.closed.begin(), output.closed.end());
      discarded.insert(discarded.end(), output.discarded.begin(), output.discarded.end());
      at = end;
    }
    // Brings out a segment still open at the end of the signal, which no pushed chunk would have
    // reported.
    VadChunkOutput last = *stream->finish();
    closed.insert(closed.end(), last.closed.begin(), last.closed.end());
    discarded.insert(discarded.end(), last.discarded.begin(), last.discarded.end());
    return std::pair(closed, discarded);
  };

  const auto whole = run(nullptr);
  // Both lists must have entries, or the comparisons below could pass by matching nothing with
  // nothing.
  ASSERT_GT(whole.first.size(), 3u);
  ASSERT_GT(whole.second.size(), 0u);
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 chunking(seed);
    const auto pieces = run(&chunking);
    EXPECT_EQ(pieces.first, whole.first);
    EXPECT_EQ(pieces.second, whole.second);
  }
}

}  // namespace
}  // namespace qv_voice::vad
