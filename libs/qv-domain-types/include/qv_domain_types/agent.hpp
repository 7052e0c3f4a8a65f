#pragma once
// Agent identities and the agent choices of a task.
//
// `AgentSoftware` is the closed set of agent programs the system can drive.
// People spell agents in many ways ("claude-code", "GitHub-Copilot", "agy"),
// so spellings go through one alias registry (`from_str_flexible`), and
// configuration files through a stricter reading that first honours the exact
// kind name (`from_config_spelling`). Kind names are case-sensitive:
// `AntiGravity` and `Antigravity` are two kinds.
//
// `AgentChoice` is one line of a task's agent list. It is written in one JSON
// shape and read from three (see read_agent_choice).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_json/fwd.hpp"
#include "qv_json/value.hpp"

namespace qv_domain_types::agent {

enum class AgentSoftware : std::uint8_t {
  Codex,
  Claude,
  Copilot,
  Gemini,
  Opencode,
  Qwen,
  CursorCli,
  Cursor,
  Goose,
  Grok,
  Amp,
  Muse,
  AntiGravity,
  Antigravity,
  Acp,
  CloudCodex,
  CloudCopilot,
  CloudCursor,
  CloudJules,
};

inline constexpr std::size_t kAgentSoftwareCount = 19;

// The 19 kind names in ordinal order; each is the kind's JSON form and debug form.
[[nodiscard]] std::span<const std::string_view> agent_software_names();
[[nodiscard]] std::string_view to_string(AgentSoftware software);

// The alias registry: an exact (ASCII case-insensitive) pass over "anti-gravity",
// then the spelling lower-cased with full Unicode rules and stripped of every
// "-" and "_" against the normalised keys. Unknown spellings (and "") give none.
[[nodiscard]] std::optional<AgentSoftware> from_str_flexible(std::string_view spelling);

// The exact kind name first (case-sensitive), then the alias registry.
[[nodiscard]] std::optional<AgentSoftware> from_config_spelling(std::string_view spelling);

// One agent program at one version.
struct AgentSoftwareBuild {
  AgentSoftware software = AgentSoftware::Codex;
  std::string version = "latest";
  friend bool operator==(const AgentSoftwareBuild&, const AgentSoftwareBuild&) = default;
};

// An agent name as a command line or configuration file spells it.
struct AgentSoftwareSpelling {
  std::string text;
  // The kind `from_config_spelling` finds, or "unknown agent software: '<text>'".
  [[nodiscard]] std::expected<AgentSoftware, qv_base::ErrorChain> resolve() const;
  friend bool operator==(const AgentSoftwareSpelling&, const AgentSoftwareSpelling&) = default;
};

// `AgentSoftwareBuild` as a configuration file writes it.
struct ConfigAgentSoftwareBuild {
  AgentSoftwareSpelling software;
  std::string version = "latest";
  friend bool operator==(const ConfigAgentSoftwareBuild&,
                         const ConfigAgentSoftwareBuild&) = default;
};

// The command that starts an agent speaking ACP over standard input and output.
struct AcpLaunchCommand {
  std::filesystem::path binary;
  std::vector<std::string> args;
  friend bool operator==(const AcpLaunchCommand&, const AcpLaunchCommand&) = default;
};

// One agent selection of a task. A plain value: copies are deep.
struct AgentChoice {
  AgentSoftwareBuild agent;
  std::string model;
  std::uint64_t count = 1;
  std::map<std::string, qv_json::Value, std::less<>> settings;
  std::optional<std::string> display_name;
  std::optional<AcpLaunchCommand> acp_stdio_launch_command;
  std::optional<std::string> tier;
  friend bool operator==(const AgentChoice&, const AgentChoice&) = default;
};

// Reads one agent choice from any of its three shapes, tried in order:
//   Native      {"agent": {"software": "claude", "version": "latest"}, "model": ..., ...}
//   TypeScript  {"type": "opencode", "version": "latest", "settings": {"model": "sonnet"}, ...}
//   Flat        {"software": "claude", "model": "sonnet", "count": 1, ...}
// When no shape reads: "data did not match any variant of untagged enum
// AgentChoiceHelper". A shape that reads but names no known agent fails the
// whole read: "unknown agent software: '<x>'" (Native, Flat) or "unknown agent
// type: '<x>'" (TypeScript).
[[nodiscard]] std::expected<AgentChoice, qv_json::Error> read_agent_choice(
    const qv_json::Value& value);
[[nodiscard]] std::expected<AgentChoice, qv_json::Error> agent_choice_from_json(
    std::string_view text);
// A JSON array of agent choices; the first failing element fails the list
// (from a text, with the position where reading stopped).
[[nodiscard]] std::expected<std::vector<AgentChoice>, qv_json::Error> agent_choices_from_json(
    std::string_view text);

// The Native shape: keys agent {software, version}, model, count, then
// settings, display_name, acp_stdio_launch_command {binary, args} and tier
// only when present (args only when non-empty). Fails with "path contains
// invalid UTF-8 characters" for a launch binary that is not UTF-8.
[[nodiscard]] std::expected<qv_json::Value, qv_base::ErrorChain> to_json(const AgentChoice& choice);
[[nodiscard]] std::expected<std::string, qv_base::ErrorChain> write_agent_choice(
    const AgentChoice& choice);

// Readers for records of other modules that hold these types. `AgentSoftware`
// reads only the 19 exact kind names ("unknown variant `x`, expected one of
// `Codex`, ..." otherwise); `AgentChoice` reads as read_agent_choice does.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   AgentSoftware& out);
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   AgentChoice& out);
// A JSON string, resolved later (see AgentSoftwareSpelling::resolve).
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   AgentSoftwareSpelling& out);
// {"software", "version" = "latest"} or ["software", "version"?].
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   ConfigAgentSoftwareBuild& out);
// {"binary", "args" = []} or ["binary", ["args"...]?].
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   AcpLaunchCommand& out);

// JSON Schemas (draft-07) that the configuration schema refers to under
// "#/definitions/<name>".
[[nodiscard]] qv_json::Value agent_software_spelling_schema();
[[nodiscard]] qv_json::Value acp_launch_command_schema();
[[nodiscard]] qv_json::Value config_agent_software_build_schema();
// Registered under the definition name "AgentChoice"; refers to the three above.
[[nodiscard]] qv_json::Value agent_choice_schema();

}  // namespace qv_domain_types::agent
