#pragma once
// Mentions in the launcher's prompt: words that begin with "@" or "/" and
// name what a task should use ("@claude*3", "/research"). In task mode they
// name agents, repositories, files and workflows; in web chat mode chat
// services and per-message capabilities.
//
//   auto mentions = resolve_mention_tokens(prompt, sources);
//   std::string description = prompt_without_directives(prompt, mentions);
//
// Positions are byte offsets into the prompt, on character boundaries.
// Lower-casing is ASCII only; words are split at Unicode white space.
// Malformed mention syntax is never an error: it stays plain text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_background/view_model/autocomplete_entries.hpp"
#include "qv_background/view_model/records.hpp"

namespace qv_background::view_model {

enum class MentionKind : std::uint8_t { Agent, Repository, File, Workflow, Service, Capability };

enum class ChatCapability : std::uint8_t { Research, Think, Stream };

// One fixed row per capability.
struct ChatCapabilityInfo {
  ChatCapability capability;
  std::string_view key;  // "research", "think", "stream"
  std::string_view label;
  std::span<const std::string_view> aliases;  // lower-case, in matching order
  bool ChatService::*supported_by;            // the service flag that offers it
};

// Research, Think and Stream, in that order.
[[nodiscard]] std::span<const ChatCapabilityInfo> chat_capabilities();

// A mention as written, before it is matched against anything.
struct MentionToken {
  std::string name;          // after the trigger, without punctuation or copies suffix
  std::size_t start = 0;     // the trigger
  std::size_t end = 0;       // past the last kept character, copies suffix included
  char trigger = '@';        // '@' or '/'
  std::uint32_t copies = 1;  // 1 to 9

  friend bool operator==(const MentionToken&, const MentionToken&) = default;
};

// The tokens of `prompt`, in order. A word (a run of characters that are not
// white space) holds one when, after any leading '"', '\'', '(' or '[', it
// starts with '@' or '/' and something follows; trailing '!', '"', '\'',
// ')', ',', '.', ':', ';', '?' and ']' are not part of it, and a final
// "*<number>" gives the copies, clamped to 1 to 9.
[[nodiscard]] std::vector<MentionToken> find_mention_tokens(std::string_view prompt);

struct ResolvedMention {
  std::string key;  // the agent, repository or service id, path, workflow or capability key
  std::string label;
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t copies = 1;
  MentionKind kind = MentionKind::Agent;

  friend bool operator==(const ResolvedMention&, const ResolvedMention&) = default;
};

// A resolved mention as the window shows it.
struct MentionChipEntry {
  std::string label;
  std::size_t start = 0;
  std::size_t end = 0;
  MentionKind kind = MentionKind::Agent;

  friend bool operator==(const MentionChipEntry&, const MentionChipEntry&) = default;
};

// What mentions are matched against.
struct MentionSources {
  LauncherMode mode = LauncherMode::Task;
  std::span<const LauncherAgent> agents;
  std::span<const LauncherRepository> repositories;
  std::span<const AutocompleteFile> files;
  std::span<const AutocompleteWorkflow> workflows;
  std::span<const ChatService> chat_services;
};

// The tokens of `prompt` that name something, in prompt order; the first
// rule that matches a token wins:
//   task mode, "/": a workflow of that exact name;
//   task mode, "@": an agent one of whose aliases is the lower-cased name,
//     else a repository whose id or name equals it ignoring ASCII case,
//     else a file of that exact path;
//   web chat mode, "/": a capability one of whose aliases is the lower-cased
//     name;
//   web chat mode, "@": a service whose id is the lower-cased name or whose
//     label equals it ignoring ASCII case.
[[nodiscard]] std::vector<ResolvedMention> resolve_mention_tokens(std::string_view prompt,
                                                                  const MentionSources& sources);

// The lower-case names an agent can be mentioned by, never empty: its id
// without trailing "-cli" and then "-code" endings, its id, and the first
// word of its display name, with consecutive repeats merged. The first is
// what completion inserts.
[[nodiscard]] std::vector<std::string> agent_aliases(const LauncherAgent& agent);

// `prompt` as agents and services receive it: agent, repository, service and
// capability mentions cut out (file and workflow mentions stay), runs of
// blanks collapsed, " ," and " ." closed up, leading ",", ":" and ";" of each
// line dropped, and everything trimmed.
[[nodiscard]] std::string prompt_without_directives(std::string_view prompt,
                                                    std::span<const ResolvedMention> mentions);

}  // namespace qv_background::view_model
