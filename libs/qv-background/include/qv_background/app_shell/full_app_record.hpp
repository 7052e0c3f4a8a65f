#pragma once
// The record of where the full application lives, for the product's other
// programs: QV_BACKGROUND_APP_BIN, byte for byte and without a line feed,
// in "qv-background-app-path" beside the daemon's pid file. This program
// only writes it (normal mode and `install`, before anything else).
//
//   record_full_app_binary();   // a failure is one diagnostic line; start-up goes on

#include <expected>

#include "qv_background/environment.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background {

// Writes the record when QV_BACKGROUND_APP_BIN is set and not empty,
// replacing what was there, creating missing directories (owner-only, as
// the instance lock beside it needs). Fails with "creating <dir>", "app
// path is not valid UTF-8: <value>" (the record is then left as it was) or
// "writing <record>", each with its cause.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> write_full_app_record(
    const EnvironmentLookup& environment, qv_platform::HostCalls& host);

// write_full_app_record for this process; a failure becomes the diagnostic
// "qv-background could not remember the app location: <error: causes>".
void record_full_app_binary();
void record_full_app_binary(const EnvironmentLookup& environment, qv_platform::HostCalls& host);

}  // namespace qv_background
