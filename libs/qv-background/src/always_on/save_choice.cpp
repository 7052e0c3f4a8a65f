// Saving the always-on choice in the user configuration file.

#include <toml++/toml.h>

#include "config_core/background.hpp"
#include "config_core/load.hpp"
#include "config_core/paths.hpp"
#include "config_core/pinned_write.hpp"
#include "config_core/writer/write_key.hpp"
#include "qv_background/always_on/listener.hpp"
#include "qv_base/try.hpp"

namespace qv_background::always_on {

std::expected<void, qv_base::ErrorChain> save_choice(bool enabled) {
  return save_choice_in(enabled, config_core::paths::discover_paths(std::nullopt));
}

// Loads, checks permission, finds the user file and writes, in that order. Each step returns its
// own error, so the file is written only when the earlier ones have succeeded.
std::expected<void, qv_base::ErrorChain> save_choice_in(bool enabled,
                                                        const config_core::paths::Paths& paths) {
  // Strict loading means a configuration that does not load is reported here and not written to.
  const auto resolved = config_core::load_all_with_workspace_file(
      paths, std::nullopt, {}, std::nullopt, config_core::Strictness::Strict);
  if (!resolved)
    return std::unexpected(resolved.error());
  // The permission is judged on the resolved configuration, not on the user file alone, before a
  // file to write is even chosen.
  if (const auto allowed = config_core::background::may_save_always_on_voice(*resolved); !allowed)
    return std::unexpected(qv_base::ErrorChain(allowed.error().to_string()));
  const auto user_file = paths.user_file_for_writing();
  if (!user_file)
    return std::unexpected(user_file.error());
  return config_core::writer::write_config_key(
      *user_file, config_core::background::kAlwaysOnVoiceKey, toml::value<bool>(enabled));
}

}  // namespace qv_background::always_on
