/*
 * Parses the tray's feedback feed into entries and works out which of them newly await an answer.
 * parse_tray_feedback_feed has the JSON decoded, checks that the feed belongs to the tray, then
 * passes the items one by one through entry_of, where one bad item fails the whole feed.
 * diff_feedback works on two such results, matching entries by feedback_id and looking at nothing
 * but their outstanding flag.
 */
#include "qv_background/tray_feedback/feed.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "feed_wire.hpp"
#include "qv_base/quoted.hpp"

namespace qv_background::tray_feedback {
namespace {

namespace channels = qv_rest_api_contract::channels;
using channels::ChannelCapability;

constexpr std::string_view kTrayChannel = "tray";

std::string item_name(std::size_t index) {
  return "items[" + std::to_string(index) + "]";
}

bool is_web_link(std::string_view link) {
  const std::size_t separator = link.find("://");
  if (separator == std::string_view::npos)
    return false;
  const std::string_view scheme = link.substr(0, separator);
  return scheme == "http" || scheme == "https";
}

// What answering needs that the tray cannot offer: the unmet capabilities
// plus answering in place, which the tray never can; those `needs` lists
// first, in its order, then the rest in declaration order.
std::vector<std::string> needs_of(const channels::FeedbackChannelDelivery& delivery) {
  // A copy, because InlineReply is appended to it and the delivery is const. InlineReply may then
  // appear twice, which does no harm: this list is used for membership tests and `add` drops
  // duplicates.
  std::vector<ChannelCapability> missing = delivery.unmet;
  missing.push_back(ChannelCapability::InlineReply);
  const auto is_missing = [&](ChannelCapability capability) {
    return std::ranges::find(missing, capability) != missing.end();
  };
  std::vector<ChannelCapability> ordered;
  const auto add = [&](ChannelCapability capability) {
    if (std::ranges::find(ordered, capability) == ordered.end())
      ordered.push_back(capability);
  };
  // With needs [X, InlineReply, Y] and unmet [Y], this loop yields InlineReply, Y: X is left out
  // because it is not missing. Missing capabilities that `needs` does not name are picked up by
  // the next loop.
  for (const ChannelCapability capability : delivery.needs) {
    if (is_missing(capability))
      add(capability);
  }
  // The index doubles as the enumerator's value, so the enumerators must run from zero without
  // gaps and in the order of the name tables.
  for (std::size_t index = 0; index < channels::kChannelCapabilityNames.size(); ++index) {
    const auto capability = static_cast<ChannelCapability>(index);
    if (is_missing(capability))
      add(capability);
  }
  std::vector<std::string> names;
  for (const ChannelCapability capability : ordered)
    names.emplace_back(
        channels::kChannelCapabilityDisplayNames[static_cast<std::size_t>(capability)]);
  return names;
}

// Moves the id and the question out of `item`, so the item must not be read again after success.
// The index serves the error messages, which name items from zero, as in "items[0]".
std::expected<FeedbackEntry, qv_base::ErrorChain> entry_of(
    std::size_t index, channels::FeedbackDeliveryFeedItem& item) {
  const channels::FeedbackChannelDelivery& delivery = item.delivery;
  if (delivery.channel != kTrayChannel)
    return std::unexpected(qv_base::ErrorChain(item_name(index) + ".delivery.channel is " +
                                               qv_base::quoted(delivery.channel)));
  if (!is_web_link(delivery.link))
    return std::unexpected(qv_base::ErrorChain(
        item_name(index) + ".delivery.link must be http(s): " + qv_base::quoted(delivery.link)));
  if (item.feedback_id.empty() || item.question.empty())
    return std::unexpected(qv_base::ErrorChain(item_name(index) + " lacks its id or question"));
  // Retracted is the one state that ends a request; whatever other state a delivery has, it still
  // counts as outstanding.
  return FeedbackEntry{
      .feedback_id = std::move(item.feedback_id),
      .question = std::move(item.question),
      .link = delivery.link,
      .needs = needs_of(delivery),
      .outstanding = delivery.state != channels::DeliveryState::Retracted,
      .mockup = item.derived.has_value(),
  };
}

}  // namespace

std::expected<std::vector<FeedbackEntry>, qv_base::ErrorChain> parse_tray_feedback_feed(
    std::string_view body) {
  auto feed = detail::read_feedback_delivery_feed(body);
  if (!feed)
    return std::unexpected(qv_base::ErrorChain::caused_by("tray feedback feed is malformed",
                                                          feed.error().to_string()));
  if (feed->channel != kTrayChannel)
    return std::unexpected(
        qv_base::ErrorChain("tray feedback feed is for channel " + qv_base::quoted(feed->channel)));
  std::vector<FeedbackEntry> entries;
  entries.reserve(feed->items.size());
  for (std::size_t index = 0; index < feed->items.size(); ++index) {
    // The item is passed as a mutable reference so that its strings can be moved instead of
    // copied; the feed is local and dropped on return.
    auto entry = entry_of(index, feed->items[index]);
    if (!entry)
      return std::unexpected(std::move(entry).error());
    entries.push_back(*std::move(entry));
  }
  return entries;
}

std::vector<FeedbackEntry> diff_feedback(const std::vector<FeedbackEntry>& previous,
                                         const std::vector<FeedbackEntry>& current) {
  // The keys are views into the strings of `previous`, which outlives the map. If an id occurs
  // twice there, the later entry's flag wins.
  std::map<std::string_view, bool> was_outstanding;
  for (const FeedbackEntry& entry : previous)
    was_outstanding.insert_or_assign(entry.feedback_id, entry.outstanding);
  std::vector<FeedbackEntry> fresh;
  for (const FeedbackEntry& entry : current) {
    if (!entry.outstanding)
      continue;
    // Reports an entry that is new or was not outstanding before, so a retracted request that is
    // opened again comes up again. With a outstanding and b retracted before, and a, b and c
    // outstanding now, the result is b and c.
    const auto before = was_outstanding.find(entry.feedback_id);
    if (before == was_outstanding.end() || !before->second)
      fresh.push_back(entry);
  }
  return fresh;
}

}  // namespace qv_background::tray_feedback
