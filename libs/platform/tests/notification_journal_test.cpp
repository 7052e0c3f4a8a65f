// The notification centre's journal: each accepted notification as one JSON
// line, in delivery order, refused ones left out.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qv_platform/user_notifications.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace un = qv_platform::user_notifications;

// The quotes in the body make each journal line depend on JSON escaping. Tests change the returned
// request where they need other values.
un::NotificationRequest request(std::string identifier, std::string title) {
  return {.identifier = std::move(identifier),
          .content = {.title = std::move(title),
                      .body = "Body \"quoted\"",
                      .default_sound = true,
                      .user_info = {}}};
}

// A refusal stays in force until it is cleared with nullopt, so B2 falls between the two calls and
// leaves no line, while C3 is written again.
TEST(NotificationJournal, EveryAcceptedNotificationIsOneLine) {
  const qv_testkit::TempDir dir;
  const auto journal = dir.path() / "notifications.journal";
  un::RecordingNotificationCenter center;
  center.journal_to(journal);

  auto linked = request("A1", "Quorvel needs your input");
  // The link goes in before the count, yet the journal is expected to list "count" first: the
  // order of insertion does not show. The integer is written bare, as -2, and the string in
  // quotes.
  linked.content.user_info.emplace("link", std::string("https://example.test/f/1"));
  linked.content.user_info.emplace("count", std::int64_t{-2});
  center.add_request(linked, [](const auto&) {});
  center.refuse_delivery("turned off");
  center.add_request(request("B2", "refused"), [](const auto&) {});
  center.refuse_delivery(std::nullopt);
  auto plain = request("C3", "Plain");
  plain.content.default_sound = false;
  center.add_request(plain, [](const auto&) {});

  // The centre is still alive here, so the lines must have reached the file by the time
  // add_request() returns, not at destruction.
  std::ifstream in(journal);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            R"({"identifier":"A1","title":"Quorvel needs your input","body":"Body \"quoted\"",)"
            R"("sound":true,"user_info":{"count":-2,"link":"https://example.test/f/1"}})"
            "\n"
            R"({"identifier":"C3","title":"Plain","body":"Body \"quoted\"","sound":false,)"
            R"("user_info":{}})"
            "\n");
  // The mode must be exactly 0600: notification texts are readable by their owner alone.
  EXPECT_EQ(std::filesystem::status(journal).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The journal's parent directory does not exist, so the file cannot be created.
TEST(NotificationJournal, AJournalThatCannotBeWrittenStillDelivers) {
  const qv_testkit::TempDir dir;
  un::RecordingNotificationCenter center;
  center.journal_to(dir.path() / "missing" / "notifications.journal");
  // Seeded with a text so that a callback that never ran differs from one that reported no error.
  // The check follows directly, so the callback has to run before add_request() returns.
  std::optional<std::string> failure = "not called";
  center.add_request(request("A1", "Title"), [&](const auto& error) { failure = error; });
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(center.delivered().size(), 1U);
}

}  // namespace
