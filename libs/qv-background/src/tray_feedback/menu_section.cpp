/*
 * Builds the tray menu's rows for feedback that awaits an answer. feedback_menu_section filters
 * the entries, then emits a disabled header with their count and an enabled row per entry whose
 * key is the entry's link. Mockup entries are followed by disabled lines that explain what a
 * mockup is. With nothing outstanding the section is empty, without even a header.
 */
#include "qv_background/tray_feedback/menu_section.hpp"

#include <string>
#include <string_view>

#include "view_model/char_walk.hpp"

namespace qv_background::tray_feedback {
namespace {

constexpr std::size_t kLabelChars = 60;
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kDash = " \u2014 ";
constexpr std::string_view kMockupLines[] = {
    "    This is a visual mockup, not a rendering of your actual product.",
    "    Differences from your real screens are artifacts of the mockup, not proposed changes.",
};

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty())
      out += separator;
    out += text;
  }
  return out;
}

// Splitting into words and joining them with single spaces removes line breaks, runs of white
// space and blanks at both ends, so the length is measured on what the menu will show.
std::string one_line(std::string_view question) {
  std::string text;
  for (const auto& word : view_model::detail::words(question)) {
    if (!text.empty())
      text += ' ';
    text += word.text;
  }
  if (view_model::detail::char_count(text) <= kLabelChars)
    return text;
  // Counts characters, not bytes, so a multi-byte character is not split. A text of 60 characters
  // stays whole; one of 61 keeps its first 59 and gains the ellipsis, which makes 60 again.
  std::string cut(view_model::detail::first_chars(text, kLabelChars - 1));
  cut += kEllipsis;
  return cut;
}

std::string header(std::size_t count) {
  std::string text = "Needs your input";
  text += kDash;
  text += count == 1 ? std::string("1 request") : std::to_string(count) + " requests";
  return text;
}

}  // namespace

std::vector<tray::TrayMenuItem> feedback_menu_section(const std::vector<FeedbackEntry>& entries) {
  // Points into the caller's entries, which stay unchanged during the call. Collecting first gives
  // the header its count before the rows are made.
  std::vector<const FeedbackEntry*> shown;
  for (const FeedbackEntry& entry : entries) {
    if (entry.outstanding)
      shown.push_back(&entry);
  }
  if (shown.empty())
    return {};
  std::vector<tray::TrayMenuItem> items;
  items.push_back({.label = header(shown.size()), .key = std::nullopt, .enabled = false});
  for (const FeedbackEntry* entry : shown) {
    // The 60-character limit covers the question alone; the mockup prefix, the needs and the
    // closing words come on top of it.
    std::string label = entry->mockup ? "[Mockup] " : "";
    label += one_line(entry->question);
    if (!entry->needs.empty())
      label += " (needs " + joined(entry->needs, ", ") + ")";
    label += kDash;
    label += "Open in Quorvel";
    items.push_back({.label = std::move(label), .key = entry->link, .enabled = true});
    if (entry->mockup) {
      for (const std::string_view line : kMockupLines)
        items.push_back({.label = std::string(line), .key = std::nullopt, .enabled = false});
    }
  }
  return items;
}

}  // namespace qv_background::tray_feedback
