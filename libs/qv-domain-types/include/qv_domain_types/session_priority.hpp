#pragma once
// A session's priority.

#include <cstdint>

#include "qv_json/fwd.hpp"

namespace qv_domain_types::session_priority {

// "urgent" "high" "normal" "low"
enum class SessionPriority : std::uint8_t { Urgent, High, Normal, Low };

qv_json::Result<void> qv_json_read(const qv_json::Reader&, const qv_json::Value&, SessionPriority&);

}  // namespace qv_domain_types::session_priority
