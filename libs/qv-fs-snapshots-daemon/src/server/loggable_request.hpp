#pragma once
// The form in which the dispatcher logs a request: its debug form with every
// byte string shown as text, after each byte string had the secrets the log
// redactor knows replaced by their placeholders. The replacement happens
// before a long byte string is shortened for the log, so no part of a
// secret is left behind; of a very long one only the first 64 KiB are read,
// far more than the log shows. A long list shows its first items and its
// length, and nothing of the rest is read, so the form stays short and cheap
// whatever a peer sends. Decision tokens and environment values show only
// their lengths.
//
//   loggable_request(request::RunElevated{...})
//   // RunElevated(RunElevatedRequest { argv: ["curl", "-H", "x-api-key:
//   //   [ANTHROPIC_KEY_REDACTED]"], ..., decision_token: [REDACTED; 32 bytes], ... })

#include <string>

#include "qv_fs_snapshots_daemon/request.hpp"

namespace qv_fs_snapshots_daemon::server {

[[nodiscard]] std::string loggable_request(const types::Request& request);

}  // namespace qv_fs_snapshots_daemon::server
