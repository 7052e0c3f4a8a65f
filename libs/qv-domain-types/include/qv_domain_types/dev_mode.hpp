#pragma once
// Whether the system runs in development mode.

namespace qv_domain_types::workspace {

// True when QV_DEV_MODE is exactly "1" or "true" in any ASCII case; nothing is
// trimmed. Unset or not UTF-8 gives false. Read on every call.
[[nodiscard]] bool is_dev_mode();

}  // namespace qv_domain_types::workspace
