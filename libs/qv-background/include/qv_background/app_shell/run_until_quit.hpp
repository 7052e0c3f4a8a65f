#pragma once
// The resident launcher: one per user, built piece by piece, then the UI
// event loop on the calling thread until Quit is chosen from the status-bar
// menu, then taken down in the reverse order.
//
//   return run_until_quit(config);   // success also when another instance runs
//
// A failing step ends start-up with its error after releasing what was
// built; the instance lock goes with it, so a new start can succeed at
// once. Threads already started run on until the process exits.

#include <expected>

#include "qv_background/tier1_config.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background {

[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_until_quit(const Tier1Config& config);

}  // namespace qv_background
