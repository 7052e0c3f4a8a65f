/*
 * Turns failed exchanges and replies other than the expected one into the error chains callers
 * see; failure_text_of picks the wording from the reply's variant and the operation's texts.
 */
#include "reply_rule.hpp"

#include "qv_base/utf8.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_server::rpc::client {

qv_base::ErrorChain transport_error(const qv_base::ErrorChain& failure) {
  return failure.context("RpcTaskManager: transport error");
}

namespace {

std::string failure_text_of(const ControlResponse& reply, const ReplyRuleTexts& texts) {
  const auto* error_reply = std::get_if<ControlResponse::Error>(&reply.value);
  if (error_reply == nullptr)
    return std::string(texts.unexpected_reply) + qv_core::control_plane_wire::debug_string(reply);
  const auto& error = error_reply->value;
  // The message arrives as raw bytes, so it is made valid UTF-8 before it joins the text.
  const std::string message = qv_base::utf8_lossy(qv_ssz::as_text(error.message));
  // Without the flag, kind 1 reads as "server error (kind=1)", like other kinds.
  if (texts.kind_1_is_unimplemented &&
      error.kind == qv_core::control_plane_wire::ErrorResponse::kind_unimplemented) {
    return "Unimplemented: " + message;
  }
  return "RpcTaskManager: server error (kind=" + std::to_string(error.kind) + "): " + message;
}

}  // namespace

qv_base::ErrorChain failure_of(const ControlResponse& reply, const ReplyRuleTexts& texts) {
  return qv_base::ErrorChain(failure_text_of(reply, texts));
}

}  // namespace qv_server::rpc::client
