/*
 * Tests the replay host, which plays WAV files as if they were input devices, from sample
 * conversion up to the JSON description and the environment variable that select it. Most stream
 * tests write small files into the fixture's directory, describe a device, and let play() build
 * and start a stream. A Listener turns what the handlers receive into text under a mutex, and the
 * test thread waits for a number of deliveries or errors before comparing. The later tests read
 * descriptions from disk, and the host lookup runs in forked children.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>

#include "qv_platform/audio/replay_host.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/forked_child.hpp"
#include "qv_testkit/riff_files.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_platform::audio {
namespace {

using namespace std::chrono_literals;
using qv_testkit::format_chunk;
using qv_testkit::riff_file;

// A guard against a stream that never delivers; tests wait on events, and
// only a failing one ever waits this long.
constexpr auto kPatience = 10s;

std::string value_text(float value) {
  char text[32];
  // Nine significant digits are enough to tell any two float values apart, so equal text means
  // equal samples.
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}
std::string value_text(double value) {
  // Narrowing to float lets the f64 case expect the same text as the f32 case; digits beyond float
  // precision are not compared.
  return value_text(static_cast<float>(value));
}
std::string value_text(I24 value) {
  return std::to_string(value.value);
}
std::string value_text(U24 value) {
  return std::to_string(value.value);
}
template <std::integral T>
std::string value_text(T value) {
  // Eight-bit values are promoted to int by this call, so they print as numbers and not as
  // characters. Floats and the 24-bit types do not satisfy the constraint and take the overloads
  // above.
  return std::to_string(value);
}

// The stored values of a delivery, separated by blanks.
std::string text_of(const InputSamples& samples) {
  return std::visit(
      [](auto values) {
        std::string text;
        for (const auto value : values)
          text += (text.empty() ? "" : " ") + value_text(value);
        return text;
      },
      samples);
}

// Everything a stream handed to its handlers, for a test thread to wait on.
class Listener {
 public:
  InputDataCallback callback_for(SampleFormat format) {
    // The handler captures this Listener by address, so the Listener must outlive the stream. The
    // tests declare it before the stream, which destroys them in the right order.
    return *input_callback_for(format, [this](const InputSamples& samples) {
      const std::lock_guard lock(mutex_);
      // Converting to text inside the handler means that nothing refers to the samples once it has
      // returned.
      deliveries_.push_back(text_of(samples));
      changed_.notify_all();
    });
  }
  StreamErrorCallback error_callback() {
    return [this](const AudioError& error) {
      const std::lock_guard lock(mutex_);
      errors_.push_back(error.message);
      changed_.notify_all();
    };
  }

  // The first `count` deliveries, once they have come.
  std::vector<std::string> first_deliveries(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The wait also ends when the time runs out, so the result can be shorter than count. Callers
    // therefore check the size or compare the whole vector.
    changed_.wait_for(lock, kPatience, [&] { return deliveries_.size() >= count; });
    return {deliveries_.begin(),
            deliveries_.begin() + static_cast<std::ptrdiff_t>(std::min(count, deliveries_.size()))};
  }
  // Every delivery so far.
  std::vector<std::string> deliveries() {
    const std::lock_guard lock(mutex_);
    return deliveries_;
  }
  std::vector<std::string> first_errors(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return errors_.size() >= count; });
    // Unlike first_deliveries, this is not cut to count, so a surplus error that has already
    // arrived makes an exact comparison fail.
    return errors_;
  }

 private:
  // Guards both vectors. The one condition variable serves both as well, which works because each
  // waiter rechecks its own predicate when woken.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> deliveries_;
  std::vector<std::string> errors_;
};

void write_file(const std::filesystem::path& path, const qv_testkit::Bytes& bytes) {
  // The stream closes on return, so the bytes are flushed before a host opens the file.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string text_of_file(const std::filesystem::path& path) {
  // A file that does not exist yet reads as empty text, which lets a test poll the journal before
  // anything has been written to it.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples are interleaved, so {1, 2, 3, 4} with two channels makes two frames, (1, 2) and (3,
// 4). A frame takes two bytes per channel, hence the block align.
qv_testkit::Bytes pcm16_file(std::initializer_list<std::int16_t> samples, std::uint32_t rate,
                             std::uint16_t channels = 1) {
  return riff_file({format_chunk({.channels = channels,
                                  .sample_rate = rate,
                                  .block_align = static_cast<std::uint16_t>(2 * channels)}),
                    {"data", qv_testkit::le16(samples)}});
}

// One replayed device at 1000 Hz (10-frame buffers), fast enough that tests
// take a few milliseconds.
class ReplayFixture : public ::testing::Test {
 protected:
  // Only describes the device: the names are joined to the temporary directory and no file is
  // opened. The device is marked as the default because play() looks it up that way.
  ReplayDeviceSpec device(SampleFormat format, std::vector<std::string> files,
                          std::uint16_t channels = 1) {
    ReplayDeviceSpec spec;
    spec.uid = "mic";
    spec.name = "Mic";
    spec.is_default = true;
    spec.config = {channels, 1000, format};
    for (const std::string& name : files)
      spec.files.push_back(dir_.path() / name);
    return spec;
  }
  void write(const std::string& name, const qv_testkit::Bytes& bytes) {
    write_file(dir_.path() / name, bytes);
  }

  // Builds and plays a stream on the host's default device.
  std::unique_ptr<InputStream> play(ReplayHost& host, Listener& listener) {
    auto device = host.default_input_device();
    // EXPECT_ is used because the ASSERT_ macros return without a value, which a function
    // returning a stream cannot do.
    EXPECT_TRUE(device) << device.error().message;
    const StreamConfig config = *(*device)->default_input_config();
    // The handler is made for the format the device reports, since building a stream with a
    // handler of another format is refused.
    auto stream = (*device)->build_input_stream(config, listener.callback_for(config.sample_format),
                                                listener.error_callback());
    EXPECT_TRUE(stream) << stream.error().message;
    const auto played = (*stream)->play();
    EXPECT_TRUE(played) << played.error().message;
    return std::move(*stream);
  }

  // Ten frames at 1000 Hz are 10 ms of sound; a speed factor of 50 shortens that to 0.2 ms.
  static constexpr double kSpeed = 50.0;
  // Each test gets its own fixture object and so its own directory. It outlives the hosts and
  // streams, which are locals of the test body.
  qv_testkit::TempDir dir_{"qv-replay"};
};

struct ConversionCase {
  std::string label;
  SampleFormat format;
  std::string file_values;  // the five values of the file, as the device stores them
  std::string silence;
};
// GoogleTest finds this through the argument's namespace and prints the label in place of a dump
// of the struct.
void PrintTo(const ConversionCase& c, std::ostream* out) {
  *out << c.label;
}

class ReplayConversion : public ReplayFixture,
                         public ::testing::WithParamInterface<ConversionCase> {};

// Widening is exact; narrowing to 8 bits drops the low byte, rounding down.
TEST_P(ReplayConversion, DeliversTheFileInTheDeviceFormatThenSilence) {
  // The values are both extremes and the steps on either side of zero, where rounding and sign
  // errors show. Five frames do not fill a 10-frame buffer, so the end of the file is covered too.
  write("ramp.wav", pcm16_file({-32768, -1, 0, 1, 32767}, 1000));
  ReplayHost host({kSpeed, {device(GetParam().format, {"ramp.wav"})}});
  Listener listener;
  const auto stream = play(host, listener);

  const auto deliveries = listener.first_deliveries(2);
  ASSERT_EQ(deliveries.size(), 2u);
  // The delivery that ends the file is short: it holds the five values alone, with no silence
  // appended to fill the buffer.
  EXPECT_EQ(deliveries[0], GetParam().file_values);
  // One device channel makes a full buffer ten silent samples. For unsigned formats silence is the
  // midpoint of the range, not zero.
  std::string silence;
  for (int frame = 0; frame < 10; ++frame)
    silence += (frame == 0 ? "" : " ") + GetParam().silence;
  EXPECT_EQ(deliveries[1], silence);
}

// Wider integers multiply by a power of two: 32767 becomes 32767 * 256 = 8388352 in i24. Unsigned
// formats first add 32768, so -1 becomes 32767 and, with the low byte dropped, 127 in u8. Rounding
// down is why -1 stays -1 in i8 while 1 becomes 0. Floats divide by 32768, so 32767 gives
// 0.999969482 and full scale is reached only on the negative side.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReplayConversion,
    ::testing::Values(
        ConversionCase{"i8", SampleFormat::I8, "-128 -1 0 0 127", "0"},
        ConversionCase{"i16", SampleFormat::I16, "-32768 -1 0 1 32767", "0"},
        ConversionCase{"i24", SampleFormat::I24, "-8388608 -256 0 256 8388352", "0"},
        ConversionCase{"i32", SampleFormat::I32, "-2147483648 -65536 0 65536 2147418112", "0"},
        ConversionCase{"i64", SampleFormat::I64,
                       "-9223372036854775808 -281474976710656 0 281474976710656 "
                       "9223090561878065152",
                       "0"},
        ConversionCase{"u8", SampleFormat::U8, "0 127 128 128 255", "128"},
        ConversionCase{"u16", SampleFormat::U16, "0 32767 32768 32769 65535", "32768"},
        ConversionCase{"u24", SampleFormat::U24, "0 8388352 8388608 8388864 16776960", "8388608"},
        ConversionCase{"u32", SampleFormat::U32, "0 2147418112 2147483648 2147549184 4294901760",
                       "2147483648"},
        ConversionCase{"u64", SampleFormat::U64,
                       "0 9223090561878065152 9223372036854775808 9223653511831486464 "
                       "18446462598732840960",
                       "9223372036854775808"},
        ConversionCase{"f32", SampleFormat::F32, "-1 -3.05175781e-05 0 3.05175781e-05 0.999969482",
                       "0"},
        ConversionCase{"f64", SampleFormat::F64, "-1 -3.05175781e-05 0 3.05175781e-05 0.999969482",
                       "0"}),
    qv_testkit::NameFromLabel{});

TEST_F(ReplayFixture, FloatAndEightBitFilesReachIntegerFormats) {
  // Floats are clamped, NaN is silence, and values are rounded to the nearest step.
  write("float.wav",
        riff_file({format_chunk({.tag = 3, .sample_rate = 1000, .block_align = 4, .bits = 32}),
                   {"data", qv_testkit::le_floats({-1.5f, -0.5f, 0.25f, 1.0f,
                                                   std::numeric_limits<float>::quiet_NaN()})}}));
  write("eight.wav", riff_file({format_chunk({.sample_rate = 1000, .block_align = 1, .bits = 8}),
                                {"data", {0, 128, 255}}}));
  ReplayHost host({kSpeed, {device(SampleFormat::I16, {"float.wav", "eight.wav"})}});

  Listener first;
  const auto first_stream = play(host, first);
  // Scaling is by 32768: -0.5 gives -16384 and 0.25 gives 8192. -1.5 is clamped to the minimum,
  // and 1.0 would be 32768, one too many, so it ends at 32767.
  EXPECT_EQ(first.first_deliveries(1), std::vector<std::string>{"-32768 -16384 8192 32767 0"});
  Listener second;
  const auto second_stream = play(host, second);
  // An eight-bit value is centred on 128 and multiplied by 256, so 255 becomes 127 * 256 = 32512,
  // short of the 16-bit maximum.
  EXPECT_EQ(second.first_deliveries(1), std::vector<std::string>{"-32768 0 32512"});
}

TEST_F(ReplayFixture, DeviceChannelsCycleThroughTheFileChannels) {
  write("stereo.wav", pcm16_file({1, 2, 3, 4}, 1000, 2));
  write("mono.wav", pcm16_file({5, 6}, 1000));
  ReplayHost host({kSpeed, {device(SampleFormat::I16, {"stereo.wav", "mono.wav"}, 3)}});

  Listener three_of_stereo;
  const auto stereo_stream = play(host, three_of_stereo);
  // Device channel c takes file channel c modulo the file's channel count, so the third channel of
  // each frame repeats the first: (1, 2) becomes 1 2 1 and (3, 4) becomes 3 4 3.
  EXPECT_EQ(three_of_stereo.first_deliveries(1), std::vector<std::string>{"1 2 1 3 4 3"});
  Listener three_of_mono;
  const auto mono_stream = play(host, three_of_mono);
  EXPECT_EQ(three_of_mono.first_deliveries(1), std::vector<std::string>{"5 5 5 6 6 6"});
}

TEST_F(ReplayFixture, EachStreamTakesTheNextFileAndAnEmptyQueueGivesSilence) {
  write("a.wav", pcm16_file({11}, 1000));
  write("b.wav", pcm16_file({22}, 1000));
  ReplayHost host({kSpeed, {device(SampleFormat::I16, {"a.wav", "b.wav"})}});

  std::vector<std::string> first_deliveries;
  for (int stream = 0; stream < 3; ++stream) {
    Listener listener;
    const auto playing = play(host, listener);
    // If nothing arrives in time the vector is empty, and at() throws, which fails the test
    // cleanly instead of reading past the end.
    first_deliveries.push_back(listener.first_deliveries(1).at(0));
  }
  // The one-sample files give one-sample deliveries. The third stream finds no file left and
  // starts with a full buffer of silence; it does not go back to a.wav.
  EXPECT_EQ(first_deliveries, (std::vector<std::string>{"11", "22", "0 0 0 0 0 0 0 0 0 0"}));
}

TEST_F(ReplayFixture, ThePlayedJournalNamesEachFileOnceItsLastSampleIsDelivered) {
  // 25 frames: buffers of 10, 10 and 5; then silence.
  std::initializer_list<std::int16_t> values = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                                14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  write("a.wav", pcm16_file(values, 1000));
  write("b.wav", pcm16_file({7}, 1000));
  const auto journal = dir_.path() / "played.log";
  ReplayHost host({kSpeed, {device(SampleFormat::I16, {"a.wav", "b.wav"})}, journal});
  // A journal line is the full path of the file followed by a newline.
  const auto line_of = [&](const std::string& name) {
    return (dir_.path() / name).string() + "\n";
  };

  Listener whole_file;
  const auto first = play(host, whole_file);
  ASSERT_TRUE(qv_testkit::eventually([&] { return text_of_file(journal) != ""; }));
  // Taken after the journal was seen to be non-empty, so the count shows what had been delivered
  // by then. At least three is asked for, not exactly three, because silence may have followed.
  const std::vector<std::string> delivered = whole_file.deliveries();
  ASSERT_GE(delivered.size(), 3u) << "the journal spoke before the file was delivered";
  EXPECT_EQ(delivered[2], "21 22 23 24 25");
  // b.wav is still queued at this point and must not be listed yet.
  EXPECT_EQ(text_of_file(journal), line_of("a.wav"));

  Listener one_sample;
  const auto second = play(host, one_sample);
  Listener silence_only;
  const auto third = play(host, silence_only);
  // Waiting for three buffers of the stream without a file gives a wrong extra line time to
  // appear. The exact comparison below would then never hold.
  ASSERT_EQ(silence_only.first_deliveries(3).size(), 3u);
  ASSERT_TRUE(qv_testkit::eventually([&] {
    return text_of_file(journal) == line_of("a.wav") + line_of("b.wav");
  })) << text_of_file(journal);
}

TEST_F(ReplayFixture, AnAsynchronousErrorIsReportedOnceWhileDeliveryGoesOn) {
  // With no files the stream delivers only silence, so the test counts the deliveries and ignores
  // their content.
  ReplayDeviceSpec spec = device(SampleFormat::I16, {});
  spec.fail.stream_error = ReplayStreamError{30, "device overloaded"};
  ReplayHost host({kSpeed, {spec}});
  Listener listener;
  const auto stream = play(host, listener);

  // An error repeated before this wait ends would lengthen the vector and fail the comparison.
  EXPECT_EQ(listener.first_errors(1), std::vector<std::string>{"device overloaded"});
  EXPECT_EQ(listener.first_deliveries(6).size(), 6u) << "delivery goes on after the error";
}

TEST_F(ReplayFixture, InjectedFailuresAndFilesThatCannotPlayAreReported) {
  write("fast.wav", pcm16_file({1}, 8000));
  ReplayDeviceSpec spec = device(SampleFormat::I16, {"fast.wav"});
  spec.fail.config = "config unreadable";
  ReplayHost unreadable({kSpeed, {spec}});
  // The device itself is still found; only the query for its configuration fails.
  EXPECT_EQ((*unreadable.default_input_device())->default_input_config().error().message,
            "config unreadable");

  ReplayHost wrong_rate({kSpeed, {device(SampleFormat::I16, {"fast.wav"})}});
  const auto mic = *wrong_rate.default_input_device();
  Listener listener;
  // The fixture's play() is bypassed because it expects each step to succeed. Building works here
  // even though the file has the wrong rate, and the mismatch comes out of the stream's own
  // play().
  auto stream = *mic->build_input_stream({1, 1000, SampleFormat::I16},
                                         listener.callback_for(SampleFormat::I16), {});
  EXPECT_EQ(stream->play().error().message,
            "cannot replay " + (dir_.path() / "fast.wav").string() +
                ": it is recorded at 8000 Hz and the device runs at 1000 Hz");

  // A handler for the wrong format is refused when the stream is built, before any file matters.
  const auto wrong_handler = mic->build_input_stream({1, 1000, SampleFormat::I16},
                                                     listener.callback_for(SampleFormat::F32), {});
  EXPECT_EQ(wrong_handler.error().message, "a handler of f32 samples cannot take a stream of i16");

  spec = device(SampleFormat::I16, {});
  spec.fail.build = "build refused";
  ReplayHost build_fails({kSpeed, {spec}});
  // The configuration comes straight from the spec, so the injected build failure is the first
  // thing that can go wrong.
  EXPECT_EQ((*build_fails.default_input_device())
                ->build_input_stream(spec.config, listener.callback_for(SampleFormat::I16), {})
                .error()
                .message,
            "build refused");
}

TEST_F(ReplayFixture, DevicesReportWhatTheDescriptionSays) {
  // Leaves uid unset, so asking for it later yields an error that names the device by its number.
  ReplayDeviceSpec speaker;
  speaker.name = "Speaker";
  speaker.input = false;
  // The format is only reported back here, never streamed. device() also marks this one as the
  // default input.
  ReplayDeviceSpec nameless = device(SampleFormat::DsdU16, {});
  nameless.uid.reset();
  nameless.name.reset();
  ReplayHost host({1.0, {speaker, nameless}});

  const auto devices = *host.devices();
  ASSERT_EQ(devices.size(), 2u);
  // Object ids are positions in the description counted from 1, so the default device, listed
  // second, has id 2.
  EXPECT_EQ(devices[0]->object_id(), AudioObjectId{1});
  // A device without input answers with an empty list, not with an error.
  EXPECT_TRUE(devices[0]->supported_input_configs()->empty());
  EXPECT_EQ(devices[0]->uid().error().message, "the UID of replay device 1 cannot be read");
  EXPECT_EQ(devices[1]->name().error().message, "the name of replay device 2 cannot be read");
  EXPECT_EQ(devices[1]->default_input_config()->sample_format, SampleFormat::DsdU16);
  EXPECT_EQ((*host.default_input_device())->object_id(), AudioObjectId{2});

  EXPECT_EQ(ReplayHost({}).default_input_device().error().message,
            "no replay device is marked as the default input");
}

// ---- the description file ----------------------------------------------------

TEST(ReplayDescription, ReadsDevicesWithFilesRelativeToTheDescription) {
  const qv_testkit::TempDir dir("qv-replay");
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // it is read below.
  std::ofstream(dir.path() / "replay.json") << R"({
    "speed": 4,
    "played_journal": "played.log",
    "devices": [
      {"uid": "usb", "name": null, "default": true, "channels": 2, "sample_rate": 44100,
       "sample_format": "u24", "files": ["a.wav", "/abs/b.wav"],
       "fail": {"start": "busy", "stream_error": {"after_ms": 5, "message": "glitch"}}},
      {"input": false}
    ]})";

  const auto description = read_replay_description(dir.path() / "replay.json");
  ASSERT_TRUE(description) << description.error();
  EXPECT_EQ(description->speed, 4.0);
  // The journal path, like the files, is resolved against the directory of the description, not
  // the working directory.
  EXPECT_EQ(description->played_journal, dir.path() / "played.log");
  ASSERT_EQ(description->devices.size(), 2u);
  const ReplayDeviceSpec& usb = description->devices[0];
  EXPECT_EQ(usb.uid, "usb");
  // A JSON null leaves the name absent.
  EXPECT_EQ(usb.name, std::nullopt);
  EXPECT_TRUE(usb.is_default);
  EXPECT_EQ(usb.config, (StreamConfig{2, 44100, SampleFormat::U24}));
  // An absolute path is kept as it is. Neither file exists, so reading the description does not
  // open them.
  EXPECT_EQ(usb.files, (std::vector<std::filesystem::path>{dir.path() / "a.wav", "/abs/b.wav"}));
  EXPECT_EQ(usb.fail.start, "busy");
  EXPECT_EQ(usb.fail.stream_error->after_ms, 5u);
  EXPECT_FALSE(description->devices[1].input);
  // The second device gives nothing but "input", so this pins the defaults: one channel, 48000 Hz,
  // f32.
  EXPECT_EQ(description->devices[1].config, (StreamConfig{1, 48000, SampleFormat::F32}));
}

// Holds a faulty description and the reason expected after the fixed prefix that names the file.
struct BadDescriptionCase {
  std::string label;
  std::string text;
  std::string reason;
};
void PrintTo(const BadDescriptionCase& c, std::ostream* out) {
  *out << c.label;
}

class BadReplayDescription : public ::testing::TestWithParam<BadDescriptionCase> {};

TEST_P(BadReplayDescription, NamesTheFileAndTheFault) {
  const qv_testkit::TempDir dir("qv-replay");
  const auto file = dir.path() / "replay.json";
  std::ofstream(file) << GetParam().text;
  EXPECT_EQ(read_replay_description(file).error().with_causes(),
            "cannot read the audio replay description " + file.string() + ": " + GetParam().reason);
}

// Columns count from 1 and point at the last character of a rejected value: in the first case the
// closing quote of "s16" is column 36, and in the second the 0 is column 11. Text that is not JSON
// fails at its first character.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadReplayDescription,
    ::testing::Values(
        BadDescriptionCase{"unknown_format", R"({"devices": [{"sample_format": "s16"}]})",
                           "invalid value: string \"s16\", expected a sample format such as "
                           "\"i16\" or \"f32\" at line 1 column 36"},
        BadDescriptionCase{"zero_speed", R"({"speed": 0})",
                           "invalid value: integer `0`, expected a speed factor above 0 at line "
                           "1 column 11"},
        BadDescriptionCase{"not_json", "devices", "expected value at line 1 column 1"}),
    qv_testkit::NameFromLabel{});

// The host is made once per process from the variable, so each case runs in
// a child of its own.
TEST(HostOfThisMachine, IsTheReplayOfTheDescriptionTheVariableNames) {
  const qv_testkit::TempDir dir("qv-replay");
  std::ofstream(dir.path() / "replay.json") << R"({"devices": [{"uid": "mic", "default": true}]})";
  const auto devices_of = [](const char* description) {
    // The returned function runs in the child and answers with a bool, because a GoogleTest
    // failure recorded there would not reach the parent. It keeps only the pointer, so the string
    // behind it must outlive the child's start.
    return [description] {
      // The variable has to be settled before host_of_this_machine is first called, since later
      // changes would not affect the host already made.
      if (description == nullptr)
        ::unsetenv("QV_AUDIO_REPLAY");
      else
        ::setenv("QV_AUDIO_REPLAY", description, 1);
      const auto host = host_of_this_machine();
      const auto devices = host->devices();
      // The replay host is expected in all three cases, even with the variable unset.
      if (host->name() != "replay")
        return false;
      // Without a description the list of devices is empty but valid, while asking for the default
      // input is an error.
      if (description == nullptr)
        return devices && devices->empty() && !host->default_input_device();
      // A description that cannot be read still yields a host; the failure appears when the
      // devices are listed, and it names the file.
      if (std::string_view(description).ends_with("missing.json"))
        return !devices && devices.error().message.find("missing.json") != std::string::npos;
      return devices && devices->size() == 1 && *(*devices)[0]->uid() == "mic" &&
             host->default_input_device().has_value();
    };
  };
  // Named variables keep the text alive while the pointers from c_str() are in use.
  const std::string described = (dir.path() / "replay.json").string();
  const std::string missing = (dir.path() / "missing.json").string();
  EXPECT_TRUE(qv_testkit::ForkedChild(devices_of(described.c_str())).setup_succeeded());
  EXPECT_TRUE(qv_testkit::ForkedChild(devices_of(missing.c_str())).setup_succeeded());
  EXPECT_TRUE(qv_testkit::ForkedChild(devices_of(nullptr)).setup_succeeded());
}

TEST(ReplayDescription, AMissingFileIsNamed) {
  // The reason has no line or column, because a file that cannot be opened never gets as far as
  // parsing.
  EXPECT_EQ(read_replay_description("/nonexistent/replay.json").error().with_causes(),
            "cannot read the audio replay description /nonexistent/replay.json: the file cannot "
            "be opened");
}

}  // namespace
}  // namespace qv_platform::audio
