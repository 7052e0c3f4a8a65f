/*
 * Tells qv_json how to read the feed's types and then reads a body with them. The definitions
 * climb from the inside out: enumerations, delivery, item, feed. A Codec specialization must be
 * declared before the first use that would instantiate it, so each record's codec stands ahead of
 * the table of the record that contains it. That is why the detail namespace is closed and
 * reopened: the tables live inside it, the specializations outside. Moving a block can break the
 * build.
 */
#include "feed_wire.hpp"

#include "qv_core/derived_mockup_marker.hpp"
#include "qv_json/read.hpp"

namespace channels = qv_rest_api_contract::channels;
namespace types = qv_rest_api_contract::types;

// The enumeration codecs take their spellings from the contract's name tables, so a new name is
// added there and not here.
template <>
struct qv_json::Codec<channels::ChannelCapability>
    : qv_json::UnitEnumCodec<channels::ChannelCapability, channels::kChannelCapabilityNames> {};
template <>
struct qv_json::Codec<channels::DeliveryMode>
    : qv_json::UnitEnumCodec<channels::DeliveryMode, channels::kDeliveryModeNames> {};
template <>
struct qv_json::Codec<channels::DeliveryState>
    : qv_json::UnitEnumCodec<channels::DeliveryState, channels::kDeliveryStateNames> {};
template <>
struct qv_json::Codec<channels::RetractionKind>
    : qv_json::UnitEnumCodec<channels::RetractionKind, channels::kRetractionKindNames> {};
template <>
struct qv_json::Codec<types::FeedbackStatus>
    : qv_json::UnitEnumCodec<types::FeedbackStatus, types::kFeedbackStatusNames> {};

// The one enumeration with a second spelling of a name.
template <>
struct qv_json::Codec<types::FeedbackType> {
  static qv_json::Result<void> read(const Reader& reader, const Value& value,
                                    types::FeedbackType& out) {
    // The alias is tried first, and is_string guards as_string. Everything else, including a value
    // that is not a string, goes on to the table-based codec, which accepts it or produces the
    // error.
    if (value.is_string() && value.as_string() == types::kCustomFormAlias) {
      out = types::FeedbackType::CustomForm;
      return {};
    }
    return UnitEnumCodec<types::FeedbackType, types::kFeedbackTypeNames>::read(reader, value, out);
  }
};

namespace qv_background::tray_feedback::detail {
namespace {

// A marker carries no data of its own here, so its presence is the whole result: an engaged
// optional when read_marker finds one, otherwise nullopt. feed.cpp later turns that into the
// entry's mockup flag with has_value().
qv_json::Result<void> read_derived(const qv_json::Reader& reader, const qv_json::Value& value,
                                   std::optional<channels::DerivedMockupMarker>& out) {
  bool present = false;
  // An error from read_marker returns from here, before `out` is assigned.
  QV_TRY(qv_core::derived_mockup::read_marker(reader, value, present));
  out = present ? std::optional(channels::DerivedMockupMarker{}) : std::nullopt;
  return {};
}

using Delivery = channels::FeedbackChannelDelivery;
// Pairs the members with their camelCase JSON keys. The member pointer is a template argument, so
// renaming a member fails to compile, whereas a misspelt key string would show up only when a body
// is read.
constexpr qv_json::FieldSpec<Delivery> kDeliveryFields[] = {
    qv_json::field<&Delivery::channel>("channel"),
    qv_json::field<&Delivery::mode>("mode"),
    qv_json::field<&Delivery::needs>("needs"),
    qv_json::field<&Delivery::unmet>("unmet"),
    qv_json::field<&Delivery::link>("link"),
    qv_json::field<&Delivery::state>("state"),
    qv_json::field<&Delivery::platform_message_id>("platformMessageId"),
    qv_json::field<&Delivery::delivered_at>("deliveredAt"),
    qv_json::field<&Delivery::retracted_at>("retractedAt"),
    qv_json::field<&Delivery::retraction>("retraction"),
    qv_json::defaulted_field<&Delivery::outcome_unknown>("outcomeUnknown"),
    qv_json::defaulted_field<&Delivery::retraction_attempts>("retractionAttempts"),
    qv_json::field<&Delivery::error>("error"),
};
// A constexpr object at namespace scope, so that it can serve as the template argument of the
// RecordCodec below.
constexpr qv_json::RecordSpec<Delivery> kDelivery{"struct FeedbackChannelDelivery",
                                                  kDeliveryFields};

}  // namespace
}  // namespace qv_background::tray_feedback::detail

// Has to precede kItemFields, whose delivery field is of this type.
template <>
struct qv_json::Codec<channels::FeedbackChannelDelivery>
    : qv_json::RecordCodec<qv_background::tray_feedback::detail::kDelivery> {};

namespace qv_background::tray_feedback::detail {
namespace {

using Item = channels::FeedbackDeliveryFeedItem;
// `derived` names its own reader through field_with, since its value is checked by qv_core's
// marker code and not by a Codec specialization in this file. The other fields are read by their
// type.
constexpr qv_json::FieldSpec<Item> kItemFields[] = {
    qv_json::field<&Item::feedback_id>("feedbackId"),
    qv_json::field<&Item::task_id>("taskId"),
    qv_json::field<&Item::type>("type"),
    qv_json::field<&Item::question>("question"),
    qv_json::field<&Item::status>("status"),
    qv_json::field<&Item::delivery>("delivery"),
    qv_json::field_with<&Item::derived, &read_derived>("derived"),
};
constexpr qv_json::RecordSpec<Item> kItem{"struct FeedbackDeliveryFeedItem", kItemFields};

}  // namespace
}  // namespace qv_background::tray_feedback::detail

// Has to precede kFeedFields, whose items are of this type.
template <>
struct qv_json::Codec<channels::FeedbackDeliveryFeedItem>
    : qv_json::RecordCodec<qv_background::tray_feedback::detail::kItem> {};

namespace qv_background::tray_feedback::detail {
namespace {

using Feed = channels::FeedbackDeliveryFeed;
constexpr qv_json::FieldSpec<Feed> kFeedFields[] = {
    qv_json::field<&Feed::channel>("channel"),
    qv_json::field<&Feed::items>("items"),
};
constexpr qv_json::RecordSpec<Feed> kFeed{"struct FeedbackDeliveryFeed", kFeedFields};

}  // namespace
}  // namespace qv_background::tray_feedback::detail

template <>
struct qv_json::Codec<channels::FeedbackDeliveryFeed>
    : qv_json::RecordCodec<qv_background::tray_feedback::detail::kFeed> {};

namespace qv_background::tray_feedback::detail {

// Naming the feed type is enough to start the descent: its codec leads to the items, theirs to the
// delivery and the enumerations. It stands last because it needs the specializations above.
std::expected<channels::FeedbackDeliveryFeed, qv_json::Error> read_feedback_delivery_feed(
    std::string_view json) {
  return qv_json::read_text<channels::FeedbackDeliveryFeed>(json);
}

}  // namespace qv_background::tray_feedback::detail
