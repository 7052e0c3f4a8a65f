/*
 * Checks the reading of one field from /proc/self/status text, the baseline footprint of this very
 * process, and the way the audio footprint mode ends. The parser is fed a fixed string, the
 * baseline uses the real host calls, and the failing read goes through a host twin told to refuse
 * one call. Errors are compared as whole chains, outermost message first, so both the wording and
 * the order of the causes are pinned.
 */
#include "qv_background/diagnostics/audio_footprint.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "qv_testkit/host_calls_twin.hpp"

namespace qv_background {
namespace {

TEST(ProcStatusField, TheFirstWordAfterTheFieldsColon) {
  // VmRSSMax stands before VmRSS so that a lookup by prefix would give 9 instead of 81234. The tab
  // and spaces before a number and the unit after it must not disturb the parse.
  constexpr std::string_view status =
      "Name:\tqv-background\nVmRSSMax:\t9 kB\nVmRSS:\t  81234 kB\nThreads:\t7\nEmpty:\t \n"
      "Bad:\t12x kB\nHuge:\t99999999999999999999999\n";
  const struct {
    std::string_view field;
    // Either the number expected or the complete error chain.
    std::expected<std::uint64_t, std::vector<std::string>> result;
  } cases[] = {
      {"VmRSS", 81234},
      {"Threads", 7},
      {"Missing",
       std::unexpected(std::vector<std::string>{"missing /proc/self/status field Missing"})},
      {"Empty", std::unexpected(std::vector<std::string>{
                    "malformed /proc/self/status field Empty: missing value"})},
      {"Bad", std::unexpected(std::vector<std::string>{"failed to parse /proc/self/status Bad",
                                                       "invalid digit found in string"})},
      {"Huge", std::unexpected(std::vector<std::string>{"failed to parse /proc/self/status Huge",
                                                        "number too large to fit in target type"})},
  };
  for (const auto& test : cases) {
    const auto value = proc_status_field(status, test.field);
    if (test.result) {
      ASSERT_TRUE(value) << test.field << ": " << value.error().with_causes();
      EXPECT_EQ(*value, *test.result) << test.field;
    } else {
      ASSERT_FALSE(value) << test.field;
      EXPECT_EQ(value.error().chain(), test.result.error()) << test.field;
    }
  }
}

TEST(AudioFootprint, TheBaselineIsReadAndTheModeEndsWithoutACpuSample) {
  const auto baseline = read_baseline_footprint(*qv_platform::posix_host_calls());
  ASSERT_TRUE(baseline) << baseline.error().with_causes();
  EXPECT_GT(baseline->resident_kib, 0u);
  EXPECT_GE(baseline->threads, 1u);
  // Standard input, output and error normally make up the first three.
  EXPECT_GE(baseline->open_descriptors, 3u);

  const auto measured = measure_audio_footprint();
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().chain(),
            (std::vector<std::string>{
                "failed to read baseline CPU sample",
                "--measure-idle-cpu-seconds is currently implemented with Linux /proc",
                std::string(kAudioFootprintSamplerLeftOut)}));
}

TEST(AudioFootprint, AnUnreadableStatusFileIsTheBaselineFailure) {
  qv_testkit::HostCallsTwin twin;
  // ENOENT is errno 2 on Linux, which is where the last link of the expected chain gets its
  // number.
  twin.fail_next(qv_platform::HostCall::Openat, ENOENT, "/proc/self/status");
  const auto measured = measure_audio_footprint(twin);
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().chain(),
            (std::vector<std::string>{"failed to read baseline footprint",
                                      "failed to read /proc/self/status",
                                      "No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace qv_background
