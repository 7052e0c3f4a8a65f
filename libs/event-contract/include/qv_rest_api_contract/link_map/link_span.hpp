#pragma once
// The spans of a session's link map and the targets they link to, carried by
// SessionLinkSpansEvent. SSZ containers like every session-event record.

#include <cstdint>
#include <vector>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/debug.hpp"
#include "qv_rest_api_contract/record_conventions.hpp"

namespace qv_rest_api_contract::link_map {

// One target a span links to. Fixed part 15 bytes.
struct LinkTarget {
  qv_ssz::Bytes text_a{};
  bool flag_a = false;
  bool flag_b = false;
  bool flag_c = false;
  std::uint32_t number_a = 0;
  std::uint32_t number_b = 0;

  static constexpr std::string_view debug_name = "LinkTarget";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("text_a", &LinkTarget::text_a),
                                                qv_ssz::field("flag_a", &LinkTarget::flag_a),
                                                qv_ssz::field("flag_b", &LinkTarget::flag_b),
                                                qv_ssz::field("flag_c", &LinkTarget::flag_c),
                                                qv_ssz::field("number_a", &LinkTarget::number_a),
                                                qv_ssz::field("number_b", &LinkTarget::number_b)};
  friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

// One span of the link map. Fixed part 25 bytes.
struct LinkSpan {
  std::uint8_t number_a = 0;  // any value
  std::uint32_t number_b = 0;
  std::uint32_t number_c = 0;
  std::uint32_t number_d = 0;
  std::uint64_t number_e = 0;
  std::vector<LinkTarget> targets{};

  static constexpr std::string_view debug_name = "LinkSpan";
  static constexpr auto ssz_fields = std::tuple{qv_ssz::field("number_a", &LinkSpan::number_a),
                                                qv_ssz::field("number_b", &LinkSpan::number_b),
                                                qv_ssz::field("number_c", &LinkSpan::number_c),
                                                qv_ssz::field("number_d", &LinkSpan::number_d),
                                                qv_ssz::field("number_e", &LinkSpan::number_e),
                                                qv_ssz::field("targets", &LinkSpan::targets)};
  friend bool operator==(const LinkSpan&, const LinkSpan&) = default;
};

}  // namespace qv_rest_api_contract::link_map
