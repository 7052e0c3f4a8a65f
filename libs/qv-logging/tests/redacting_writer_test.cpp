// The writer every daemon log output goes through: records are redacted one
// by one, clean ones pass byte for byte, and sink errors behave as documented.

#include "qv_logging/redacting_writer.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

namespace qv_logging::redacting_writer {
namespace {

// Credentials are assembled from parts so that none sits in the source tree.
const std::string kAnthropic = "sk-ant-" + std::string(24, 'b');
const std::string kAws = "AKIA" + std::string(16, 'Q');

// A sink that records what it was given and can fail its first writes.
struct RecordingSink {
  std::vector<std::string> writes;
  std::vector<std::error_code> failures;  // returned, in order, before writes succeed

  RedactingMakeWriter::Sink sink() {
    return [this](std::string_view bytes) -> std::expected<void, std::error_code> {
      if (!failures.empty()) {
        const std::error_code failure = failures.front();
        failures.erase(failures.begin());
        return std::unexpected(failure);
      }
      writes.emplace_back(bytes);
      return {};
    };
  }
};

TEST(RedactingMakeWriter, CleanRecordIsWrittenByteForByteEvenWhenNotUtf8) {
  RecordingSink sink;
  const RedactingMakeWriter writer(sink.sink());
  const std::string record = "plain \xff\xfe record\n";
  EXPECT_EQ(writer.write(record), record.size());
  EXPECT_EQ(sink.writes, std::vector<std::string>{record});
}

TEST(RedactingMakeWriter, RecordWithKeyAndInvalidUtf8IsRedactedAndMadeValid) {
  RecordingSink sink;
  const RedactingMakeWriter writer(sink.sink());
  const std::string record = "bad \xC3 key " + kAnthropic + " \xE2\x82\n";
  EXPECT_EQ(writer.write(record), record.size());
  EXPECT_EQ(sink.writes,
            std::vector<std::string>{"bad \uFFFD key [ANTHROPIC_KEY_REDACTED] \uFFFD\n"});
}

TEST(RedactingMakeWriter, InterruptedWriteIsRedoneAndOtherErrorsReturned) {
  RecordingSink sink;
  sink.failures = {std::make_error_code(std::errc::interrupted)};
  const RedactingMakeWriter writer(sink.sink());
  EXPECT_EQ(writer.write(kAws), kAws.size());
  EXPECT_EQ(sink.writes, std::vector<std::string>{"[AWS_KEY_REDACTED]"});

  sink.failures = {std::make_error_code(std::errc::no_space_on_device)};
  const auto failed = writer.write("x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), std::errc::no_space_on_device);
}

TEST(RedactingMakeWriter, CredentialSplitAcrossRecordsIsNotRecognised) {
  RecordingSink sink;
  const RedactingMakeWriter writer(sink.sink());
  const std::size_t half = kAws.size() / 2;
  ASSERT_TRUE(writer.write(kAws.substr(0, half)).has_value());
  ASSERT_TRUE(writer.write(kAws.substr(half)).has_value());
  EXPECT_EQ(sink.writes, (std::vector<std::string>{kAws.substr(0, half), kAws.substr(half)}));
}

}  // namespace
}  // namespace qv_logging::redacting_writer
