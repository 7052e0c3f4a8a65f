#pragma once
// The run modes that build no launcher: the help text and the two
// login-item commands. Each answers success or the error that `main`
// reports before exit status 1.
//
//   if (config.mode.is<Tier1Mode::Help>()) return print_usage(stdout);

#include <cstdio>
#include <expected>

#include "qv_background/autostart.hpp"
#include "qv_background/environment.hpp"
#include "qv_background/tier1_mode.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_background {

// What the login-item commands reach of the machine; tests replace a part.
struct CommandModeHost {
  EnvironmentLookup environment = process_environment();
  qv_platform::HostCalls* host = qv_platform::posix_host_calls().get();
  autostart::AutostartHost autostart;
};

// The help text in one write, then a flush. Fails with "failed to write
// qv-background usage to stdout" or "failed to flush qv-background usage to
// stdout", caused by the I/O error.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> print_usage(std::FILE* out);

// Records the full application's location, registers the login item and
// prints its status line.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_install_mode(
    const Tier1Mode::Install& install, const CommandModeHost& host = {});

// Removes the login item and prints its status line; the application
// record is left alone.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_uninstall_mode(
    const CommandModeHost& host = {});

}  // namespace qv_background
