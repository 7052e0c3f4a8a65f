// The tray's reading of feedback deliveries: what voids a poll, the needs
// lists, the menu section, the notification text and the deep links.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_background/tray_feedback/deep_link.hpp"
#include "qv_background/tray_feedback/feed.hpp"
#include "qv_background/tray_feedback/menu_section.hpp"
#include "qv_background/tray_feedback/notification_text.hpp"
#include "qv_core/derived_mockup_marker.hpp"

namespace qv_background::tray_feedback {
namespace {

// Taken from qv_core instead of copied, so the marker built below and the notification text
// expected at the end follow the shared wording.
constexpr std::string_view kDisclaimer = qv_core::derived_mockup::kDerivedMockupDisclaimer;

// One feed item; `patch` replaces "<KEY>": ... pieces by plain text edits.
struct ItemText {
  // The defaults together make an item that the parser accepts, so a test edits just the field it
  // is about. Values are pasted into the JSON without escaping: a quote or backslash in one would
  // break the text. `needs` and `unmet` hold whole JSON arrays, not single names.
  std::string id = "fb-1";
  std::string task_id = "task-1";
  std::string type = "question";
  std::string question = "Keep the old column?";
  std::string channel = "tray";
  std::string needs = "[]";
  std::string unmet = "[]";
  std::string link = "https://app.example/tasks/abc123?feedback=fb-1";
  std::string state = "delivered";
  // Both extras are pasted straight after a finished value, so a non-empty one must bring its own
  // leading comma, as in `, "derived": null`.
  std::string extra;           // more keys of the item
  std::string delivery_extra;  // more keys of the delivery

  // `delivery_extra` goes in before the delivery's closing brace and `extra` before the item's, so
  // the two reach different objects. Nothing is merged: a key that is already there appears twice
  // in the text, which is how the repeated-key case is made.
  [[nodiscard]] std::string json() const {
    return R"({"feedbackId": ")" + id + R"(", "taskId": ")" + task_id + R"(", "type": ")" + type +
           R"(", "question": ")" + question +
           R"(", "status": "pending", "delivery": {"channel": ")" + channel +
           R"(", "mode": "request", "needs": )" + needs + R"(, "unmet": )" + unmet +
           R"(, "link": ")" + link + R"(", "state": ")" + state +
           R"(", "deliveredAt": "2024-01-01T00:00:00Z")" + delivery_extra + "}" + extra + "}";
  }
};

// The channel given here is the feed's own. Each item carries another one inside its delivery, so
// the two can be made to disagree separately. No items gives `"items": []`.
std::string feed_of(const std::vector<ItemText>& items, std::string_view channel = "tray") {
  std::string text = R"({"channel": ")" + std::string(channel) + R"(", "items": [)";
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i > 0 ? ", " : "") + items[i].json();
  return text + "]}";
}

// The result starts with a comma so that it can serve as `ItemText::extra`. `more` lands inside
// the derived object, after the disclaimer's closing quote, and needs its own leading comma too.
std::string derived_with(std::string_view disclaimer, std::string_view more = "") {
  return R"(, "derived": {"disclaimer": ")" + std::string(disclaimer) + "\"" + std::string(more) +
         "}";
}

TEST(ParseTrayFeedbackFeed, ReadsAnItem) {
  ItemText item;
  // Keys the entry has no use for must not fail the parse, whether null, filled or unknown like
  // `future`. An unknown outcome and two retraction attempts leave the item outstanding, since its
  // state is still "delivered".
  item.delivery_extra =
      R"(, "platformMessageId": null, "retractedAt": null, "retraction": "notice", "outcomeUnknown": true,)"
      R"( "retractionAttempts": 2, "error": null, "future": [1])";
  // A null `derived` counts as no marker, so `mockup` stays false.
  item.extra = R"(, "derived": null, "ignored": {"a": 1})";
  const auto entries = parse_tray_feedback_feed(feed_of({item}));
  ASSERT_TRUE(entries) << entries.error().with_causes();
  EXPECT_EQ(*entries, (std::vector<FeedbackEntry>{{.feedback_id = "fb-1",
                                                   .question = "Keep the old column?",
                                                   .link = item.link,
                                                   .needs = {"answering in place"},
                                                   .outstanding = true,
                                                   .mockup = false}}));
}

TEST(ParseTrayFeedbackFeed, OneBadItemVoidsThePoll) {
  // The edited item comes second, after a good one. That is why the messages say items[1], and it
  // shows that a good item does not survive a bad neighbour.
  const auto with = [](auto edit) {
    ItemText item;
    edit(item);
    return feed_of({ItemText{}, item});
  };
  const struct {
    std::string_view name;
    std::string body;
    std::string error;  // with causes, up to the parser's own message
  } cases[] = {
      {"another channel", feed_of({}, "slack"), R"(tray feedback feed is for channel "slack")"},
      {"an item for another channel", with([](ItemText& i) { i.channel = "email"; }),
       R"(items[1].delivery.channel is "email")"},
      {"an upper-case scheme", with([](ItemText& i) { i.link = "HTTPS://app.example/x"; }),
       R"(items[1].delivery.link must be http(s): "HTTPS://app.example/x")"},
      {"a mail link", with([](ItemText& i) { i.link = "mailto:me@example.com"; }),
       R"(items[1].delivery.link must be http(s): "mailto:me@example.com")"},
      {"a link without ://", with([](ItemText& i) { i.link = "app.example/x"; }),
       R"(items[1].delivery.link must be http(s): "app.example/x")"},
      {"an empty question", with([](ItemText& i) { i.question = ""; }),
       "items[1] lacks its id or question"},
      {"an empty id", with([](ItemText& i) { i.id = ""; }), "items[1] lacks its id or question"},
      {"an unknown state", with([](ItemText& i) { i.state = "lost"; }),
       "tray feedback feed is malformed: unknown variant `lost`"},
      {"an unknown capability", with([](ItemText& i) { i.needs = R"(["telepathy"])"; }),
       "tray feedback feed is malformed: unknown variant `telepathy`"},
      {"a marker with a second key",
       with([](ItemText& i) { i.extra = derived_with(kDisclaimer, R"(, "x": 1)"); }),
       "tray feedback feed is malformed: unknown field `x`"},
      {"a marker one character off", with([](ItemText& i) {
         // Overwrites the first character with a lower-case "t", keeping the length. The case
         // relies on the disclaimer not already starting with that letter.
         i.extra = derived_with(std::string(kDisclaimer).replace(0, 1, "t"));
       }),
       "tray feedback feed is malformed: invalid value"},
      {"a null where none is allowed",
       with([](ItemText& i) { i.delivery_extra = R"(, "outcomeUnknown": null)"; }),
       "tray feedback feed is malformed: invalid type: null"},
      {"a repeated key", with([](ItemText& i) { i.extra = R"(, "question": "again")"; }),
       "tray feedback feed is malformed: duplicate field `question`"},
      {"text after the object", feed_of({}) + " []",
       "tray feedback feed is malformed: trailing characters"},
  };
  for (const auto& c : cases) {
    const auto entries = parse_tray_feedback_feed(c.body);
    ASSERT_FALSE(entries) << c.name;
    // Compares a prefix, so the details that follow the expected part of a message may vary.
    EXPECT_TRUE(entries.error().with_causes().starts_with(c.error))
        << c.name << ": " << entries.error().with_causes();
  }
}

// An empty task id is accepted, unlike an empty feedback id or question. A retracted item stays in
// the result with `outstanding` false instead of being dropped, so four items give four entries,
// in feed order.
TEST(ParseTrayFeedbackFeed, AcceptsWhatTheFeedMayHold) {
  ItemText empty_task;
  empty_task.task_id = "";
  ItemText custom;
  custom.type = "customform";
  ItemText retracted;
  retracted.state = "retracted";
  ItemText mockup;
  mockup.extra = derived_with(kDisclaimer);
  const auto entries = parse_tray_feedback_feed(feed_of({empty_task, custom, retracted, mockup}));
  ASSERT_TRUE(entries) << entries.error().with_causes();
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_FALSE((*entries)[2].outstanding);
  EXPECT_TRUE((*entries)[3].mockup);
  // A feed without items is a successful parse with no entries, not an error.
  EXPECT_TRUE(parse_tray_feedback_feed(feed_of({}))->empty());
}

// The expected lists follow `needs` first, keeping what is unmet, then the remaining unmet
// capabilities, and always include "answering in place". In the third case variant_comparison is
// needed but met, so it is left out, while annotation is listed although just `unmet` names it. In
// the last case interactive_html comes first because `needs` names it, ahead of its place in
// `unmet`. The repeated rich_content appears once.
TEST(ParseTrayFeedbackFeed, ListsWhatAnsweringNeeds) {
  const struct {
    std::string needs;
    std::string unmet;
    std::vector<std::string> expected;
  } cases[] = {
      {"[]", "[]", {"answering in place"}},
      {R"(["attachments", "inline_reply"])",
       R"(["attachments"])",
       {"attached images or pages", "answering in place"}},
      {R"(["variant_comparison"])",
       R"(["annotation"])",
       {"drawing on the design", "answering in place"}},
      {R"(["inline_reply", "rich_content"])",
       R"(["rich_content", "rich_content"])",
       {"answering in place", "formatted content"}},
      {R"(["interactive_html"])",
       R"(["variant_comparison", "interactive_html"])",
       {"an interactive page", "comparing variants side by side", "answering in place"}},
  };
  for (const auto& c : cases) {
    ItemText item;
    item.needs = c.needs;
    item.unmet = c.unmet;
    const auto entries = parse_tray_feedback_feed(feed_of({item}));
    ASSERT_TRUE(entries) << entries.error().with_causes();
    EXPECT_EQ(entries->at(0).needs, c.expected) << c.needs << " / " << c.unmet;
  }
}

// Everything but the id, the outstanding flag and the question is fixed, so whole entries can be
// compared. The empty `needs` keeps the needs text out of menu labels and notifications.
FeedbackEntry entry(std::string id, bool outstanding, std::string question = "Q?") {
  return {.feedback_id = std::move(id),
          .question = std::move(question),
          .link = "https://app.example/l",
          .needs = {},
          .outstanding = outstanding,
          .mockup = false};
}

TEST(DiffFeedback, NotifiesWhatHasJustBecomeOutstanding) {
  const std::vector<FeedbackEntry> first = {entry("a", true), entry("b", false)};
  // With no earlier poll, an entry that is already outstanding counts as new; "b" is not
  // outstanding and stays silent.
  EXPECT_EQ(diff_feedback({}, first), std::vector{entry("a", true)});
  // A changed question on an entry that was already outstanding does not notify again.
  EXPECT_TRUE(diff_feedback(first, {entry("a", true, "changed"), entry("b", false)}).empty());
  // Retracted, then delivered again: notified again.
  EXPECT_TRUE(diff_feedback(first, {entry("a", false)}).empty());
  EXPECT_EQ(diff_feedback({entry("a", false)}, {entry("a", true)}), std::vector{entry("a", true)});
  // Entries are matched by id, not by position: "a" was outstanding before and stays silent in its
  // new place, while "b" has just turned.
  EXPECT_EQ(diff_feedback(first, {entry("b", true), entry("a", true)}),
            std::vector{entry("b", true)});
  // The last of a repeated id counts.
  EXPECT_TRUE(diff_feedback({entry("a", false), entry("a", true)}, {entry("a", true)}).empty());
}

TEST(FeedbackMenuSection, ShowsOutstandingEntries) {
  // Without an outstanding entry there is no heading either, so the menu gets no empty section.
  EXPECT_TRUE(feedback_menu_section({entry("a", false)}).empty());

  // Sixty characters is the longest question shown whole; the cases below stand on either side of
  // that limit.
  const std::string sixty(60, 'q');
  // Runs of spaces, newlines and tabs become one space and the ends are trimmed, which keeps the
  // label on one line.
  FeedbackEntry plain = entry("a", true, "  Keep\nthe   old\tcolumn? ");
  plain.needs = {"formatted content", "answering in place"};
  const auto one = feedback_menu_section({plain, entry("b", false)});
  EXPECT_EQ(one, (std::vector<tray::TrayMenuItem>{
                     {"Needs your input \u2014 1 request", std::nullopt, false},
                     {"Keep the old column? (needs formatted content, answering in place) \u2014 "
                      "Open in Quorvel",
                      "https://app.example/l", true}}));

  // One character over the limit: the label keeps 59 and adds the ellipsis, 60 in total. The
  // "[Mockup] " prefix is not counted.
  FeedbackEntry mockup = entry("c", true, sixty + "\u00e9");  // 61 characters
  mockup.mockup = true;
  const auto two = feedback_menu_section({entry("d", true, sixty), mockup});
  // The five rows are the heading, one row for "d", one for the mockup, and the mockup's two
  // disclaimer lines. The heading counts requests, not rows, so it says 2.
  ASSERT_EQ(two.size(), 5u);
  EXPECT_EQ(two[0].label, "Needs your input \u2014 2 requests");
  EXPECT_EQ(two[1].label, sixty + " \u2014 Open in Quorvel");
  EXPECT_EQ(two[2].label, "[Mockup] " + std::string(59, 'q') + "\u2026 \u2014 Open in Quorvel");
  EXPECT_EQ(two[3], (tray::TrayMenuItem{
                        "    This is a visual mockup, not a rendering of your actual product.",
                        std::nullopt, false}));
  EXPECT_EQ(
      two[4].label,
      "    Differences from your real screens are artifacts of the mockup, not proposed changes.");
}

TEST(FeedbackNotification, BuildsTitleAndBody) {
  const FeedbackEntry preview{.feedback_id = "preview",
                              .question = "Should the migration keep the old column?",
                              .link = "https://x",
                              .needs = {"the diff view"},
                              .outstanding = true,
                              .mockup = false};
  // The body joins the question, a sentence made from `needs` and the caller's suffix, in that
  // order.
  EXPECT_EQ(
      feedback_notification(preview, kClickToOpenSuffix),
      (NotificationText{
          "Quorvel needs your input",
          "Should the migration keep the old column? It needs the diff view. Click to open it."}));
  // Unlike the menu label, the body keeps the question's line break and spaces. With no needs and
  // no suffix, the disclaimer follows directly on a line of its own.
  FeedbackEntry mockup = entry("m", true, "Line one\n  two");
  mockup.mockup = true;
  EXPECT_EQ(feedback_notification(mockup, "").body, "Line one\n  two\n" + std::string(kDisclaimer));
}

// The host plays no part in the result, but the lower-case scheme, the tasks/ path and the id's
// length do: abc123 with six characters passes, abc12 with five does not. A trailing slash, the
// fragment and other query keys are dropped. The first `feedback` value decides: with a.b:c before
// zz the link uses a.b:c, and with a/b before ok there is no link, because the later value is not
// tried.
TEST(AppDeepLink, MapsTaskFeedbackLinks) {
  const struct {
    std::string_view link;
    std::optional<std::string> deep;
  } cases[] = {
      {"https://any.host/tasks/abc123/?feedback=fb-1#frag", "quorvel://task/abc123?feedback=fb-1"},
      {"http://h/tasks/abc_12-3?x=1&feedback=a.b:c&feedback=zz",
       "quorvel://task/abc_12-3?feedback=a.b:c"},
      {"https://h/tasks/abc12?feedback=fb-1", std::nullopt},  // task id of 5
      {"https://h/task/abc123?feedback=fb-1", std::nullopt},  // not tasks/
      {"https://h/tasks/abc123", std::nullopt},               // no query
      {"https://h/tasks/abc123?feedback=a/b&feedback=ok", std::nullopt},
      {"https://h/tasks/abc123?feedback=", std::nullopt},
      {"https://h/tasks/abc123?other=1", std::nullopt},
      {"https://h/tasks/abc123#?feedback=x", std::nullopt},  // query inside the fragment
      {"https://hostonly", std::nullopt},
      {"HTTPS://h/tasks/abc123?feedback=x", std::nullopt},
      {"ftp://h/tasks/abc123?feedback=x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_deep_link(c.link), c.deep) << c.link;
}

}  // namespace
}  // namespace qv_background::tray_feedback
