#pragma once
// The daemon auto-start's spawner in production. In this order:
//  1. refuses when QV_DAEMON_INPROC is set to UTF-8 (the empty value too):
//     "QV_DAEMON_INPROC is set but no in-process daemon entry was provided;
//     use ensure_daemon_running_for_tests in test code";
//  2. refuses empty spawn arguments;
//  3. inside an agent session whose recorder starts this daemon
//     (daemon_spawn_route.hpp), asks the recorder and returns no channel;
//  4. runs the host's current build instead of the given command when the
//     activation store has one for this pid file (current_build.hpp);
//  5. opens a readiness channel (without one, the auto-start polls for the
//     pid file instead) and passes its token last as QV_DAEMON_READY_TOKEN;
//  6. starts the daemon detached (spawn.hpp) and lets it go: the child is
//     reaped in the background whenever it ends.

#include "qv_server/client/options.hpp"

namespace qv_server::client {

class ProductionSpawner final : public Spawner {
 public:
  [[nodiscard]] SpawnResult spawn(const EnsureDaemonOptions& options) override;
};

}  // namespace qv_server::client
