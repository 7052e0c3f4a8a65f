/*
 * Runs AudioRecorder against a scripted audio host and a manual clock, so no hardware or real
 * waiting is involved. The stop predicate, which the recorder asks at each poll, doubles as the
 * source of sound: it delivers the next chunk to the device and then says whether to stop. The
 * first half covers raw recording with its limits, logging and set-up failures, the second the
 * segments cut out by voice detection. A test adds a default device before it calls device(),
 * because that helper asks the host for its default.
 */
#include "qv_voice/recorder/audio_recorder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "case_label.hpp"
#include "qv_base/try.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/scripted_audio_host.hpp"
#include "qv_trace/capture.hpp"
#include "qv_voice/vad/threshold.hpp"

namespace qv_voice::recorder {
namespace {

using namespace std::chrono_literals;
using qv_platform::audio::AudioObjectId;
using qv_platform::audio::InputSamples;
using qv_platform::audio::SampleFormat;
using qv_platform::audio::StreamConfig;
using qv_testkit::ScriptedAudioHost;
using qv_testkit::ScriptedDeviceSpec;
using qv_voice::testing::PrintTo;

// Polls are driven by the test: the stop predicate hands the device the
// next delivery of a script (or none) and answers whether to stop.
class RecorderTest : public ::testing::Test {
 protected:
  AudioObjectId add_default(ScriptedDeviceSpec spec) {
    const AudioObjectId id = host_.add_device(std::move(spec));
    host_.set_default(id);
    return id;
  }
  // The host's answer is dereferenced unchecked, so a default must be set first. Keeping the
  // pointer in device_ keeps the returned reference valid after the call; a further call replaces
  // it.
  qv_platform::audio::AudioDevice& device() {
    device_ = *host_.default_input_device();
    return *device_;
  }

  // One entry per poll: the floats delivered at it (nothing for an empty
  // poll); the predicate answers true once the script is used up.
  StopPredicate script(AudioObjectId id, std::vector<std::vector<float>> polls) {
    // The position lives inside the closure, so a script serves one recording. With n entries the
    // predicate answers false n times and true at call n + 1, which leaves the recorder a poll to
    // collect the last delivery. It holds this and must not outlive the fixture.
    return [this, id, polls = std::move(polls), next = std::size_t{0}]() mutable {
      if (next == polls.size())
        return true;
      const std::vector<float>& delivery = polls[next++];
      if (!delivery.empty()) {
        // The host accepts a delivery while a stream is open on the device, so a script that
        // outlasts its recording fails here.
        EXPECT_TRUE(host_.deliver(id, std::span<const float>(delivery)));
      }
      return false;
    };
  }

  static ScriptedDeviceSpec f32_device(std::uint32_t rate, std::uint16_t channels = 1) {
    return {.uid = "mic", .name = "Mic", .config = {channels, rate, SampleFormat::F32}};
  }

  ScriptedAudioHost host_;
  std::shared_ptr<qv_platform::audio::AudioDevice> device_;
  // Declared before recorder_, whose initializer uses it; members are initialized in the order of
  // their declaration.
  qv_testkit::ManualClock clock_;
  // 16000 is the target rate. Raw recordings still come back at the device's own rate, and the
  // target shows up in the log.
  AudioRecorder recorder_{16000, clock_};
};

// ---- raw recording ------------------------------------------------------------

TEST_F(RecorderTest, AStopAlreadyAskedForEndsAtTheFirstPollBeforeAnySleep) {
  add_default(f32_device(48000));
  const auto before = clock_.now();
  const auto recorded = recorder_.record_raw_from_device_until_stopped(
      device(), RecordingDuration::of_seconds(5), [] { return true; });
  ASSERT_TRUE(recorded) << recorded.error();
  // Empty, but still labelled with the device's 48000 Hz rather than the recorder's 16000.
  EXPECT_EQ(*recorded, (RecordedAudio{{}, 48000}));
  // An unmoved clock shows that the predicate is asked before the first sleep.
  EXPECT_EQ(clock_.now(), before);
  EXPECT_EQ(host_.open_streams(), 0u);
}

struct LimitCase {
  std::string label;
  RecordingDuration max_duration;
  std::size_t deliveries;  // of 10000 samples each, one per poll
  // The smaller of the limit and the amount delivered. Half a second at 48000 Hz allows 24000
  // samples, so of five deliveries the third is cut after 4000 and the rest add nothing.
  std::size_t expected_samples;
};

class RecorderLimit : public RecorderTest, public ::testing::WithParamInterface<LimitCase> {};

// The device delivers far faster than the clock runs, so only the sample
// limit ends these recordings (or the script, when the limit cannot be reached).
TEST_P(RecorderLimit, TheBufferNeverHoldsMoreThanTheLimit) {
  const AudioObjectId mic = add_default(f32_device(48000));
  const auto recorded = recorder_.record_raw_from_device_until_stopped(
      device(), GetParam().max_duration,
      script(mic, std::vector<std::vector<float>>(GetParam().deliveries,
                                                  std::vector<float>(10000, 0.25f))));
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(recorded->samples.size(), GetParam().expected_samples);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RecorderLimit,
    ::testing::Values(LimitCase{"half_second_at_48k", RecordingDuration::of(500ms), 5, 24000},
                      LimitCase{"one_nanosecond_is_one_sample", {0, 1}, 1, 1},
                      // ceil(2^64 s x 48000) saturates instead of wrapping.
                      LimitCase{"largest_duration_saturates",
                                {std::numeric_limits<std::uint64_t>::max(), 999'999'999},
                                3,
                                30000}),
    qv_testkit::NameFromLabel{});

TEST_F(RecorderTest, TheClockEndsARecordingAtItsMaximumDuration) {
  // At 1000 Hz, 60 ms allow 60 samples, far more than the script delivers, so the sample limit
  // plays no part here.
  const AudioObjectId mic = add_default(f32_device(1000));
  // Each poll advances the manual clock by 20 ms: three polls reach 60 ms.
  const auto recorded = recorder_.record_raw_from_device_until_stopped(
      device(), RecordingDuration::of(60ms), script(mic, {{0.5f}, {0.5f}, {0.5f}, {0.5f}}));
  ASSERT_TRUE(recorded) << recorded.error();
  // The script's fourth delivery is never asked for; a recording that ran past 60 ms would contain
  // it as a fourth sample.
  EXPECT_EQ(recorded->samples, std::vector<float>(3, 0.5f));
}

TEST_F(RecorderTest, ZeroChannelsAreRecordedAsOne) {
  const AudioObjectId mic = add_default(f32_device(16000, 0));
  const auto recorded = recorder_.record_raw_from_device_until_stopped(
      device(), RecordingDuration::of_seconds(1), script(mic, {{0.5f, -0.5f, 0.25f}}));
  ASSERT_TRUE(recorded) << recorded.error();
  // Three samples stay three mono samples, so the count of 0 is neither used as a divisor nor
  // taken as silence.
  EXPECT_EQ(recorded->samples, (std::vector<float>{0.5f, -0.5f, 0.25f}));
}

TEST_F(RecorderTest, LogsTheDeviceAndTheOutcome) {
  qv_trace::CaptureSubscriber capture;
  // Installed before recording starts, since the device is logged during set-up.
  const qv_trace::ScopedSubscriber installed(capture);
  const AudioObjectId mic = add_default(f32_device(48000));
  (void)recorder_.record_raw_from_device_until_stopped(device(), RecordingDuration::of_seconds(1),
                                                       script(mic, {{0.1f, 0.2f}}));

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Using input device");
  // The logged text is the scripted device's own description, not the name "Mic" from its spec.
  EXPECT_EQ(events[0].field("device"), "scripted device 1");
  EXPECT_EQ(events[1].message, "Recording complete");
  EXPECT_EQ(events[1].field("samples"), "2");
  EXPECT_EQ(events[1].field("input_sample_rate"), "48000");
  // The target rate is logged next to the input rate, although the raw samples are not resampled.
  EXPECT_EQ(events[1].field("target_sample_rate"), "16000");
}

TEST_F(RecorderTest, AnAsynchronousStreamErrorIsLoggedAndRecordingGoesOn) {
  // Capturing from error level up leaves out the device and completion messages, so the stream's
  // error is the single event expected below.
  qv_trace::CaptureSubscriber capture(qv_trace::Level::error);
  const qv_trace::ScopedSubscriber installed(capture);
  const AudioObjectId mic = add_default(f32_device(1000));
  int poll = 0;
  const auto recorded = recorder_.record_raw_from_device_until_stopped(
      device(), RecordingDuration::of_seconds(1), [&] {
        ++poll;
        if (poll == 1) {
          // Reported before the first sample, so the three samples counted below arrive after the
          // error.
          EXPECT_TRUE(host_.report_error(mic, {"buffer overrun"}));
        }
        const float sample = 0.5f;
        EXPECT_TRUE(host_.deliver(mic, std::span<const float>(&sample, 1)));
        // The third call delivers and asks to stop at once. Its sample is still expected in the
        // result, so the buffer is read after the predicate has answered.
        return poll == 3;
      });
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(recorded->samples.size(), 3u);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Audio stream error: buffer overrun");
}

TEST_F(RecorderTest, NoDeliveryReachesTheBufferAfterTheRecordingReturned) {
  const AudioObjectId mic = add_default(f32_device(1000));
  (void)recorder_.record_raw_from_device_until_stopped(device(), RecordingDuration::of_seconds(1),
                                                       script(mic, {{0.5f}}));
  const float late = 0.5f;
  // The host refuses the delivery because the recorder has closed its stream by the time it
  // returns.
  EXPECT_FALSE(host_.deliver(mic, std::span<const float>(&late, 1)));
  EXPECT_EQ(host_.open_streams(), 0u);
}

struct SetUpFailureCase {
  std::string label;
  ScriptedDeviceSpec device;
  // The complete text, with the failing step's prefix and the host's own reason where there is
  // one. Raw and segment recording must both give it.
  std::string message;
};

class RecorderSetUpFailure : public RecorderTest,
                             public ::testing::WithParamInterface<SetUpFailureCase> {};

TEST_P(RecorderSetUpFailure, FailsWithTheStepsMessageAndLeavesNoStream) {
  add_default(GetParam().device);
  const auto raw = recorder_.record_raw_from_device_until_stopped(
      device(), RecordingDuration::of_seconds(1), [] { return true; });
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), VoiceError::recording(GetParam().message));
  const auto segment = recorder_.record_vad_segment_from_device_until_stopped(
      device(), {0, 0, 0, 100, 1000, 0.1f}, [] { return true; });
  ASSERT_FALSE(segment);
  EXPECT_EQ(segment.error(), VoiceError::recording(GetParam().message));
  EXPECT_EQ(host_.open_streams(), 0u);
}

// The cases follow the steps of set-up: reading the configuration, checking the format, building
// the stream and starting it. The last two use I16, which passes the format check, so the later
// step is the one that fails. The value 40 has no name among the formats and is therefore reported
// by its number.
INSTANTIATE_TEST_SUITE_P(
    Failures, RecorderSetUpFailure,
    ::testing::Values(
        SetUpFailureCase{
            "unreadable_config",
            {.config = {1, 48000, SampleFormat::F32}, .config_error = "no such property"},
            "Failed to read default input config: no such property"},
        SetUpFailureCase{"dsd",
                         {.config = {2, 48000, SampleFormat::DsdU16}},
                         "Unsupported DSD input sample format: dsdu16"},
        SetUpFailureCase{"unknown_format",
                         {.config = {1, 48000, static_cast<SampleFormat>(40)}},
                         "Unsupported input sample format: format 40"},
        SetUpFailureCase{"build",
                         {.config = {1, 48000, SampleFormat::I16}, .build_error = "device busy"},
                         "Failed to build input stream: device busy"},
        SetUpFailureCase{"start",
                         {.config = {1, 48000, SampleFormat::I16}, .start_error = "hog mode"},
                         "Failed to start stream: hog mode"}),
    qv_testkit::NameFromLabel{});

// ---- segment recording ------------------------------------------------------

// At 1000 Hz: 10 ms of silence closes a segment.
constexpr vad::VadConfig kQuickSegments{.min_speech_ms = 0,
                                        .pre_roll_ms = 0,
                                        .post_roll_ms = 0,
                                        .silence_timeout_ms = 10,
                                        .max_segment_ms = 10000,
                                        .threshold = 0.1f};

// The level has to lie above the detector's threshold of 0.1 to count as speech. At 1000 Hz one
// sample lasts 1 ms, so ten silent samples are just enough to close a segment under
// kQuickSegments.
std::vector<float> speech_then_silence(float level, std::size_t speech, std::size_t silence) {
  std::vector<float> samples(speech, level);
  samples.resize(speech + silence, 0.0f);
  return samples;
}

TEST_F(RecorderTest, AChunkClosingTwoSegmentsGivesTheFirst) {
  const AudioObjectId mic = add_default(f32_device(1000));
  // One chunk of 5 + 10 + 4 + 10 = 29 samples, in which both stretches of speech are closed by
  // their own silence. The different levels, 0.5 and 0.75, tell which segment came back.
  std::vector<float> delivery = speech_then_silence(0.5f, 5, 10);
  const std::vector<float> second = speech_then_silence(0.75f, 4, 10);
  delivery.insert(delivery.end(), second.begin(), second.end());

  const auto segment = recorder_.record_vad_segment_from_device_until_stopped(
      device(), kQuickSegments, script(mic, {{}, delivery}));
  ASSERT_TRUE(segment) << segment.error();
  // The outer result carries errors and the inner optional says whether a segment was closed,
  // hence the double dereference below.
  ASSERT_TRUE(segment->has_value());
  // Five samples and no silence: with the post-roll at 0 the segment ends with its speech. The
  // second segment is dropped.
  EXPECT_EQ(**segment, (RecordedAudio{std::vector<float>(5, 0.5f), 1000}));
  EXPECT_EQ(host_.open_streams(), 0u);
}

TEST_F(RecorderTest, SpeechStillOpenAtStopGivesNoSegment) {
  const AudioObjectId mic = add_default(f32_device(1000));
  const auto segment = recorder_.record_vad_segment_from_device_until_stopped(
      device(), kQuickSegments, script(mic, {speech_then_silence(0.5f, 50, 5), {0.5f}}));
  ASSERT_TRUE(segment) << segment.error();
  EXPECT_FALSE(segment->has_value());
}

TEST_F(RecorderTest, AStopAlreadyAskedForGivesNoSegmentOnceTheStreamStarted) {
  add_default(f32_device(1000));
  const auto segment = recorder_.record_vad_segment_from_device_until_stopped(
      device(), kQuickSegments, [] { return true; });
  ASSERT_TRUE(segment) << segment.error();
  EXPECT_FALSE(segment->has_value());
  // One built stream shows that the device was set up before the predicate was first asked.
  EXPECT_EQ(host_.built_configs().size(), 1u);
}

// Records the sequence numbers of the chunks pushed to a threshold stream.
class SequenceLog final : public vad::VadBackend {
 public:
  std::string_view name() const override { return "sequence-log"; }
  VoiceResult<std::unique_ptr<vad::VadStream>> start_stream(
      std::uint32_t sample_rate, const vad::VadConfig& config) const override {
    // A failure to start the inner detector is returned as it is, and no logging stream is
    // created.
    auto inner = QV_TRY(vad::ThresholdVadBackend().start_stream(sample_rate, config));
    return std::make_unique<Stream>(std::move(inner), sequences_);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::uint64_t> sequences() const {
    const std::lock_guard lock(sequences_->mutex);
    return sequences_->values;
  }

 private:
  // Owned jointly by the backend and its streams, so the numbers can still be read once the
  // recorder has destroyed its stream.
  struct Shared {
    std::mutex mutex;
    std::vector<std::uint64_t> values;
  };
  class Stream final : public vad::VadStream {
   public:
    Stream(std::unique_ptr<vad::VadStream> inner, std::shared_ptr<Shared> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    VoiceResult<vad::VadChunkOutput> push_chunk(vad::AudioChunk chunk) override {
      {
        // The number is read before the chunk is moved into the inner stream. The block ends the
        // lock there, so detection runs without it.
        const std::lock_guard lock(log_->mutex);
        log_->values.push_back(chunk.sequence);
      }
      return inner_->push_chunk(std::move(chunk));
    }
    VoiceResult<vad::VadChunkOutput> finish() override { return inner_->finish(); }

   private:
    std::unique_ptr<vad::VadStream> inner_;
    std::shared_ptr<Shared> log_;
  };
  // The pointer leads to a non-const object, which lets the const start_stream hand its streams a
  // log they can write to.
  std::shared_ptr<Shared> sequences_ = std::make_shared<Shared>();
};

TEST_F(RecorderTest, ChunksAreNumberedWithoutGapsAndEmptyPollsPushNothing) {
  const AudioObjectId mic = add_default(f32_device(1000));
  const auto log = std::make_shared<SequenceLog>();
  // Uses the logging detector in place of the default one of recorder_; the test keeps its own
  // pointer to read the log afterwards.
  const AudioRecorder recorder(16000, clock_, log);
  const auto segment = recorder.record_vad_segment_from_device_until_stopped(
      device(), kQuickSegments,
      script(mic, {{}, {0.5f, 0.5f}, {}, {}, {0.5f}, {}, std::vector<float>(10, 0.0f)}));
  ASSERT_TRUE(segment) << segment.error();
  ASSERT_TRUE(segment->has_value());
  // The speech of two chunks, 2 + 1 samples, is joined into one segment, and the ten zeros of the
  // last chunk close it.
  EXPECT_EQ((*segment)->samples, std::vector<float>(3, 0.5f));
  // Seven polls, three of them with samples: the numbers count chunks pushed, not polls made.
  EXPECT_EQ(log->sequences(), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(RecorderTest, ARefusedDetectorConfigurationIsTheDetectorsError) {
  add_default(f32_device(1000));
  vad::VadConfig config = kQuickSegments;
  config.max_segment_ms = 0;
  const auto segment =
      recorder_.record_vad_segment_from_device_until_stopped(device(), config, [] { return true; });
  ASSERT_FALSE(segment);
  // The kind is Config and not Recording, so the recorder passes the detector's error on without
  // wrapping it as one of its own.
  EXPECT_EQ(segment.error().kind(), VoiceErrorKind::Config);
  EXPECT_EQ(host_.open_streams(), 0u);
}

}  // namespace
}  // namespace qv_voice::recorder
