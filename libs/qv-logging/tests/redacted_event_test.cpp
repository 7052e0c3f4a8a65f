// Secrets are taken out of each logged value before a record format escapes
// it, so they leave no trace in either format.

#include "qv_logging/redacted_event.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qv_logging/formatting_subscriber.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_trace/filter.hpp"

namespace qv_logging {
namespace {

// Assembled from parts so that no credential sits in the source tree.
const std::string kAnthropic = "sk-ant-" + std::string(24, 'b');
const std::string kPemBody = std::string(40, 'M') + "\n" + std::string(40, 'N');
const std::string kPem =
    "-----BEGIN PRIVATE KEY-----\n" + kPemBody + "\n-----END PRIVATE KEY-----\n";

TEST(RedactedEvent, EachTextIsRedactedOnItsOwnAndNumbersStay) {
  const qv_trace::SpanRecord span{qv_trace::Level::info, "t", "daemon", {{"token", kAnthropic}}};
  const qv_trace::SpanRecord* spans[] = {&span};
  const std::vector<qv_trace::Field> fields = {
      {"argv", "[\"curl\", \"" + kAnthropic + "\"]"}, {"key", kPem}, {"count", 3}, {"plain", "x"}};
  const std::string message = "got " + kAnthropic;
  const qv_trace::Event event{qv_trace::Level::info, "t", message, fields, spans};

  const RedactedEvent shown(event);

  EXPECT_EQ(shown.event().message, "got [ANTHROPIC_KEY_REDACTED]");
  ASSERT_EQ(shown.event().fields.size(), 4U);
  EXPECT_EQ(shown.event().fields[0].value.to_string(), "[\"curl\", \"[ANTHROPIC_KEY_REDACTED]\"]");
  EXPECT_EQ(shown.event().fields[1].value.to_string(), "[PEM_BLOCK_REDACTED]\n");
  EXPECT_EQ(shown.event().fields[2].value, qv_trace::Value(3));
  EXPECT_EQ(shown.event().fields[3].value.to_string(), "x");
  ASSERT_EQ(shown.event().spans.size(), 1U);
  EXPECT_EQ(shown.event().spans[0]->fields.at(0).value.to_string(), "[ANTHROPIC_KEY_REDACTED]");
  EXPECT_EQ(span.fields.at(0).value.to_string(), kAnthropic) << "the event itself is untouched";
}

TEST(RedactedEvent, NeitherFormatShowsAnyPartOfASecret) {
  for (const RecordFormat format : {RecordFormat::plaintext, RecordFormat::json}) {
    std::string written;
    qv_testkit::ManualClock clock;
    FormattingSubscriber subscriber(
        qv_trace::Filter::parse("trace").value(), {.format = format},
        redacting_writer::RedactingMakeWriter(
            [&](std::string_view bytes) -> std::expected<void, std::error_code> {
              written.append(bytes);
              return {};
            }),
        clock);
    // Cut off before its end line: JSON writes its line breaks as "\n",
    // which the whole record's redaction would stop at.
    const std::vector<qv_trace::Field> fields = {
        {"key", "key file:\n-----BEGIN PRIVATE KEY-----\n" + kPemBody}};
    subscriber.event({qv_trace::Level::info, "t", "loaded", fields, {}});
    EXPECT_EQ(written.find("MMMM"), std::string::npos) << written;
    EXPECT_EQ(written.find("NNNN"), std::string::npos) << written;
    EXPECT_NE(written.find("[PEM_BLOCK_REDACTED]"), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace qv_logging
