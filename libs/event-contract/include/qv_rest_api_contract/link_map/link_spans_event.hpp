#pragma once
// The link spans of a session, reported as one SSZ session-event record.

#include <cstdint>
#include <vector>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/debug.hpp"
#include "qv_rest_api_contract/link_map/link_span.hpp"
#include "qv_rest_api_contract/record_conventions.hpp"

namespace qv_rest_api_contract::link_map {

// Fixed part 13 bytes.
struct SessionLinkSpansEvent {
  std::uint8_t number_a = 0;  // any value
  std::vector<LinkSpan> spans{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionLinkSpansEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("number_a", &SessionLinkSpansEvent::number_a),
                 qv_ssz::field("spans", &SessionLinkSpansEvent::spans),
                 qv_ssz::field("ts", &SessionLinkSpansEvent::ts)};
  friend bool operator==(const SessionLinkSpansEvent&, const SessionLinkSpansEvent&) = default;
};

}  // namespace qv_rest_api_contract::link_map
