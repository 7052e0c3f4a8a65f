#pragma once
// The reply rule every waiting operation applies to what send_and_await
// yields, and the texts of its failures:
//   the exchange failed    "RpcTaskManager: transport error: <why>"
//   an Error reply         "RpcTaskManager: server error (kind=<n>): <message>"
//   another reply variant  "RpcTaskManager: unexpected reply: <debug form>"
// Two operations read an Error of kind 1 as "Unimplemented: <message>", and
// one words the unexpected reply its own way (ReplyRuleTexts).

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "qv_base/error_chain.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_server::rpc::client {

struct ReplyRuleTexts {
  // An Error of kind 1 (the daemon does not implement the operation) gives
  // "Unimplemented: <message>".
  bool kind_1_is_unimplemented = false;
  // Put before the debug form of a reply of another variant.
  std::string_view unexpected_reply = "RpcTaskManager: unexpected reply: ";
};

// The failed exchange as the cause of "RpcTaskManager: transport error".
[[nodiscard]] qv_base::ErrorChain transport_error(const qv_base::ErrorChain& failure);

// The failure of a reply that is not the expected one, as one message.
[[nodiscard]] qv_base::ErrorChain failure_of(const ControlResponse& reply,
                                             const ReplyRuleTexts& texts);

// The body of the expected reply, or the operation's failure.
template <class ExpectedReply>
[[nodiscard]] std::expected<const typename ExpectedReply::payload_type*, qv_base::ErrorChain>
apply_reply_rule(const Exchange& exchange, const ReplyRuleTexts& texts = {}) {
  if (!exchange)
    return std::unexpected(transport_error(exchange.error()));
  if (const auto* reply = std::get_if<ExpectedReply>(&exchange->value))
    return &reply->value;
  return std::unexpected(failure_of(*exchange, texts));
}

// The result of a reply whose `result_json` is {"Ok": value} or {"Err": text},
// read by `read`: the value, the daemon's text unchanged, the reply rule's
// failure, or `decode_failure` caused by the reader's description.
template <class ExpectedReply, class Read>
[[nodiscard]] auto envelope_result(const Exchange& exchange, Read&& read,
                                   std::string_view decode_failure,
                                   const ReplyRuleTexts& texts = {})
    -> std::remove_cvref_t<decltype(*read(std::string_view{}))> {
  const auto reply = apply_reply_rule<ExpectedReply>(exchange, texts);
  if (!reply)
    return std::unexpected(reply.error());
  auto envelope = read(qv_ssz::as_text((*reply)->result_json));
  if (!envelope)
    return std::unexpected(
        qv_base::ErrorChain::caused_by(std::string(decode_failure), envelope.error().to_string()));
  return *std::move(envelope);
}

}  // namespace qv_server::rpc::client
