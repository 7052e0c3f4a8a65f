// The two record formats, byte for byte, and the time stamp they start with.

#include "qv_logging/record_format.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace qv_logging {
namespace {

using namespace std::chrono;
using qv_trace::Field;
using qv_trace::Level;
using qv_trace::SpanRecord;

const system_clock::time_point kWhen =
    sys_days{year{2026} / 3 / 1} + hours{9} + minutes{15} + seconds{2} + microseconds{123456};

// A warning inside two spans, the outer one with a field.
struct SampleEvent {
  SpanRecord daemon{
      Level::info, "qv_fs_snapshots_daemon", "daemon", {{"component", "qv-fs-snapshots-daemon"}}};
  SpanRecord request{Level::debug, "qv_fs_snapshots_daemon::server", "request", {}};
  const SpanRecord* spans[2] = {&daemon, &request};
  Field fields[3] = {{"operation", "server_bind_socket"}, {"attempts", 2}, {"ready", true}};

  qv_trace::Event event(std::span<const SpanRecord* const> enclosing) const {
    return {Level::warn, "qv_fs_snapshots_daemon::server", "Bound socket", fields, enclosing};
  }
};

std::string without_colour(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

TEST(RecordFormat, PlaintextLine) {
  const SampleEvent sample;
  EXPECT_EQ(
      format_record(sample.event(sample.spans), kWhen, {RecordFormat::plaintext, Colour::off}),
      "2026-03-01T09:15:02.123456Z  WARN "
      "daemon{component=qv-fs-snapshots-daemon}:request: qv_fs_snapshots_daemon::server: "
      "Bound socket operation=server_bind_socket attempts=2 ready=true\n");
  EXPECT_EQ(format_record(sample.event({}), kWhen, {RecordFormat::plaintext, Colour::off}),
            "2026-03-01T09:15:02.123456Z  WARN qv_fs_snapshots_daemon::server: Bound socket "
            "operation=server_bind_socket attempts=2 ready=true\n");
}

TEST(RecordFormat, APlaintextValueNeverBreaksItsLineOrRestylesTheTerminal) {
  // A value from outside that looks like the end of this record and the
  // start of another, with a colour sequence, stays one line.
  const SpanRecord session{
      Level::info, "qv_fs_snapshots_daemon", "session", {{"path", "/tmp/s\r\n"}}};
  const SpanRecord* spans[1] = {&session};
  const Field fields[2] = {
      {"session_path", "/tmp/x\n2031-01-01T00:00:00.000000Z  INFO forged\x1b[31m\x7f"},
      {"note", "tab\tand \"quotes\" stay"}};
  const qv_trace::Event event{Level::info, "qv_fs_snapshots_daemon::server", "Relay", fields,
                              spans};
  EXPECT_EQ(format_record(event, kWhen, {RecordFormat::plaintext, Colour::off}),
            "2026-03-01T09:15:02.123456Z  INFO session{path=/tmp/s\\r\\n}: "
            "qv_fs_snapshots_daemon::server: Relay "
            "session_path=/tmp/x\\n2031-01-01T00:00:00.000000Z  INFO forged\\u{1b}[31m\\u{7f} "
            "note=tab\\tand \"quotes\" stay\n");
}

TEST(RecordFormat, ColourOnlyAddsEscapeSequences) {
  const SampleEvent sample;
  const std::string plain =
      format_record(sample.event(sample.spans), kWhen, {RecordFormat::plaintext, Colour::off});
  const std::string coloured =
      format_record(sample.event(sample.spans), kWhen, {RecordFormat::plaintext, Colour::on});
  EXPECT_NE(coloured, plain);
  EXPECT_NE(coloured.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << coloured;
  EXPECT_EQ(without_colour(coloured), plain);
}

TEST(RecordFormat, JsonLine) {
  const SampleEvent sample;
  const std::string expected_head =
      R"({"timestamp":"2026-03-01T09:15:02.123456Z","level":"WARN","fields":{"message":"Bound socket",)"
      R"("operation":"server_bind_socket","attempts":2,"ready":true},"target":"qv_fs_snapshots_daemon::server")";
  EXPECT_EQ(format_record(sample.event(sample.spans), kWhen, {RecordFormat::json, Colour::on}),
            expected_head +
                R"(,"span":{"name":"request"},"spans":[{"component":"qv-fs-snapshots-daemon",)"
                R"("name":"daemon"},{"name":"request"}]})"
                "\n");
  EXPECT_EQ(format_record(sample.event({}), kWhen, {RecordFormat::json, Colour::on}),
            expected_head + "}\n");
}

TEST(RecordFormat, TimestampsAreUtcMicroseconds) {
  EXPECT_EQ(format_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
  // Before the epoch the fraction still counts up from the whole second.
  EXPECT_EQ(format_timestamp(system_clock::time_point{} - microseconds{1}),
            "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(format_timestamp(kWhen + nanoseconds{999}), "2026-03-01T09:15:02.123456Z");
}

TEST(RecordFormat, NoColorTurnsColourOffOnlyWhenSetToText) {
  const std::pair<std::optional<std::string>, Colour> cases[] = {
      {std::nullopt, Colour::on},
      {"", Colour::on},
      {"1", Colour::off},
      {"\xff", Colour::on},
  };
  for (const auto& [value, colour] : cases)
    EXPECT_EQ(colour_for_no_color(value), colour) << value.value_or("<unset>");
}

}  // namespace
}  // namespace qv_logging
