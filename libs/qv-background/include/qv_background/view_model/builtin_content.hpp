#pragma once
// The fixed lists the launcher starts with.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_background/view_model/records.hpp"

namespace qv_background::view_model {

// "fixture-asr" (available), "whisper-local" and "piper" (both unavailable).
[[nodiscard]] std::vector<VoiceBackend> default_voice_backends();
// "default" (shared) and "research" (isolated).
[[nodiscard]] std::vector<BrowserProfile> default_browser_profiles();
// "chatgpt" and "claude" (ready), "gemini" and "grok" (sign-in needed).
[[nodiscard]] std::vector<ChatService> default_chat_services();
// The first agent with one copy; empty without agents.
[[nodiscard]] std::map<std::string, std::int32_t> default_agent_selection(
    std::span<const LauncherAgent> agents);

// "codex", "claude-code", "opencode" and "gemini-cli", all at version "local".
[[nodiscard]] std::vector<LauncherAgent> fixture_agents();
// "quorvel" and "dotfiles", both at builtin_package_path().
[[nodiscard]] std::vector<LauncherRepository> fixture_repositories();
// The launcher's own source directory in the tree it was built from, fixed
// at build time.
[[nodiscard]] std::string_view builtin_package_path();

}  // namespace qv_background::view_model
