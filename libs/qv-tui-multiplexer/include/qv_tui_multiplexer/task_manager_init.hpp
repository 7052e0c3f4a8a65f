#pragma once
// Turns the kind of terminal tool a task is launched in into a ready backend.
// The only code that names the concrete backend classes; everything after it
// sees the Multiplexer interface alone.
//
//   auto backend = build_multiplexer(MultiplexerType::Kitty);
//   if (!backend) return fail(backend.error());
//   // "Kitty multiplexer is not available: configuration error: ..."
//   if (!(*backend)->is_available()) ...;   // the caller's question, not ours
//
// A kind is built by its backend's own constructor, which may probe the tool
// (its version, a configuration file) and refuse; the refusal comes back as
// "<Backend> multiplexer is not available: <error>". tmux is built from the
// environment and never refused, even where tmux is missing. Tilix and the
// product's own multiplexer are always refused, without probing anything.

#include <expected>
#include <memory>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_domain_types/task.hpp"
#include "qv_mux_core/multiplexer.hpp"

namespace qv_tui_multiplexer::task_manager_init {

using qv_domain_types::task::MultiplexerType;

// A backend of `kind`, ready to be moved to and used on any thread; or the
// message why none could be built. Runs only what the kind's constructor
// runs, and never asks is_available().
[[nodiscard]] std::expected<std::unique_ptr<qv_mux_core::Multiplexer>, qv_base::ErrorChain>
build_multiplexer(MultiplexerType kind);

}  // namespace qv_tui_multiplexer::task_manager_init
