#pragma once
// Real sound tools for the tests of voice input: espeak-ng speaks a phrase,
// sox shapes it into the file layouts under test and reads back what we
// write. Fixtures are made at test time in a scratch directory; none is
// checked in.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {

// Why the tools cannot run here, or nothing when sox and espeak-ng are there.
[[nodiscard]] std::optional<std::string> missing_sound_tools();

// Runs `argv` (looked up on PATH) and returns its standard output; a start
// failure or a non-zero exit fails the calling test and returns nothing.
[[nodiscard]] std::optional<std::string> run_tool(const std::vector<std::string>& argv);

[[nodiscard]] std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The 32-bit floats of a little-endian raw file, as sox writes them with
// `-t raw -e floating-point -b 32`.
[[nodiscard]] std::vector<float> floats_of_raw(std::span<const std::uint8_t> raw);

// A short spoken phrase and the files sox makes of it.
class SpokenPhrase {
 public:
  // Speaks the phrase into "phrase.wav" (22050 Hz mono 16-bit).
  SpokenPhrase();

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  // `sox phrase.wav <format> <name> <effects>`: the file's bytes.
  [[nodiscard]] std::vector<std::uint8_t> shaped(const std::string& name,
                                                 const std::vector<std::string>& format,
                                                 const std::vector<std::string>& effects);

 private:
  TempDir dir_{"qv-voice"};
};

// A test suite that shares one SpokenPhrase, made when the suite starts; each
// of its tests skips, with the reason, where the sound tools are missing.
class SpokenPhraseSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!missing_sound_tools())
      phrase_ = std::make_unique<SpokenPhrase>();
  }
  static void TearDownTestSuite() { phrase_.reset(); }
  void SetUp() override {
    if (const auto missing = missing_sound_tools())
      GTEST_SKIP() << *missing;
  }

  static inline std::unique_ptr<SpokenPhrase> phrase_;
};

}  // namespace qv_testkit
