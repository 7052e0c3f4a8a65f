/*
 * Finds "@name" and "/name" mentions in a prompt, matches them with what the launcher knows, and
 * cuts those that are instructions to the launcher out of the text. Tokens carry byte offsets into
 * the prompt; resolving copies these offsets into the mentions, and the cutting step uses them.
 * The same prompt must therefore be passed to resolve_mention_tokens and
 * prompt_without_directives. The launcher mode decides which lists a token is looked up in, and a
 * token that matches nothing stays ordinary text.
 */
#include "qv_background/view_model/mentions.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "agent_copies.hpp"
#include "char_walk.hpp"
#include "qv_base/decimal.hpp"
#include "qv_base/text.hpp"

namespace qv_background::view_model {
namespace {

// Aliases must be written in lower case: the token's name is lowered before it is compared with
// them.
constexpr std::array<std::string_view, 3> kResearchAliases = {"research", "deep-research",
                                                              "deepresearch"};
constexpr std::array<std::string_view, 3> kThinkAliases = {"think", "pro", "deep-think"};
constexpr std::array<std::string_view, 2> kStreamAliases = {"stream", "streaming"};

// The key is what a resolved mention carries and what validate_web_chat_submit compares, so it has
// to stay unique. The last member points to the ChatService flag that tells whether a service
// offers the capability.
const std::array<ChatCapabilityInfo, 3> kCapabilities = {{
    {ChatCapability::Research, "research", "Deep research", kResearchAliases,
     &ChatService::supports_research},
    {ChatCapability::Think, "think", "Think harder", kThinkAliases, &ChatService::supports_think},
    {ChatCapability::Stream, "stream", "Stream answers", kStreamAliases,
     &ChatService::supports_stream},
}};

// Opening quotes and brackets a mention may be wrapped in.
constexpr std::string_view kLeadingWrappers = "\"'([";
// Punctuation that ends a sentence or closes a wrapper after a mention.
constexpr std::string_view kTrailingPunctuation = "!\"'),.:;?]";

// "*0" becomes one copy, and a count above kMaxAgentCopies becomes that maximum; neither makes the
// mention invalid.
std::uint32_t clamp_copies(std::uint32_t copies) {
  return std::clamp<std::uint32_t>(copies, 1, kMaxAgentCopies);
}

// The count is shown from two copies up: "Codex" for one, "Codex ×3" for three.
std::string agent_label(const LauncherAgent& agent, std::uint32_t copies) {
  if (copies < 2)
    return agent.display_name;
  return agent.display_name + " \u00d7" + std::to_string(copies);
}

// A "/" token can only name a workflow, with exact case. An "@" token is tried as agent, then
// repository, then file, so an agent hides a repository of the same name.
std::optional<ResolvedMention> resolve_task_token(const MentionToken& token,
                                                  const MentionSources& sources) {
  const auto mention = [&](std::string key, std::string label, MentionKind kind) {
    return ResolvedMention{std::move(key), std::move(label), token.start,
                           token.end,      token.copies,     kind};
  };
  if (token.trigger == '/') {
    for (const AutocompleteWorkflow& workflow : sources.workflows) {
      if (workflow.name == token.name)
        return mention(workflow.name, "/" + workflow.name, MentionKind::Workflow);
    }
    return std::nullopt;
  }
  const std::string lowered = qv_base::to_ascii_lower(token.name);
  for (const LauncherAgent& agent : sources.agents) {
    const std::vector<std::string> aliases = agent_aliases(agent);
    if (std::ranges::find(aliases, lowered) != aliases.end())
      return mention(agent.id, agent_label(agent, token.copies), MentionKind::Agent);
  }
  for (const LauncherRepository& repository : sources.repositories) {
    if (detail::equals_ignoring_ascii_case(repository.id, token.name) ||
        detail::equals_ignoring_ascii_case(repository.name, token.name))
      return mention(repository.id, repository.name, MentionKind::Repository);
  }
  for (const AutocompleteFile& file : sources.files) {
    // Paths are compared with exact case, unlike agents and repositories, since two files may
    // differ in case alone.
    if (file.path == token.name) {
      const std::size_t slash = file.path.rfind('/');
      // The label is the last path component, "main.cpp" for "src/ui/main.cpp", while the key
      // keeps the full path.
      return mention(file.path,
                     slash == std::string::npos ? file.path : file.path.substr(slash + 1),
                     MentionKind::File);
    }
  }
  return std::nullopt;
}

// The web chat counterpart of resolve_task_token: "/" names a capability and "@" a service.
std::optional<ResolvedMention> resolve_web_chat_token(const MentionToken& token,
                                                      const MentionSources& sources) {
  const std::string lowered = qv_base::to_ascii_lower(token.name);
  const auto mention = [&](std::string_view key, std::string_view label, MentionKind kind) {
    return ResolvedMention{std::string(key), std::string(label), token.start,
                           token.end,        token.copies,       kind};
  };
  if (token.trigger == '/') {
    for (const ChatCapabilityInfo& capability : kCapabilities) {
      if (std::ranges::find(capability.aliases, lowered) != capability.aliases.end())
        return mention(capability.key, capability.label, MentionKind::Capability);
    }
    return std::nullopt;
  }
  for (const ChatService& service : sources.chat_services) {
    // The id is compared with the lowered name, so service ids have to be in lower case; the label
    // matches in either case.
    if (service.id == lowered || detail::equals_ignoring_ascii_case(service.label, token.name))
      return mention(service.id, service.label, MentionKind::Service);
  }
  return std::nullopt;
}

// Rewrites one line of a prompt whose directives were cut out.
std::string tidy_line(std::string_view line) {
  // Cutting a mention leaves the blanks from both its sides next to each other. The first blank of
  // a run is kept: "Ask @codex , then test" arrives here as "Ask  , then test", becomes "Ask ,
  // then test" and, after the next step, "Ask, then test".
  std::string collapsed;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const bool blank = line[at] == ' ' || line[at] == '\t';
    const bool after_blank = at > 0 && (line[at - 1] == ' ' || line[at - 1] == '\t');
    if (!(blank && after_blank))
      collapsed += line[at];
  }
  std::string text(qv_base::trim_unicode(collapsed));
  for (const std::string_view gap : {" ,", " ."}) {
    // Erasing the blank moves the punctuation to `at`, so the search goes on one position further.
    for (std::size_t at = text.find(gap); at != std::string::npos; at = text.find(gap, at + 1))
      text.erase(at, 1);
  }
  // Drops punctuation that belonged to a mention at the start of the line: "@codex: fix it" leaves
  // ": fix it", which becomes "fix it". A line of nothing but these characters ends up empty.
  const std::size_t first_kept = text.find_first_not_of(",:;");
  text.erase(0, first_kept == std::string::npos ? text.size() : first_kept);
  return std::string(qv_base::trim_unicode_start(text));
}

// Directives configure the launch and are removed from the prompt. Workflow and file mentions are
// part of what the prompt says and stay in it.
bool is_directive(MentionKind kind) {
  return kind == MentionKind::Agent || kind == MentionKind::Repository ||
         kind == MentionKind::Service || kind == MentionKind::Capability;
}

}  // namespace

std::span<const ChatCapabilityInfo> chat_capabilities() {
  return kCapabilities;
}

// Takes the prompt word by word, so a trigger counts only at the start of a word, after opening
// wrappers; the "@" in "me@host" is not one.
std::vector<MentionToken> find_mention_tokens(std::string_view prompt) {
  std::vector<MentionToken> tokens;
  for (const detail::Word& word : detail::words(prompt)) {
    // A word made up of wrappers alone gives npos. Limiting it to the word's size makes `rest`
    // empty, where substr(npos) would throw.
    const std::size_t skipped =
        std::min(word.text.find_first_not_of(kLeadingWrappers), word.text.size());
    const std::string_view rest = word.text.substr(skipped);
    // The trigger is one byte, so two bytes are at least two characters.
    if (rest.size() < 2 || (rest.front() != '@' && rest.front() != '/'))
      continue;
    std::string_view body = rest.substr(1);
    while (!body.empty() && kTrailingPunctuation.find(body.back()) != std::string_view::npos)
      body.remove_suffix(1);
    std::string_view name = body;
    std::uint32_t copies = 1;
    if (const std::size_t star = body.rfind('*'); star != std::string_view::npos) {
      if (const auto count =
              qv_base::parse_unsigned_decimal<std::uint32_t>(body.substr(star + 1))) {
        name = body.substr(0, star);
        copies = clamp_copies(*count);
      }
    }
    // Happens when the body was punctuation only, as in "@..", or a count without a name, as in
    // "@*3".
    if (name.empty())
      continue;
    // The range runs from the trigger to the end of the body, including "*2" but not the wrappers
    // or the trailing punctuation. For "(@codex*2)," at offset 0 it is 1 to 9, so cutting it
    // leaves "(),".
    const std::size_t start = word.start + skipped;
    tokens.push_back({std::string(name), start, start + 1 + body.size(), rest.front(), copies});
  }
  return tokens;
}

// Keeps prompt order and repeated mentions. build_task_launch_params depends on that order to find
// the last repository mentioned.
std::vector<ResolvedMention> resolve_mention_tokens(std::string_view prompt,
                                                    const MentionSources& sources) {
  std::vector<ResolvedMention> mentions;
  for (const MentionToken& token : find_mention_tokens(prompt)) {
    auto mention = sources.mode == LauncherMode::Task ? resolve_task_token(token, sources)
                                                      : resolve_web_chat_token(token, sources);
    if (mention)
      mentions.push_back(std::move(*mention));
  }
  return mentions;
}

// Returns lower-case names for an agent: "gemini-cli" with the display name "Gemini" answers to
// "gemini" and "gemini-cli".
std::vector<std::string> agent_aliases(const LauncherAgent& agent) {
  const std::string id = qv_base::to_ascii_lower(agent.id);
  std::string_view base = id;
  // The endings are removed in this order, each as often as it occurs: "x-code-cli" becomes "x",
  // but "x-cli-code" becomes "x-cli". `base` is a view into `id`, which therefore must not change
  // before the aliases are built.
  for (const std::string_view ending : {"-cli", "-code"}) {
    while (base.ends_with(ending))
      base.remove_suffix(ending.size());
  }
  std::vector<std::string> aliases = {std::string(base), id};
  if (const auto display_words = detail::words(agent.display_name); !display_words.empty())
    aliases.push_back(qv_base::to_ascii_lower(display_words.front().text));
  // Removes neighbouring repeats, such as base and id being equal for "codex". A display word that
  // equals the base but not the id stays in twice, which makes no difference to a search.
  const auto repeats = std::ranges::unique(aliases);
  aliases.erase(repeats.begin(), repeats.end());
  return aliases;
}

// Without directives the prompt comes back unchanged, not even trimmed. Once something is cut, the
// whole text is tidied line by line, including lines that held no mention.
std::string prompt_without_directives(std::string_view prompt,
                                      std::span<const ResolvedMention> mentions) {
  // The defaulted comparison orders by start and then by end, which is the order the copying loop
  // below needs.
  struct Range {
    std::size_t start;
    std::size_t end;
    auto operator<=>(const Range&) const = default;
  };
  std::vector<Range> cut;
  for (const ResolvedMention& mention : mentions) {
    if (is_directive(mention.kind))
      cut.push_back({mention.start, mention.end});
  }
  if (cut.empty())
    return std::string(prompt);
  std::ranges::sort(cut);

  std::string kept;
  std::size_t copied_to = 0;
  for (const Range& range : cut) {
    // Skips a range that overlaps one already cut or reaches past the prompt. Without the first
    // test, `range.start - copied_to` would wrap around to a huge length.
    if (range.start < copied_to || range.end > prompt.size())
      continue;
    kept.append(prompt.substr(copied_to, range.start - copied_to));
    copied_to = range.end;
  }
  kept.append(prompt.substr(copied_to));

  std::string result;
  std::string_view rest = kept;
  // Line feeds are kept, so blank lines between paragraphs survive. The last line has no feed:
  // substr with npos takes all that is left, and the loop ends after it.
  while (true) {
    const std::size_t feed = rest.find('\n');
    result += tidy_line(rest.substr(0, feed));
    if (feed == std::string_view::npos)
      break;
    result += '\n';
    rest.remove_prefix(feed + 1);
  }
  // Removes the empty lines left at either end when a first or last line held only directives.
  return std::string(qv_base::trim_unicode(result));
}

}  // namespace qv_background::view_model
