#include "qv_rest_api_contract/types/model_request_events.hpp"

namespace qv_rest_api_contract::types {
namespace {

// Shared nested records are equal when both are absent or both hold equal
// records, whether or not the two events share them.
template <class T>
bool same_value(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return a == b || *a == *b;
}

}  // namespace

bool operator==(const SessionLlmRequestEvent& a, const SessionLlmRequestEvent& b) {
  return a.model == b.model && a.message_count == b.message_count &&
         a.response_summary == b.response_summary && a.has_tool_calls == b.has_tool_calls &&
         same_value(a.usage, b.usage) &&
         a.serving_credential_account == b.serving_credential_account &&
         a.is_session_tied == b.is_session_tied && a.ts == b.ts && same_value(a.capture, b.capture);
}

}  // namespace qv_rest_api_contract::types
