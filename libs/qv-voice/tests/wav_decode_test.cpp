/*
 * Checks WAV decoding from two sides. Files built byte by byte cover sample scaling, chunk layout
 * and the exact message for each kind of damage. Files shaped by sox from a spoken phrase are then
 * decoded and compared with what sox itself reads from them. In those tests `shaped` has to come
 * first, because it returns the bytes to decode and the sox helpers then open the file under the
 * same name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "case_label.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/riff_files.hpp"
#include "qv_testkit/sound_tools.hpp"
#include "qv_voice/recorder/audio_recorder.hpp"

namespace qv_voice::recorder {
namespace {

using qv_voice::testing::PrintTo;

using qv_testkit::Bytes;
using qv_testkit::Chunk;
using qv_testkit::extensible_format_chunk;
using qv_testkit::format_chunk;
using qv_testkit::riff_file;

// ---- hand-built files ------------------------------------------------------

struct DecodedCase {
  std::string label;
  Bytes file;
  DecodedWav expected;
};

class DecodeBuilt : public ::testing::TestWithParam<DecodedCase> {};

// The whole `DecodedWav` is compared, so the sample rate is checked along with the samples.
TEST_P(DecodeBuilt, ReadsTheSamples) {
  const auto decoded = AudioRecorder::decode_wav(GetParam().file);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecodeBuilt,
    ::testing::Values(
        // 8-bit samples are the stored byte minus 128, over 32767.
        DecodedCase{
            "eight_bit_range",
            riff_file({format_chunk({.block_align = 1, .bits = 8}), {"data", {0, 128, 255}}}),
            {{-128.0f / 32767, 0.0f, 127.0f / 32767}, 16000}},
        DecodedCase{"sixteen_bit_stereo_interleaved",
                    riff_file({format_chunk({.channels = 2, .sample_rate = 8000, .block_align = 4}),
                               {"data", qv_testkit::le16({32767, -32768, 0, 1})}}),
                    {{1.0f, -32768.0f / 32767, 0.0f, 1.0f / 32767}, 8000}},
        DecodedCase{"float_unchanged",
                    riff_file({format_chunk({.tag = 3, .block_align = 4, .bits = 32}),
                               {"data", qv_testkit::le_floats({1.5f, -0.25f})}}),
                    {{1.5f, -0.25f}, 16000}},
        DecodedCase{"extensible_float",
                    riff_file({extensible_format_chunk(1, 32, 3),
                               {"data", qv_testkit::le_floats({0.125f})}}),
                    {{0.125f}, 16000}},
        // An odd-length chunk carries a pad byte that must be skipped too.
        DecodedCase{"odd_chunk_before_data",
                    riff_file({format_chunk({}),
                               {"LIST", {'a', 'b', 'c'}},
                               {"data", qv_testkit::le16({-32767})}}),
                    {{-1.0f}, 16000}},
        DecodedCase{"empty_data", riff_file({format_chunk({}), {"data", {}}}), {{}, 16000}}),
    qv_testkit::NameFromLabel{});

struct RefusedCase {
  std::string label;
  Bytes file;
  // The text without the prefix that `VoiceError` adds on display. It starts with "WAV decode
  // error" for a bad structure or format and with "WAV sample read error" when the samples
  // themselves cannot be read.
  std::string message;
};

class DecodeRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DecodeRefused, NamesWhatIsWrong) {
  const auto decoded = AudioRecorder::decode_wav(GetParam().file);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), VoiceError::recording(GetParam().message));
}

// Two valid 16-bit samples, so in the cases that use it the refusal comes from something other
// than the data.
const Chunk kData16 = {"data", qv_testkit::le16({1, 2})};

// A third value in a chunk replaces the size its header claims. In `chunk_past_end` the 16
// remaining bytes are the 4 of the LIST chunk plus the 12 of the data chunk after it, 8 of header
// and 4 of samples. In `block_align` two channels of 16 bits need 4-byte frames while the header
// still says 2. `data_before_fmt` shows that order matters even when both chunks are present.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodeRefused,
    ::testing::Values(
        RefusedCase{"short_file",
                    {'R', 'I', 'F', 'F'},
                    "WAV decode error: file ends inside the RIFF header: 4 bytes"},
        RefusedCase{"not_riff", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
                    "WAV decode error: no RIFF tag found"},
        RefusedCase{"not_wave", riff_file({format_chunk({}), kData16}, "AVI "),
                    "WAV decode error: no WAVE tag found"},
        RefusedCase{"no_fmt", riff_file({{"LIST", {1, 2}}}),
                    "WAV decode error: no fmt chunk found"},
        RefusedCase{"no_data", riff_file({format_chunk({})}),
                    "WAV decode error: no data chunk found"},
        RefusedCase{"data_before_fmt", riff_file({kData16, format_chunk({})}),
                    "WAV decode error: data chunk comes before the fmt chunk"},
        RefusedCase{"two_fmt", riff_file({format_chunk({}), format_chunk({}), kData16}),
                    "WAV decode error: more than one fmt chunk"},
        RefusedCase{"fmt_too_short", riff_file({{"fmt ", Bytes(14, 1)}, kData16}),
                    "WAV decode error: fmt chunk is too short: 14 bytes, at least 16 expected"},
        RefusedCase{"adpcm", riff_file({format_chunk({.tag = 2}), kData16}),
                    "WAV decode error: unsupported format tag 0x0002"},
        RefusedCase{"no_channels", riff_file({format_chunk({.channels = 0}), kData16}),
                    "WAV decode error: fmt chunk has 0 channels"},
        RefusedCase{"no_bits", riff_file({format_chunk({.bits = 0}), kData16}),
                    "WAV decode error: fmt chunk has 0 bits per sample"},
        RefusedCase{"block_align", riff_file({format_chunk({.channels = 2}), kData16}),
                    "WAV decode error: block align 2 does not match 2 channels of 16 bits"},
        RefusedCase{"partial_frame", riff_file({format_chunk({}), {"data", {1, 2, 3}}}),
                    "WAV decode error: data length 3 is not a whole number of 2-byte frames"},
        RefusedCase{"chunk_past_end",
                    riff_file({format_chunk({}), {"LIST", {1, 2, 3, 4}, 1000}, kData16}),
                    "WAV decode error: chunk \"LIST\" claims 1000 bytes but only 16 remain"},
        RefusedCase{"extensible_too_short", riff_file({format_chunk({.tag = 0xFFFE}), kData16}),
                    "WAV decode error: extensible fmt chunk is too short: 16 bytes, at least 40 "
                    "expected"},
        RefusedCase{"extensible_unknown_guid",
                    riff_file({extensible_format_chunk(1, 16, 1, false), kData16}),
                    "WAV decode error: extensible fmt chunk has an unknown sub-format GUID"},
        RefusedCase{"extensible_alaw", riff_file({extensible_format_chunk(1, 16, 6), kData16}),
                    "WAV decode error: unsupported extensible sub-format 0x0006"},
        RefusedCase{"float_16_bit", riff_file({format_chunk({.tag = 3}), kData16}),
                    "WAV sample read error: only 32-bit float samples can be read, not 16-bit "
                    "ones"},
        // A size field must never size an allocation: this claim is a
        // truncated file, found before anything is reserved.
        RefusedCase{"data_claims_4_gib",
                    riff_file({format_chunk({}), {"data", {1, 2, 3, 4}, 0xFFFFFFF0u}}),
                    "WAV sample read error: data chunk claims 4294967280 bytes but only 4 "
                    "remain: the file is truncated"}),
    qv_testkit::NameFromLabel{});

// ---- files made by espeak-ng and sox --------------------------------------

class DecodeSoxFiles : public qv_testkit::SpokenPhraseSuite {
 protected:
  // sox's own reading of `name`'s samples: raw values of `raw_format`.
  static Bytes sox_raw(const std::string& name, const std::vector<std::string>& raw_format) {
    // sox applies format options to the file named after them, so `raw_format` has to stand
    // between the input and the final dash, which means standard output.
    std::vector<std::string> argv = {"sox", (phrase_->dir() / name).string(), "-t", "raw"};
    argv.insert(argv.end(), raw_format.begin(), raw_format.end());
    argv.push_back("-");
    const auto raw = qv_testkit::run_tool(argv);
    // A failed run gives no bytes here, and the mismatch shows up when the caller compares them
    // with the decoded samples.
    return raw ? Bytes(raw->begin(), raw->end()) : Bytes{};
  }
  // The answer keeps the newline that sox prints, which is why callers append one to their own
  // number before comparing.
  static std::string sox_info(const std::string& name, const std::string& option) {
    return qv_testkit::run_tool({"sox", "--i", option, (phrase_->dir() / name).string()})
        .value_or("");
  }
};

TEST_F(DecodeSoxFiles, FloatStereoAt48kComesBackInterleaved) {
  // The right channel is the left one times -0.5, so the order shows.
  const Bytes file = phrase_->shaped("f32-stereo.wav",
                                     {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"},
                                     {"remix", "1", "1v-0.5", "trim", "0.3", "0.01"});
  const auto decoded = AudioRecorder::decode_wav(file);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->sample_rate, 48000u);
  // `-s` counts samples per channel, while `samples` holds both channels, hence the division by 2.
  EXPECT_EQ(std::to_string(decoded->samples.size() / 2) + "\n", sox_info("f32-stereo.wav", "-s"));

  const std::vector<float> sox_samples =
      qv_testkit::floats_of_raw(sox_raw("f32-stereo.wav", {"-e", "floating-point", "-b", "32"}));
  // Must stop the test on a mismatch, because the loop below indexes both vectors with the same
  // `i`.
  ASSERT_EQ(sox_samples.size(), decoded->samples.size());
  float loudest = 0.0f;
  for (std::size_t i = 0; i < sox_samples.size(); i += 2) {
    // sox passes floats through its 32-bit integer samples: one step of those.
    EXPECT_NEAR(decoded->samples[i], sox_samples[i], 0x1p-31);
    // Compares the two channels of the decoded frame with each other, so swapped or shifted
    // channels fail even if sox's reading were wrong in the same way.
    EXPECT_NEAR(decoded->samples[i + 1], -0.5f * decoded->samples[i], 1e-6);
    loudest = std::max(loudest, std::fabs(decoded->samples[i]));
  }
  // Silence would pass every check above, since zero times -0.5 is still zero.
  EXPECT_GT(loudest, 0.01f) << "the excerpt should hold speech";
}

struct SoxIntegerCase {
  // Names both the test and the WAV file, so it has to be unique and valid as each.
  std::string label;
  std::vector<std::string> format;
  std::vector<std::string> raw_format;  // how sox writes the values we expect
  std::uint32_t rate;
  std::uint32_t channels;
};

// The base suite is already a gtest fixture, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class DecodeSoxIntegers : public DecodeSoxFiles,
                          public ::testing::WithParamInterface<SoxIntegerCase> {};

// Integer files come back as sox's signed values of the same width over 32767.
TEST_P(DecodeSoxIntegers, MatchSoxsOwnReading) {
  const SoxIntegerCase& c = GetParam();
  const std::string name = c.label + ".wav";
  const Bytes file = phrase_->shaped(name, c.format, {"trim", "0.3", "0.1"});
  const auto decoded = AudioRecorder::decode_wav(file);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->sample_rate, c.rate);
  // The decoder returns all channels in one list, so the length is divided by the channel count to
  // match sox's figure.
  EXPECT_EQ(std::to_string(decoded->samples.size() / c.channels) + "\n", sox_info(name, "-s"));

  const Bytes raw = sox_raw(name, c.raw_format);
  std::vector<float> expected;
  // The sample width is read from the last option, so `raw_format` must end with the number of
  // bits. The raw bytes are signed, while the WAV file stores them unsigned: a stored 0 arrives as
  // 0x80 and is read as -128, the same as the stored byte minus 128.
  if (c.raw_format.back() == "8") {
    for (const std::uint8_t byte : raw)
      expected.push_back(static_cast<float>(static_cast<std::int8_t>(byte)) / 32767.0f);
  } else {
    for (std::size_t at = 0; at + 1 < raw.size(); at += 2) {
      std::int16_t value;
      // Copying avoids a misaligned read from the byte buffer. It takes the bytes in the host's
      // order, which is also what sox writes for raw output when no byte order is given.
      std::memcpy(&value, raw.data() + at, 2);
      expected.push_back(static_cast<float>(value) / 32767.0f);
    }
  }
  EXPECT_EQ(decoded->samples, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeSoxIntegers,
                         ::testing::Values(SoxIntegerCase{"u8_mono",
                                                          {"-r", "8000", "-c", "1", "-e",
                                                           "unsigned", "-b", "8"},
                                                          {"-e", "signed", "-b", "8"},
                                                          8000,
                                                          1},
                                           // sox writes more than two channels with an extensible
                                           // format chunk and a "fact" chunk before the data.
                                           SoxIntegerCase{"i16_extensible_3ch",
                                                          {"-r", "8000", "-c", "3", "-b", "16"},
                                                          {"-e", "signed", "-b", "16"},
                                                          8000,
                                                          3}),
                         qv_testkit::NameFromLabel{});

// Both files are well formed, so the refusal concerns the samples and not the structure. Wider
// values are rejected outright rather than rounded to a narrower type.
TEST_F(DecodeSoxFiles, RefusesWideIntegersAndDoubles) {
  const struct {
    std::string name;
    std::vector<std::string> format;
    std::string message;
  } cases[] = {
      {"i24.wav",
       {"-r", "8000", "-b", "24"},
       "WAV sample read error: 24-bit integer samples are too wide to read as 16-bit values"},
      {"f64.wav",
       {"-r", "8000", "-e", "floating-point", "-b", "64"},
       "WAV sample read error: only 32-bit float samples can be read, not 64-bit ones"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded =
        AudioRecorder::decode_wav(phrase_->shaped(c.name, c.format, {"trim", "0", "0.1"}));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), VoiceError::recording(c.message));
  }
}

// A 16-bit mono file, and where its data chunk's header starts.
std::pair<Bytes, std::size_t> mono16_and_data_offset(qv_testkit::SpokenPhrase& phrase) {
  Bytes file =
      phrase.shaped("i16.wav", {"-r", "16000", "-c", "1", "-b", "16"}, {"trim", "0.3", "0.1"});
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  // The move only takes effect inside the pair's constructor, after `find` has searched the bytes
  // through the view. The offset is `npos` when there is no match, so callers check it before
  // using it in iterator arithmetic.
  return {std::move(file), text.find("data")};
}

TEST_F(DecodeSoxFiles, SkipsAListChunkBeforeTheData) {
  auto [file, data_at] = mono16_and_data_offset(*phrase_);
  ASSERT_NE(data_at, std::string_view::npos);
  const auto plain = AudioRecorder::decode_wav(file);
  ASSERT_TRUE(plain) << plain.error();
  // A tenth of a second at 16000 Hz.
  ASSERT_EQ(plain->samples.size(), 1600u);

  // An odd-length LIST/INFO chunk with its pad byte.
  Bytes list = {'L', 'I', 'S', 'T'};
  // Sixteen bytes: the INFO tag, an ICMT entry with its own size of 3, the text "hi!" and the pad
  // byte.
  const Bytes info = {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 3, 0, 0, 0, 'h', 'i', '!', 0};
  // The size field leaves out the pad byte, so the chunk claims 15 bytes while 16 follow. A
  // decoder that skipped only 15 would look for the data header one byte too early.
  qv_testkit::append_u32(list, static_cast<std::uint32_t>(info.size() - 1));
  list.insert(list.end(), info.begin(), info.end());
  // The RIFF size at the front of the file is left as it was, so the result also must not depend
  // on that field covering the added bytes.
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(data_at), list.begin(), list.end());

  // Compares two complete results; `plain` is known to hold a value, so equality also means that
  // this decode succeeded.
  EXPECT_EQ(AudioRecorder::decode_wav(file), plain);
}

TEST_F(DecodeSoxFiles, TruncatedCopiesAreRefused) {
  auto [file, data_at] = mono16_and_data_offset(*phrase_);
  ASSERT_NE(data_at, std::string_view::npos);

  // Keeps the four letters of the data tag but not the size after them, so the chunk header is
  // incomplete. The error gives the position where that header starts, not where the file ends.
  const Bytes header_cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(data_at) + 4);
  EXPECT_EQ(AudioRecorder::decode_wav(header_cut).error(),
            VoiceError::recording("WAV decode error: file ends inside a chunk header at byte " +
                                  std::to_string(data_at)));

  // The full data chunk is 1600 samples of 2 bytes, 3200 in all. Cutting 100 bytes off the end
  // leaves 3100 and an even number of whole samples, so only the claimed size gives the cut away.
  const Bytes data_cut(file.begin(), file.end() - 100);
  EXPECT_EQ(AudioRecorder::decode_wav(data_cut).error(),
            VoiceError::recording("WAV sample read error: data chunk claims 3200 bytes but only "
                                  "3100 remain: the file is truncated"));
}

}  // namespace
}  // namespace qv_voice::recorder
