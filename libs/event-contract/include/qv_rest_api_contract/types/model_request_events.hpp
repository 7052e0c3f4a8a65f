/*
 * Declares plain structs for the model side of a session, each with the table that maps its
 * members to bytes. An `ssz_fields` tuple pairs names with member pointers, and its order is the
 * wire order: fixed-size members sit in place, while variable-size ones leave a 4-byte offset
 * there and put their data behind the fixed part. A request event holds its token usage and
 * capture through shared pointers, and the session event union carries the request, traffic,
 * silence and cache records under selectors 16, 38, 40 and 49. Adding, dropping or moving a tuple
 * entry therefore changes the format for its readers.
 */
#pragma once
// Model traffic records of the SSZ session event: model requests with their
// token usage and optional capture, traffic, proxy silences and agent cache
// reports. SSZ containers like every session-event record (see
// lifecycle_events.hpp).

#include <cstdint>
#include <memory>

#include <qv_ssz/ssz.hpp>

#include "qv_rest_api_contract/debug.hpp"
#include "qv_rest_api_contract/types/field_kinds.hpp"
#include "qv_rest_api_contract/types/token_usage.hpp"

namespace qv_rest_api_contract::types {

// Captured request data, carried only inside SessionLlmRequestEvent::capture;
// no event time. Fixed part 20 bytes.
struct SessionLlmRequestCapture {
  // Five variable-size fields leave a fixed part made only of offsets, 5 x 4 = 20 bytes. If
  // opt_text_a encodes to 3 bytes, the first offset is 20 and the second 23.
  OptionalBytes opt_text_a{};
  OptionalBytes opt_text_b{};
  OptionalBytes opt_text_c{};
  OptionalBytes opt_text_d{};
  OptionalBytes opt_text_e{};

  static constexpr std::string_view debug_name = "SessionLlmRequestCapture";
  // The members must stand above this tuple: the initialiser of a static member is compiled before
  // the class is complete, so `&SessionLlmRequestCapture::opt_text_a` has to be declared already.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("opt_text_a", &SessionLlmRequestCapture::opt_text_a),
                 qv_ssz::field("opt_text_b", &SessionLlmRequestCapture::opt_text_b),
                 qv_ssz::field("opt_text_c", &SessionLlmRequestCapture::opt_text_c),
                 qv_ssz::field("opt_text_d", &SessionLlmRequestCapture::opt_text_d),
                 qv_ssz::field("opt_text_e", &SessionLlmRequestCapture::opt_text_e)};
  friend bool operator==(const SessionLlmRequestCapture&,
                         const SessionLlmRequestCapture&) = default;
};

// Fixed part 34 bytes. `usage` and `capture` are shared between copies of the
// event (null is absent); equality compares what they point to.
struct SessionLlmRequestEvent {
  Bytes model{};                    // model that served the request
  std::uint32_t message_count = 0;  // number of messages sent
  Bytes response_summary{};
  bool has_tool_calls = false;  // true when the response called tools
  // Points to const, so one copy of the event cannot change the counts another copy sees; to alter
  // them, build a new TokenUsage and store a new pointer. Check for null before reading. The
  // 4-byte offset is in the fixed part even when the pointer is null.
  std::shared_ptr<const TokenUsage> usage{};
  OptionalBytes serving_credential_account{};  // credential account that served it
  bool is_session_tied = false;
  // Not the last field here: the time fills bytes 22 to 29 of the fixed part and the offset of
  // `capture` follows at 30 to 33.
  std::uint64_t ts = 0;
  std::shared_ptr<const SessionLlmRequestCapture> capture{};

  static constexpr std::string_view debug_name = "SessionLlmRequestEvent";
  // With a 3-byte model and a 2-byte response summary, the offsets of `model`, `response_summary`
  // and `usage` are 34, 37 and 39.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("model", &SessionLlmRequestEvent::model),
                 qv_ssz::field("message_count", &SessionLlmRequestEvent::message_count),
                 qv_ssz::field("response_summary", &SessionLlmRequestEvent::response_summary),
                 qv_ssz::field("has_tool_calls", &SessionLlmRequestEvent::has_tool_calls),
                 qv_ssz::field("usage", &SessionLlmRequestEvent::usage),
                 qv_ssz::field("serving_credential_account",
                               &SessionLlmRequestEvent::serving_credential_account),
                 qv_ssz::field("is_session_tied", &SessionLlmRequestEvent::is_session_tied),
                 qv_ssz::field("ts", &SessionLlmRequestEvent::ts),
                 qv_ssz::field("capture", &SessionLlmRequestEvent::capture)};
};

// Fixed part 32 bytes.
struct SessionLlmTrafficEvent {
  Bytes text_a{};
  Bytes text_b{};
  std::uint32_t number_a = 0;
  std::uint32_t number_b = 0;
  // The two numbers separate the offsets of text_b and text_c, but not their data: behind the
  // fixed part the texts follow each other directly, in tuple order.
  Bytes text_c{};
  Bytes text_d{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionLlmTrafficEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionLlmTrafficEvent::text_a),
                 qv_ssz::field("text_b", &SessionLlmTrafficEvent::text_b),
                 qv_ssz::field("number_a", &SessionLlmTrafficEvent::number_a),
                 qv_ssz::field("number_b", &SessionLlmTrafficEvent::number_b),
                 qv_ssz::field("text_c", &SessionLlmTrafficEvent::text_c),
                 qv_ssz::field("text_d", &SessionLlmTrafficEvent::text_d),
                 qv_ssz::field("ts", &SessionLlmTrafficEvent::ts)};
  friend bool operator==(const SessionLlmTrafficEvent&, const SessionLlmTrafficEvent&) = default;
};

// Fixed part 49 bytes.
struct SessionProxySilenceEvent {
  Bytes text_a{};
  Bytes text_b{};
  Bytes text_c{};
  Bytes text_d{};
  Bytes text_e{};
  Bytes text_f{};
  std::uint64_t number_a = 0;
  std::uint64_t number_b = 0;
  // One byte with no padding after it: the flag is byte 40 and `ts` fills bytes 41 to 48, so the
  // wire layout is not the struct's layout in memory.
  bool flag = false;
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionProxySilenceEvent";
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("text_a", &SessionProxySilenceEvent::text_a),
                 qv_ssz::field("text_b", &SessionProxySilenceEvent::text_b),
                 qv_ssz::field("text_c", &SessionProxySilenceEvent::text_c),
                 qv_ssz::field("text_d", &SessionProxySilenceEvent::text_d),
                 qv_ssz::field("text_e", &SessionProxySilenceEvent::text_e),
                 qv_ssz::field("text_f", &SessionProxySilenceEvent::text_f),
                 qv_ssz::field("number_a", &SessionProxySilenceEvent::number_a),
                 qv_ssz::field("number_b", &SessionProxySilenceEvent::number_b),
                 qv_ssz::field("flag", &SessionProxySilenceEvent::flag),
                 qv_ssz::field("ts", &SessionProxySilenceEvent::ts)};
  friend bool operator==(const SessionProxySilenceEvent&,
                         const SessionProxySilenceEvent&) = default;
};

// Fixed part 21 bytes. Also the body of a session recorder request, in the
// same layout.
struct SessionAgentCacheReportEvent {
  bool flag = false;
  // An optional number counts as variable-size because it may be absent, so it takes an offset and
  // not 8 bytes in place: 1 + 3 x 4 + 8 = 21.
  OptionalU64 opt_number_a{};
  OptionalU64 opt_number_b{};
  OptionalU64 opt_number_c{};
  std::uint64_t ts = 0;

  static constexpr std::string_view debug_name = "SessionAgentCacheReportEvent";
  // A change to this tuple alters the recorder request body along with the event.
  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("flag", &SessionAgentCacheReportEvent::flag),
                 qv_ssz::field("opt_number_a", &SessionAgentCacheReportEvent::opt_number_a),
                 qv_ssz::field("opt_number_b", &SessionAgentCacheReportEvent::opt_number_b),
                 qv_ssz::field("opt_number_c", &SessionAgentCacheReportEvent::opt_number_c),
                 qv_ssz::field("ts", &SessionAgentCacheReportEvent::ts)};
  friend bool operator==(const SessionAgentCacheReportEvent&,
                         const SessionAgentCacheReportEvent&) = default;
};

// A defaulted operator would compare `usage` and `capture` by address, and the same bytes decoded
// twice would give unequal events. A member added to the event has to be added to this operator's
// definition by hand, unlike in the records whose operator is defaulted.
bool operator==(const SessionLlmRequestEvent& a, const SessionLlmRequestEvent& b);

}  // namespace qv_rest_api_contract::types
