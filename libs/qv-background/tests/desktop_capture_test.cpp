/*
 * Records through RealDesktopAudioCapture and AudioRecorder from replayed devices and compares the
 * audio with what the same samples give without a device. The sox-made fixtures are written to
 * files, a JSON description turns them into a ReplayHost, and the capture reads from that host
 * until a duration or a speech segment ends. The tests cover sample formats and rates, exact
 * lengths, errors during a recording, segments cut by voice detection, and devices that fail at
 * different steps. The last test uses a scripted host to show that a zero duration needs no
 * device.
 */
#include "qv_background/audio/desktop_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "qv_platform/audio/replay_host.hpp"
#include "qv_platform/wav_reader.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/scripted_audio_host.hpp"
#include "qv_testkit/sound_tools.hpp"
#include "qv_trace/capture.hpp"
#include "qv_voice/recorder/input_conversion.hpp"
#include "qv_voice/recorder/resample.hpp"

namespace qv_background::audio {
namespace {

using namespace std::chrono_literals;
using qv_platform::audio::ReplayHost;
using qv_platform::audio::SampleFormat;
using qv_voice::capture::AudioDeviceSelection;
using qv_voice::recorder::AudioRecorder;
using qv_voice::recorder::RecordingDuration;

// Leaves the duration, the end of a speech segment or a failure as the ways a recording can
// finish.
const qv_voice::recorder::StopPredicate kNeverStop = [] { return false; };

// Both rolls are zero, so no audio from around the speech is added to a segment. After 300 ms of
// silence the segment closes, long before the 10 s maximum.
constexpr qv_voice::vad::VadConfig kSpeechSegments{.min_speech_ms = 80,
                                                   .pre_roll_ms = 0,
                                                   .post_roll_ms = 0,
                                                   .silence_timeout_ms = 300,
                                                   .max_segment_ms = 10000,
                                                   .threshold = 0.01f};

// A spoken phrase replayed by devices of every kind. The replay runs eight
// times faster than real time; a recording is bounded by its file's length.
class ReplayedSpeech : public qv_testkit::SpokenPhraseSuite {
 protected:
  // The phrase as sox writes it at `rate` with `bits` per sample, cut to
  // 0.6 s; two channels differ (the second is the first at -0.5).
  static std::vector<std::uint8_t> fixture(const std::string& name, std::uint32_t rate,
                                           int channels, int bits,
                                           std::vector<std::string> effects = {}) {
    // The cut goes in front of the caller's effects and the remix after them, because sox applies
    // effects in order. A caller's "pad" therefore adds silence around the finished 0.6 s instead
    // of being cut off with the rest.
    effects.insert(effects.begin(), {"trim", "0", "0.6"});
    if (channels == 2)
      effects.insert(effects.end(), {"remix", "1", "1v-0.5"});
    // -D turns off sox's dither, which would otherwise add random noise when the sample size is
    // reduced.
    return phrase_->shaped(name, {"-D", "-r", std::to_string(rate), "-b", std::to_string(bits)},
                           effects);
  }

  // A replay host with one default device, read from a description file as
  // $QV_AUDIO_REPLAY would name it.
  std::shared_ptr<ReplayHost> host(const std::string& device_json, double speed = 8.0) {
    const auto description_file = phrase_->dir() / "replay.json";
    // The unnamed stream closes the file at the end of this statement, so the description is
    // complete when it is read back below. Each call overwrites the previous description.
    std::ofstream(description_file)
        << R"({"speed": )" << speed << R"(, "devices": [)" << device_json << "]}";
    auto description = qv_platform::audio::read_replay_description(description_file);
    EXPECT_TRUE(description) << description.error();
    return std::make_shared<ReplayHost>(std::move(*description));
  }
};

struct FormatCase {
  std::string label;
  std::string sample_format;
  int device_channels;  // 0: a device that reports no channel count
  std::uint32_t rate;
  int file_bits;  // 8-bit files for the 8-bit formats, so that nothing is lost
};
void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.label;
}

class ReplayedFormats : public ReplayedSpeech, public ::testing::WithParamInterface<FormatCase> {
 protected:
  // What the capture must produce: the file's own samples mixed to mono,
  // resampled to 16 kHz and encoded, as the pipeline does without a device.
  static std::vector<float> pipeline_output(const std::vector<std::uint8_t>& file) {
    const auto header = *qv_platform::wav::read_header(file);
    const auto values = *qv_platform::wav::read_i16_samples(file, header);
    auto buffer = std::make_shared<qv_voice::recorder::CaptureBuffer>();
    // The returned function mixes interleaved samples to mono and puts them into `buffer`, which
    // is why the buffer is shared and read after the calls.
    const auto mix = qv_voice::recorder::InputDataHandler::segment(buffer, header.channels);
    // An 8-bit file has to take the handler's int8_t path, not the int16_t one. The narrowing
    // keeps the values as long as the reader gives them in the range -128 to 127.
    if (header.bits_per_sample == 8) {
      const std::vector<std::int8_t> narrow(values.begin(), values.end());
      mix(std::span<const std::int8_t>(narrow));
    } else {
      mix(std::span<const std::int16_t>(values));
    }
    const auto resampled =
        qv_voice::recorder::resample_linear_mono(buffer->copy(), header.sample_rate, 16000);
    // Encoding and decoding again puts the expected samples through the same 16-bit rounding as
    // the recording, so that the two can be compared for equality.
    return AudioRecorder::decode_wav(*AudioRecorder::encode_wav(resampled, 16000))->samples;
  }
};

TEST_P(ReplayedFormats, GiveTheWavOfThePipelineWithinOnePollOfTheFilesLength) {
  const FormatCase& c = GetParam();
  // A device that reports no channels still needs a file with at least one, so the zero case plays
  // a mono file.
  const int file_channels = std::max(c.device_channels, 1);
  const auto file = fixture(c.label + ".wav", c.rate, file_channels, c.file_bits);
  const auto header = *qv_platform::wav::read_header(file);
  // A frame holds one sample per channel: 0.6 s of 16-bit stereo at 48 kHz is 115200 bytes / (2 *
  // 2) = 28800 frames.
  const std::size_t frames = header.data_length / (header.channels * header.bytes_per_sample);
  RealDesktopAudioCapture capture(
      host(R"({"uid": "mic", "default": true, "channels": )" + std::to_string(c.device_channels) +
           R"(, "sample_rate": )" + std::to_string(c.rate) + R"(, "sample_format": ")" +
           c.sample_format + R"(", "files": [")" + c.label + R"(.wav"]})"));

  // Rounded up to a whole nanosecond, so that the limit cannot fall just short of the last frame.
  const auto length = std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * 1e9 / c.rate)));
  const auto wav = capture.record_until_stopped(AudioDeviceSelection(),
                                                RecordingDuration::of(length), kNeverStop);
  ASSERT_TRUE(wav) << wav.error().with_causes();

  const auto recorded = *AudioRecorder::decode_wav(*wav);
  EXPECT_EQ(recorded.sample_rate, 16000u);
  const std::vector<float> expected = pipeline_output(file);
  // One fiftieth of a second at 16 kHz, or 320 samples, is how far the two lengths may differ.
  const std::size_t one_poll = 16000 / 50;
  // The sizes are unsigned, so the smaller is taken from the larger; a plain difference could wrap
  // around to a huge number.
  ASSERT_LE(std::max(recorded.samples.size(), expected.size()) -
                std::min(recorded.samples.size(), expected.size()),
            one_poll);
  // The last sample may interpolate towards what followed the file.
  const std::size_t common = std::min(recorded.samples.size(), expected.size()) - 1;
  EXPECT_TRUE(
      std::equal(recorded.samples.begin(), recorded.samples.begin() + common, expected.begin()))
      << "the recording differs from the pipeline's output";
}

// The rates cover all three directions of resampling: 8000 is raised to 16 kHz, 16000 stays as it
// is, and the others, up to 96000, are lowered.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReplayedFormats,
    ::testing::Values(
        FormatCase{"i8", "i8", 1, 16000, 8}, FormatCase{"u8", "u8", 2, 48000, 8},
        FormatCase{"i16", "i16", 1, 48000, 16}, FormatCase{"i24", "i24", 2, 44100, 16},
        FormatCase{"i32", "i32", 1, 22050, 16}, FormatCase{"i64", "i64", 2, 48000, 16},
        FormatCase{"u16", "u16", 1, 8000, 16}, FormatCase{"u24", "u24", 2, 48000, 16},
        FormatCase{"u32", "u32", 1, 96000, 16}, FormatCase{"u64", "u64", 1, 16000, 16},
        FormatCase{"f32", "f32", 2, 48000, 16}, FormatCase{"f64", "f64", 1, 44100, 16},
        FormatCase{"zero_channels", "f32", 0, 48000, 16}),
    qv_testkit::NameFromLabel{});

TEST_F(ReplayedSpeech, HalfASecondAt48kHzIs24000SamplesEvenWhenTheDeviceRunsFaster) {
  (void)fixture("phrase48k.wav", 48000, 1, 16);
  const auto replay = host(R"({"default": true, "files": ["phrase48k.wav"]})", 4.0);
  // A raw recording keeps the device's rate and not the recorder's 16000. Half a second is thus
  // 48000 * 0.5 = 24000 samples, and whatever the faster replay delivers beyond that must be cut
  // off.
  const auto recorded = AudioRecorder(16000).record_raw_from_device_until_stopped(
      **replay->default_input_device(), RecordingDuration::of(500ms), kNeverStop);
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(recorded->samples.size(), 24000u);
  EXPECT_EQ(recorded->sample_rate, 48000u);
}

TEST_F(ReplayedSpeech, AnAsynchronousErrorIsLoggedWhileRecordingContinues) {
  // Takes in errors only, so the count of one below is not disturbed by messages of lower levels.
  // It is installed before the capture starts, or the stream's error could be missed.
  qv_trace::CaptureSubscriber capture_log(qv_trace::Level::error);
  const qv_trace::ScopedSubscriber installed(capture_log);
  (void)fixture("phrase16k.wav", 16000, 1, 16);
  // The error comes at 100 ms of a 600 ms recording, which leaves most of the audio still to be
  // delivered.
  RealDesktopAudioCapture capture(host(
      R"({"default": true, "sample_rate": 16000, "files": ["phrase16k.wav"],
          "fail": {"stream_error": {"after_ms": 100, "message": "clock drift"}}})"));

  const auto wav = capture.record_until_stopped(AudioDeviceSelection(),
                                                RecordingDuration::of(600ms), kNeverStop);
  ASSERT_TRUE(wav) << wav.error().with_causes();
  // 0.6 s * 16000 = 9600, the full length, so the error cost no samples.
  EXPECT_EQ(AudioRecorder::decode_wav(*wav)->samples.size(), 9600u);
  const auto events = capture_log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Audio stream error: clock drift");
}

// The file is 0.4 s of silence, 0.6 s of phrase and 1.0 s of silence, the last well over the 300
// ms that close a segment. In 16 bits the threshold 0.01 becomes 327 of 32767, about 0.00998, so
// the first sample is compared with the slightly lower 0.0099.
TEST_F(ReplayedSpeech, ASegmentIsTheSpeechBetweenSilences) {
  (void)fixture("padded.wav", 48000, 1, 16, {"pad", "0.4", "1.0"});
  RealDesktopAudioCapture capture(host(R"({"default": true, "files": ["padded.wav"]})"));
  const auto wav =
      capture.record_vad_segment_until_stopped(AudioDeviceSelection(), kSpeechSegments, kNeverStop);
  ASSERT_TRUE(wav) << wav.error().with_causes();
  // Two layers are checked: the outer one says that the capture did not fail, the inner one that a
  // segment was found.
  ASSERT_TRUE(wav->has_value()) << "the silence after the phrase closes its segment";
  const auto segment = *AudioRecorder::decode_wav(**wav);
  EXPECT_EQ(segment.sample_rate, 16000u);
  // Some of the 0.6 s of speech; none of the 0.4 s of leading silence.
  EXPECT_GT(segment.samples.size(), 16000u * 80 / 1000);
  // 600 ms at 16 kHz is 9600 samples; the lower bound, the 80 ms minimum, is 1280.
  EXPECT_LE(segment.samples.size(), 16000u * 600 / 1000);
  // It opens on speech: a sample at the threshold, less what 16-bit encoding cuts off.
  EXPECT_GE(std::abs(segment.samples.front()), 0.0099f);
}

struct DeviceFailureCase {
  std::string label;
  std::string device_json;
  std::string message;
};
void PrintTo(const DeviceFailureCase& c, std::ostream* out) {
  *out << c.label;
}

class ReplayedDeviceFailure : public ReplayedSpeech,
                              public ::testing::WithParamInterface<DeviceFailureCase> {};

// Both ways of recording must report the same single message. They share one capture object, so
// the first failure must not change what the second call reports.
TEST_P(ReplayedDeviceFailure, GivesItsText) {
  RealDesktopAudioCapture capture(host(GetParam().device_json));
  const auto wav = capture.record_until_stopped(AudioDeviceSelection(),
                                                RecordingDuration::of_seconds(1), kNeverStop);
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error().chain(), std::vector<std::string>{GetParam().message});
  const auto segment =
      capture.record_vad_segment_until_stopped(AudioDeviceSelection(), kSpeechSegments, kNeverStop);
  ASSERT_FALSE(segment);
  EXPECT_EQ(segment.error().chain(), std::vector<std::string>{GetParam().message});
}

// The cases fail at different steps: the sample format, reading the configuration, building the
// stream, starting it, and finding a device. The last has a device, but none marked as default.
INSTANTIATE_TEST_SUITE_P(
    Devices, ReplayedDeviceFailure,
    ::testing::Values(
        DeviceFailureCase{"dsd", R"({"default": true, "sample_format": "dsdu16"})",
                          "Audio recording error: Unsupported DSD input sample format: dsdu16"},
        DeviceFailureCase{
            "unreadable_config",
            R"({"default": true, "fail": {"config": "kAudioHardwareBadObjectError"}})",
            "Audio recording error: Failed to read default input config: "
            "kAudioHardwareBadObjectError"},
        DeviceFailureCase{"build", R"({"default": true, "fail": {"build": "device in use"}})",
                          "Audio recording error: Failed to build input stream: device in use"},
        DeviceFailureCase{"start", R"({"default": true, "fail": {"start": "permission denied"}})",
                          "Audio recording error: Failed to start stream: permission denied"},
        DeviceFailureCase{"no_default_device", R"({"uid": "mic"})",
                          "Audio recording error: No input device available"}),
    qv_testkit::NameFromLabel{});

TEST(DesktopCapture, AZeroDurationGivesTheEmptyFileWithoutTouchingADevice) {
  auto host = std::make_shared<qv_testkit::ScriptedAudioHost>();
  // Any attempt to list devices would now fail, and the selection by id below names a device that
  // would have to be looked up.
  host->fail_enumeration("no device may be touched");
  RealDesktopAudioCapture capture(host);
  const auto wav = capture.record_until_stopped(AudioDeviceSelection::id("scripted:mic"),
                                                RecordingDuration{}, kNeverStop);
  ASSERT_TRUE(wav) << wav.error().with_causes();
  // 44 bytes is the length of a plain PCM WAV header, with no sample data behind it.
  EXPECT_EQ(wav->size(), 44u);
  EXPECT_EQ(*wav, *AudioRecorder::encode_wav({}, 16000));
  EXPECT_TRUE(host->built_configs().empty());
}

}  // namespace
}  // namespace qv_background::audio
