#pragma once
// The feedback requests the daemon has delivered to one channel, as its
// REST endpoint lists them ("/api/v1/feedback-deliveries?channel=<name>").
// Keys are camelCase; the enumerations are written as the names of their
// tables. The reader lives with the channel that consumes the feed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_rest_api_contract/types/feedback_kinds.hpp"

namespace qv_rest_api_contract::channels {

// What answering a request can need of a channel.
enum class ChannelCapability : std::uint8_t {
  RichContent,
  Attachments,
  Annotation,
  InteractiveHtml,
  VariantComparison,
  InlineReply,
};
inline constexpr std::array<std::string_view, 6> kChannelCapabilityNames = {
    "rich_content",     "attachments",        "annotation",
    "interactive_html", "variant_comparison", "inline_reply"};
// How people are told what a capability is.
inline constexpr std::array<std::string_view, 6> kChannelCapabilityDisplayNames = {
    "formatted content",   "attached images or pages",        "drawing on the design",
    "an interactive page", "comparing variants side by side", "answering in place"};

enum class DeliveryMode : std::uint8_t { Request, Announcement };
inline constexpr std::array<std::string_view, 2> kDeliveryModeNames = {"request", "announcement"};

enum class DeliveryState : std::uint8_t { Delivered, Retracted, Failed };
inline constexpr std::array<std::string_view, 3> kDeliveryStateNames = {"delivered", "retracted",
                                                                        "failed"};

enum class RetractionKind : std::uint8_t { Deleted, Notice, Feed };
inline constexpr std::array<std::string_view, 3> kRetractionKindNames = {"deleted", "notice",
                                                                         "feed"};

// Marks a request that shows a visual mockup derived from the user's
// product. Its one key, "disclaimer", holds one fixed text
// (qv_core::derived_mockup::kDerivedMockupDisclaimer), so the marker carries
// nothing beyond its presence.
struct DerivedMockupMarker {
  friend bool operator==(const DerivedMockupMarker&, const DerivedMockupMarker&) = default;
};

// A request's delivery on one channel.
struct FeedbackChannelDelivery {
  std::string channel;
  DeliveryMode mode = DeliveryMode::Request;
  std::vector<ChannelCapability> needs;
  // What this channel cannot offer.
  std::vector<ChannelCapability> unmet;
  // The request's web link.
  std::string link;
  DeliveryState state = DeliveryState::Delivered;
  std::optional<std::string> platform_message_id;
  // A timestamp text, not interpreted.
  std::string delivered_at;
  std::optional<std::string> retracted_at;
  std::optional<RetractionKind> retraction;
  bool outcome_unknown = false;
  std::uint32_t retraction_attempts = 0;
  std::optional<std::string> error;
  friend bool operator==(const FeedbackChannelDelivery&, const FeedbackChannelDelivery&) = default;
};

struct FeedbackDeliveryFeedItem {
  std::string feedback_id;
  std::string task_id;
  types::FeedbackType type = types::FeedbackType::Question;
  std::string question;
  types::FeedbackStatus status = types::FeedbackStatus::Pending;
  FeedbackChannelDelivery delivery;
  std::optional<DerivedMockupMarker> derived;
  friend bool operator==(const FeedbackDeliveryFeedItem&,
                         const FeedbackDeliveryFeedItem&) = default;
};

struct FeedbackDeliveryFeed {
  std::string channel;
  std::vector<FeedbackDeliveryFeedItem> items;
  friend bool operator==(const FeedbackDeliveryFeed&, const FeedbackDeliveryFeed&) = default;
};

}  // namespace qv_rest_api_contract::channels
