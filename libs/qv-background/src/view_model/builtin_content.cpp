/*
 * Holds the launcher's hard-coded content: voice backends, browser profiles, chat services, agents
 * and repositories, plus the agent selection to start with. The list functions build a new vector
 * on each call and probe nothing, so a health or sign-in text is a fixed string, not something
 * detected. The package path comes from a macro that the build must define.
 */
#include "qv_background/view_model/builtin_content.hpp"

#ifndef QV_BACKGROUND_PACKAGE_DIR
#error "QV_BACKGROUND_PACKAGE_DIR names the launcher's source directory; the build defines it"
#endif

namespace qv_background::view_model {

std::vector<VoiceBackend> default_voice_backends() {
  // The values are matched to fields by position. Swapping two fields of the same type in the
  // struct, such as the neighbouring flags, would still compile but change what these rows mean.
  return {
      {"fixture-asr", "Fixture ASR", "deterministic no-model backend", false, false},
      {"whisper-local", "Whisper Local", "model health not loaded", true, true},
      {"piper", "Piper TTS", "model health not loaded", true, true},
  };
}

std::vector<BrowserProfile> default_browser_profiles() {
  return {
      {"default", "Default browser profile", "shared authenticated profile", false},
      {"research", "Research profile", "separate cookies and accounts", true},
  };
}

// LauncherViewModel::toggle_chat_service refuses services that are not Ready, so with this list
// only ChatGPT and Claude can be switched on.
std::vector<ChatService> default_chat_services() {
  using enum ChatServiceAvailability;
  //        id         label      detail                   research think stream
  return {
      {"chatgpt", "ChatGPT", "OpenAI session", true, true, true, Ready},
      {"claude", "Claude", "Anthropic profile", true, true, true, Ready},
      {"gemini", "Gemini", "Google sign-in needed", true, false, true, SignInNeeded},
      {"grok", "Grok", "xAI sign-in needed", false, true, false, SignInNeeded},
  };
}

// Picks one copy of the first agent, so the order of the list decides the default: fixture_agents
// gives {"codex", 1}. The empty check is needed because front() on an empty span is undefined.
std::map<std::string, std::int32_t> default_agent_selection(std::span<const LauncherAgent> agents) {
  if (agents.empty())
    return {};
  return {{agents.front().id, 1}};
}

std::vector<LauncherAgent> fixture_agents() {
  return {
      {"codex", "Codex CLI", "OpenAI", "local"},
      {"claude-code", "Claude Code", "Anthropic", "local"},
      {"opencode", "OpenCode", "SST", "local"},
      {"gemini-cli", "Gemini CLI", "Google", "local"},
  };
}

std::vector<LauncherRepository> fixture_repositories() {
  using enum BranchStatus;
  // Both repositories share this one directory, so they differ in name and branches but not in
  // location.
  const std::string path(builtin_package_path());
  return {
      {"quorvel",
       "quorvel",
       path,
       {{"current", "current branch", "checked-out branch", Current},
        {"main", "main", "base branch", Available}}},
      {"dotfiles",
       "dotfiles",
       path,
       {{"current", "current branch", "checked-out branch", Current},
        {"nix", "nix", "home-manager sources", Available}}},
  };
}

// The macro must expand to a string literal, whose static storage keeps the returned view valid
// for the whole run.
std::string_view builtin_package_path() {
  return QV_BACKGROUND_PACKAGE_DIR;
}

}  // namespace qv_background::view_model
