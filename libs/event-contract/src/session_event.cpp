/*
 * Gives a SessionEvent its text forms: the name of the alternative it holds, and a debug form for
 * streams, strings and GoogleTest messages, all delegated to shared helpers.
 */
#include "qv_rest_api_contract/types/session_event.hpp"

#include <ostream>

#include "qv_rest_api_contract/debug.hpp"

namespace qv_rest_api_contract::types {

std::string_view variant_name(const SessionEvent& event) {
  return qv_ssz::alternative_name(event);
}

std::ostream& operator<<(std::ostream& out, const SessionEvent& event) {
  qv_rest_api_contract::write_debug(out, event);
  return out;
}

std::string debug_string(const SessionEvent& event) {
  // The qualified name matters: an unqualified call would find this very overload and recurse.
  return qv_rest_api_contract::debug_string(event);
}

void PrintTo(const SessionEvent& event, std::ostream* out) {
  *out << event;
}

}  // namespace qv_rest_api_contract::types
