/*
 * Checks the WAV bytes that encode_wav produces for 16-bit mono audio, and the inputs it must
 * refuse. Expected files are built by hand from a fixed header plus little-endian samples, so the
 * encoder is compared byte for byte with something independent of it. Further tests hand the
 * result to sox and to decode_wav, which shows that other readers agree on the format. The refusal
 * tests sit on the exact limits of the 32-bit header fields.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <limits>

#include "case_label.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/riff_files.hpp"
#include "qv_testkit/sound_tools.hpp"
#include "qv_voice/recorder/audio_recorder.hpp"

namespace qv_voice::recorder {
namespace {

using qv_voice::testing::PrintTo;

using qv_testkit::Bytes;

// The 44-byte header of a 16000 Hz mono file with `samples` samples.
Bytes header_16k(std::uint32_t samples) {
  Bytes header = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own 8-byte preamble, so it is the 36 remaining header bytes plus
  // the data. One sample gives 38 here and 2 in the data size below.
  qv_testkit::append_u32(header, 36 + 2 * samples);
  // Numbers are little-endian: 0x80, 0x3E is 16000 Hz and 0x00, 0x7D is 32000 bytes per second,
  // which is the rate times the 2-byte block size. Changing the rate means changing both.
  const Bytes middle = {'W', 'A', 'V', 'E', 'f', 'm',  't',  ' ', 16,  0,    0,
                        0,   1,   0,   1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D,
                        0,   0,   2,   0,   16,  0,    'd',  'a', 't', 'a'};
  header.insert(header.end(), middle.begin(), middle.end());
  qv_testkit::append_u32(header, 2 * samples);
  return header;
}

TEST(EncodeWav, NoSamplesGiveTheBareHeader) {
  // Empty input is valid and yields a complete file with a data size of 0, not an error.
  const auto bytes = AudioRecorder::encode_wav({}, 16000);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, header_16k(0));
  EXPECT_EQ(bytes->size(), 44u);
}

struct EncodeCase {
  std::string label;
  float sample;
  // The signed value expected in the file; the test casts it to unsigned only to append its two
  // bytes.
  std::int16_t stored;
};

class EncodeSample : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeSample, ScalesTruncatesAndSaturates) {
  const auto bytes = AudioRecorder::encode_wav(std::vector<float>{GetParam().sample}, 16000);
  ASSERT_TRUE(bytes) << bytes.error();
  Bytes expected = header_16k(1);
  qv_testkit::append_u16(expected, static_cast<std::uint16_t>(GetParam().stored));
  EXPECT_EQ(*bytes, expected);
}

// Samples are scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and is stored as 16383. Full
// scale is therefore symmetric, and -32768 appears only when a value below the range is clamped.
// The huge and infinite inputs must saturate before the integer conversion, and NaN must become
// silence.
INSTANTIATE_TEST_SUITE_P(
    Samples, EncodeSample,
    ::testing::Values(EncodeCase{"one", 1.0f, 32767}, EncodeCase{"minus_one", -1.0f, -32767},
                      EncodeCase{"half_truncated", 0.5f, 16383},
                      EncodeCase{"minus_half_toward_zero", -0.5f, -16383},
                      EncodeCase{"two_clamped", 2.0f, 32767},
                      EncodeCase{"minus_two_clamped", -2.0f, -32768},
                      EncodeCase{"beyond_32_bits", 1e30f, 32767},
                      EncodeCase{"minus_infinity", -std::numeric_limits<float>::infinity(), -32768},
                      EncodeCase{"nan", std::numeric_limits<float>::quiet_NaN(), 0}),
    qv_testkit::NameFromLabel{});

TEST(EncodeWav, RefusesRatesTheHeaderCannotHold) {
  // The byte rate is twice the sample rate and has to fit in 32 bits. 2147483647 gives 4294967294,
  // which fits, while 2147483648 gives 4294967296, one too many.
  for (const std::uint32_t rate : {0u, 2147483648u}) {
    const auto bytes = AudioRecorder::encode_wav(std::vector<float>{0.0f}, rate);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(),
              VoiceError::recording("WAV finalize error: sample rate " + std::to_string(rate) +
                                    " Hz is outside 1 to 2147483647"));
  }
  EXPECT_TRUE(AudioRecorder::encode_wav(std::vector<float>{0.0f}, 2147483647u));
}

// More samples than the 32-bit size fields can count must not wrap them into
// a small, wrong size. The samples are address space only: they are never read.
TEST(EncodeWav, RefusesMoreSamplesThanTheSizeFieldsHold) {
  // The RIFF size would be 36 + 2 * 2147483630 = 4294967296, which wraps to 0 in 32 bits.
  constexpr std::size_t kCount = 2147483630;  // one more than fits
  const std::size_t length = kCount * sizeof(float);
  void* pages =
      ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED)
    GTEST_SKIP() << "cannot reserve " << length << " bytes of address space";
  const auto bytes =
      AudioRecorder::encode_wav(std::span(static_cast<const float*>(pages), kCount), 16000);
  ::munmap(pages, length);
  // The pages are unmapped before this point because a failing ASSERT returns from the test at
  // once.
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            VoiceError::recording("WAV finalize error: 2147483630 samples do not fit in a WAV "
                                  "file (at most 2147483629)"));
}

TEST(EncodeWav, SoxReadsWhatWeWrite) {
  if (const auto missing = qv_testkit::missing_sound_tools())
    GTEST_SKIP() << *missing;
  // Covers silence, truncation on both sides of zero, both full-scale values and one clamped
  // sample.
  const std::vector<float> samples = {0.0f, 0.25f, -0.25f, 1.0f, -1.0f, 0.999f, -2.0f};
  const auto bytes = AudioRecorder::encode_wav(samples, 16000);
  ASSERT_TRUE(bytes) << bytes.error();
  qv_testkit::TempDir dir;
  const auto path = (dir.path() / "ours.wav").string();
  qv_testkit::write_bytes(path, *bytes);

  EXPECT_EQ(qv_testkit::run_tool({"sox", "--i", "-r", path}), "16000\n");
  EXPECT_EQ(qv_testkit::run_tool({"sox", "--i", "-c", path}), "1\n");
  EXPECT_EQ(qv_testkit::run_tool({"sox", "--i", "-s", path}), "7\n");
  EXPECT_EQ(qv_testkit::run_tool({"sox", "--i", "-b", path}), "16\n");
  EXPECT_EQ(qv_testkit::run_tool({"sox", "--i", "-e", path}), "Signed Integer PCM\n");

  // Raw output has no header, so the bytes are the samples alone and can be compared directly. For
  // example, 0.999 * 32767 is about 32734.2 and must read back as 32734.
  const auto raw =
      qv_testkit::run_tool({"sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-"});
  ASSERT_TRUE(raw);
  const Bytes expected = qv_testkit::le16({0, 8191, -8191, 32767, -32767, 32734, -32768});
  EXPECT_EQ(Bytes(raw->begin(), raw->end()), expected);
}

TEST(EncodeWav, DecodingGivesBackTheStoredValuesOver32767) {
  // The clamped, truncated and NaN inputs show that decoding returns what was stored, not what was
  // passed in: 0.5 comes back as 16383 / 32767.
  const std::vector<float> samples = {1.0f, -2.0f, 0.5f, 0.0f, std::nanf("")};
  const auto bytes = AudioRecorder::encode_wav(samples, 22050);
  ASSERT_TRUE(bytes) << bytes.error();
  const auto decoded = AudioRecorder::decode_wav(*bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->sample_rate, 22050u);
  // 32767 comes back as exactly 1, -32768 as slightly below -1.
  EXPECT_EQ(decoded->samples,
            (std::vector<float>{1.0f, -32768.0f / 32767.0f, 16383.0f / 32767.0f, 0.0f, 0.0f}));
  EXPECT_LT(decoded->samples[1], -1.0f);
}

}  // namespace
}  // namespace qv_voice::recorder
