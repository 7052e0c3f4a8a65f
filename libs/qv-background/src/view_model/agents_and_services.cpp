// Which agents and chat services a prompt uses, and their summaries.

#include <algorithm>
#include <map>

#include "agent_copies.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"

namespace qv_background::view_model {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty())
      joined += separator;
    joined += part;
  }
  return joined;
}

}  // namespace

// True means the agent is known, not that something changed; an unknown id leaves the selection
// alone. A count of zero or less removes the entry, so what this method stores lies between 1 and
// kMaxAgentCopies: 12 is stored as 9.
bool LauncherViewModel::set_agent_count(std::string_view id, std::int32_t count) {
  const auto agent = std::ranges::find(agents, id, &LauncherAgent::id);
  if (agent == agents.end())
    return false;
  if (count <= 0)
    agent_selection.erase(agent->id);
  else
    agent_selection[agent->id] = std::min(count, static_cast<std::int32_t>(kMaxAgentCopies));
  return true;
}

// One agent mention in the prompt sets the whole stored selection aside, not just that agent's
// count. The result follows the order of `agents`, not that of the mentions, and refers to those
// elements instead of copying them, so it must not be used after `agents` changes.
std::vector<AgentCount> LauncherViewModel::effective_agent_counts(
    std::span<const ResolvedMention> mentions) const {
  // Several mentions of one agent add up in 64 bits and the limit is applied at the end: 5 copies
  // and 6 copies make 11, which becomes 9.
  std::map<std::string, std::uint64_t, std::less<>> mentioned;
  for (const ResolvedMention& mention : mentions) {
    if (mention.kind == MentionKind::Agent)
      mentioned[mention.key] += mention.copies;
  }
  std::vector<AgentCount> counts;
  for (const LauncherAgent& agent : agents) {
    std::uint64_t count = 0;
    if (!mentioned.empty()) {
      if (const auto found = mentioned.find(agent.id); found != mentioned.end())
        count = found->second;
    } else if (const auto found = agent_selection.find(agent.id);
               found != agent_selection.end() && found->second > 0) {
      count = static_cast<std::uint64_t>(found->second);
    }
    if (count >= 1)
      counts.push_back(
          {agent, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxAgentCopies))});
  }
  return counts;
}

std::string LauncherViewModel::agent_summary() const {
  std::vector<std::string> parts;
  // Goes through the same rules as the effective counts, so the summary cannot disagree with them.
  // A count of 2 reads "Claude Code ×2", while a count of 1 shows the bare name.
  for (const AgentCount& entry : effective_agent_counts(resolve_mentions(prompt))) {
    const std::string& name = entry.agent.get().display_name;
    parts.push_back(entry.count == 1 ? name : name + " \u00d7" + std::to_string(entry.count));
  }
  return parts.empty() ? "No agent" : join(parts, ", ");
}

// False means the id is unknown or the service is not Ready, and in both cases the stored flag
// stays as it was. Switching off erases the entry instead of storing false; readers treat the two
// alike.
bool LauncherViewModel::toggle_chat_service(std::string_view id) {
  const auto service = std::ranges::find(chat_services, id, &ChatService::id);
  if (service == chat_services.end() || service->availability != ChatServiceAvailability::Ready)
    return false;
  if (const auto enabled = enabled_chat_services.find(service->id);
      enabled != enabled_chat_services.end() && enabled->second)
    enabled_chat_services.erase(enabled);
  else
    enabled_chat_services[service->id] = true;
  return true;
}

std::vector<ChatServiceRef> LauncherViewModel::effective_chat_services(
    std::span<const ResolvedMention> mentions) const {
  // Views of the keys in `mentions`, used within this call only.
  std::vector<std::string_view> mentioned;
  for (const ResolvedMention& mention : mentions) {
    if (mention.kind == MentionKind::Service)
      mentioned.push_back(mention.key);
  }
  std::vector<ChatServiceRef> services;
  for (const ChatService& service : chat_services) {
    bool chosen = false;
    // As with agents, a single service mention replaces the stored switches altogether.
    if (!mentioned.empty()) {
      chosen = std::ranges::find(mentioned, service.id) != mentioned.end();
    } else {
      // The stored switch counts only while the service is Ready. One that stops being Ready drops
      // out of the result with its switch kept, and returns once it is Ready again.
      const auto enabled = enabled_chat_services.find(service.id);
      chosen = enabled != enabled_chat_services.end() && enabled->second &&
               service.availability == ChatServiceAvailability::Ready;
    }
    if (chosen)
      services.push_back(service);
  }
  return services;
}

ServiceSummary LauncherViewModel::service_summary() const {
  // Resolved once, so that the labels and the from_prompt flag are drawn from the same mentions.
  const std::vector<ResolvedMention> mentions = resolve_mentions(prompt);
  const bool from_prompt = std::ranges::any_of(mentions, [](const ResolvedMention& mention) {
    return mention.kind == MentionKind::Service;
  });
  std::vector<std::string> labels;
  for (const ChatService& service : effective_chat_services(mentions))
    labels.push_back(service.label);
  return {labels.empty() ? "No service" : join(labels, ", "), from_prompt};
}

}  // namespace qv_background::view_model
