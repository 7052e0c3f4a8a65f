/*
 * Turns the word before the cursor into a ranked completion list, and later a chosen entry into
 * new prompt text. compute_prompt_autocomplete finds the word, requires it to begin with '@' or
 * '/', and has an ItemCollector score the candidates that fit the launcher mode and that
 * character. The collector is filled first and emptied once by take_items. The resulting
 * PromptAutocomplete keeps the word's byte offsets together with the highlight and copy count,
 * which its methods adjust. accepted_prompt then replaces the range between those offsets, so it
 * expects the text they were computed from.
 */
#include "qv_background/view_model/prompt_autocomplete.hpp"

#include <algorithm>
#include <array>

#include "agent_copies.hpp"
#include "char_walk.hpp"
#include "qv_background/view_model/fuzzy_score.hpp"
#include "qv_background/view_model/task_text.hpp"

namespace qv_background::view_model {
namespace {

std::string with_copies(std::string_view label, std::uint32_t copies) {
  return std::string(label) + " \u00d7" + std::to_string(copies);
}

// Score first, then label in byte order; equal entries keep their order.
bool ranks_before(const AutocompleteItem& a, const AutocompleteItem& b) {
  // A lower score is the better match. Comparing labels makes the order of equally good matches
  // predictable.
  if (a.score != b.score)
    return a.score < b.score;
  return a.label < b.label;
}

std::string join(std::span<const std::string_view> parts, std::string_view separator) {
  std::string joined;
  for (const std::string_view part : parts) {
    if (!joined.empty())
      joined += separator;
    joined += part;
  }
  return joined;
}

// Builds the candidate items of one mode and trigger.
class ItemCollector {
 public:
  ItemCollector(std::string_view query, const AutocompleteSources& sources)
      : fuzzy_(query), sources_(sources) {}

  // A workflow can be found through its description as well as its name, but accepting it inserts
  // the name.
  void add_workflows() {
    for (const AutocompleteWorkflow& workflow : sources_.candidates.workflows) {
      const std::array<std::string_view, 2> names = {workflow.name, workflow.description};
      add(names, workflow.name, workflow.description, "/" + workflow.name, MentionKind::Workflow);
    }
  }

  void add_agents() {
    for (const LauncherAgent& agent : sources_.candidates.agents) {
      // The names below are views into these strings, so the vector has to outlive the call to
      // add.
      const std::vector<std::string> aliases = agent_aliases(agent);
      std::vector<std::string_view> names(aliases.begin(), aliases.end());
      // The display name takes part in matching, while the inserted text uses the first alias; the
      // alias list must therefore not be empty.
      names.push_back(agent.display_name);
      add(names, agent.display_name, agent.provider + " \u00b7 " + agent.version,
          "@" + aliases.front(), MentionKind::Agent);
    }
  }

  void add_repositories() {
    for (const LauncherRepository& repository : sources_.candidates.repositories) {
      const std::array<std::string_view, 1> names = {repository.name};
      add(names, repository.name, display_repository_detail(repository.path), "@" + repository.name,
          MentionKind::Repository);
    }
  }

  void add_services() {
    for (const ChatService& service : sources_.candidates.chat_services) {
      const std::array<std::string_view, 2> names = {service.id, service.label};
      add(names, service.label, std::string(label(service.availability)), "@" + service.id,
          MentionKind::Service);
    }
  }

  void add_capabilities() {
    for (const ChatCapabilityInfo& capability : chat_capabilities()) {
      std::vector<std::string_view> names(capability.aliases.begin(), capability.aliases.end());
      names.push_back(capability.label);
      // Support affects the detail text and not the listing: a capability that no selected service
      // offers is still suggested, with a note saying so.
      std::vector<std::string_view> offering;
      for (const ChatService& service : sources_.selected_services) {
        if (service.*capability.supported_by)
          offering.push_back(service.label);
      }
      std::string detail =
          offering.empty() ? "Not supported by the selected services" : join(offering, ", ");
      add(names, std::string(capability.label), std::move(detail),
          "/" + std::string(capability.key), MentionKind::Capability);
    }
  }

  // Files form a list of their own, shown after the others. A repository may
  // hold very many, so only the best `wanted` are kept while scoring, in
  // order, and only those become items.
  void add_files(std::size_t wanted) {
    struct Scored {
      std::size_t score;
      std::size_t index;
    };
    const auto files = sources_.candidates.files;
    // Indexes only grow, so a later file never ranks before an equal one.
    const auto before = [&](const Scored& a, const Scored& b) {
      if (a.score != b.score)
        return a.score < b.score;
      return files[a.index].path < files[b.index].path;
    };
    std::vector<Scored> best;
    // Room for one extra entry, because a new candidate is inserted before the worst one is
    // dropped; the vector therefore never has to reallocate.
    best.reserve(wanted + 1);
    // The test of `wanted` also guards the body: with zero wanted, best.back() would be read from
    // an empty vector.
    for (std::size_t index = 0; index < files.size() && wanted > 0; ++index) {
      const auto score = fuzzy_.score(files[index].path);
      if (!score)
        continue;
      const Scored candidate{*score, index};
      // Once the list is full, a file that does not beat the last entry is skipped, so on a tie
      // the earlier file stays.
      if (best.size() == wanted && !before(candidate, best.back()))
        continue;
      // Keeps the list sorted by inserting behind equal entries. With two wanted and scores 4, 1,
      // 3, the list grows to 4, then 1 4, then 1 3 4, and drops the 4.
      best.insert(std::ranges::upper_bound(best, candidate, before), candidate);
      if (best.size() > wanted)
        best.pop_back();
    }
    for (const Scored& entry : best) {
      const AutocompleteFile& file = files[entry.index];
      file_items_.push_back(
          {file.path, file.detail, "@" + file.path, entry.score, MentionKind::File});
    }
  }

  // The main list sorted, then the file list, at most 7 in all.
  std::vector<AutocompleteItem> take_items() && {
    // A stable sort is what lets entries with equal score and label keep the order in which they
    // were added. Files are already in order and are not mixed in.
    std::ranges::stable_sort(main_items_, ranks_before);
    std::vector<AutocompleteItem> items = std::move(main_items_);
    for (AutocompleteItem& item : file_items_)
      items.push_back(std::move(item));
    // Cuts from the end, so files give way before entries of the main list.
    if (items.size() > kMaxAutocompleteItems)
      items.resize(kMaxAutocompleteItems);
    return items;
  }

  // Counts entries before the cap is applied, so the result can exceed the maximum.
  [[nodiscard]] std::size_t main_count() const { return main_items_.size(); }

 private:
  void add(std::span<const std::string_view> names, std::string label, std::string detail,
           std::string insert_text, MentionKind kind) {
    // A candidate none of whose names matches has no score and is dropped here.
    if (const auto score = fuzzy_.best(names))
      main_items_.push_back(
          {std::move(label), std::move(detail), std::move(insert_text), *score, kind});
  }

  FuzzyQuery fuzzy_;
  // Held by reference, so the sources given to the constructor have to outlive the collector.
  const AutocompleteSources& sources_;
  std::vector<AutocompleteItem> main_items_;
  std::vector<AutocompleteItem> file_items_;
};

// Where the word that ends at `cursor` begins: just past the last white
// space before it.
std::size_t token_start_before(std::string_view text, std::size_t cursor) {
  // Stays zero when there is no white space. For "fix @ab" with the cursor at 7, the space at
  // offset 3 has length 1, so the word starts at 4. Adding the step's length also handles white
  // space of several bytes.
  std::size_t start = 0;
  detail::for_each_char(text.substr(0, cursor),
                        [&](std::size_t offset, const qv_base::Utf8Step& step) {
                          if (detail::is_white_space(step))
                            start = offset + step.length;
                        });
  return start;
}

}  // namespace

std::vector<AutocompleteOption> PromptAutocomplete::options() const {
  std::vector<AutocompleteOption> rows;
  rows.reserve(items.size());
  for (std::size_t index = 0; index < items.size(); ++index) {
    const AutocompleteItem& item = items[index];
    const bool is_highlighted = index == highlighted;
    // The copy count belongs to the highlighted agent alone, and a single copy is shown as the
    // plain label.
    const bool shows_copies =
        is_highlighted && item.kind == MentionKind::Agent && agent_copies >= 2;
    rows.push_back({shows_copies ? with_copies(item.label, agent_copies) : item.label, item.detail,
                    item.insert_text, is_highlighted, item.kind});
  }
  return rows;
}

// Stops at the ends instead of wrapping. A highlight beyond the list is first brought back to the
// last entry, and the sum is formed in 64 bits so that a large delta cannot overflow.
void PromptAutocomplete::move_highlight(std::int32_t delta) {
  if (items.empty()) {
    highlighted = 0;
    return;
  }
  const auto last = static_cast<std::int64_t>(items.size()) - 1;
  const std::int64_t from = std::min(static_cast<std::int64_t>(highlighted), last);
  const auto moved = static_cast<std::size_t>(std::clamp<std::int64_t>(from + delta, 0, last));
  // Copies are reset just when the highlight really changes; pushing against either end keeps the
  // chosen count.
  if (moved != highlighted) {
    highlighted = moved;
    agent_copies = 1;
  }
}

// A negative index selects the first entry, one past the end is ignored, and selecting the
// highlighted entry again keeps its copy count.
void PromptAutocomplete::select(std::int32_t index) {
  const auto chosen = static_cast<std::size_t>(std::max(index, 0));
  if (chosen < items.size() && chosen != highlighted) {
    highlighted = chosen;
    agent_copies = 1;
  }
}

// The result tells whether the highlighted entry takes a copy count at all. It is true for an
// agent even when the count is already at its limit and does not change.
bool PromptAutocomplete::adjust_copies(std::int32_t delta) {
  if (highlighted >= items.size() || items[highlighted].kind != MentionKind::Agent)
    return false;
  agent_copies = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
      std::int64_t{agent_copies} + delta, 1, std::int64_t{kMaxAgentCopies}));
  return true;
}

std::optional<std::string> PromptAutocomplete::accepted_prompt(std::string_view text) const {
  if (highlighted >= items.size())
    return std::nullopt;
  // The text comes from the caller and may differ from the one the offsets were taken from, so
  // offsets that are reversed or would split a character are refused.
  if (token_start > cursor || !detail::is_char_boundary(text, token_start) ||
      !detail::is_char_boundary(text, cursor))
    return std::nullopt;
  const AutocompleteItem& item = items[highlighted];
  // For "fix @ab" with the word at 4 and the cursor at 7, the entry "@abc" with two copies gives
  // "fix @abc*2 ".
  std::string insertion = item.insert_text;
  if (item.kind == MentionKind::Agent && agent_copies > 1)
    insertion += "*" + std::to_string(agent_copies);
  // The space lets typing go on at the end of the prompt. Elsewhere, the text behind the cursor
  // follows unchanged.
  if (cursor == text.size())
    insertion += ' ';
  return std::string(text.substr(0, token_start)) + insertion + std::string(text.substr(cursor));
}

std::optional<PromptAutocomplete> compute_prompt_autocomplete(
    std::string_view text, std::size_t cursor, const AutocompleteSources& sources,
    const std::optional<PromptAutocomplete>& previous) {
  const std::size_t end = std::min(cursor, text.size());
  if (!detail::is_char_boundary(text, end))
    return std::nullopt;
  const std::size_t start = token_start_before(text, end);
  // An empty word, as after a space or in an empty prompt, is tested first so that text[start] is
  // not read at the end of the text.
  if (start == end || (text[start] != '@' && text[start] != '/'))
    return std::nullopt;
  const char trigger = text[start];
  const std::string_view token = text.substr(start, end - start);
  // Empty right after the trigger is typed; the collector is then run with an empty query.
  const std::string_view query = token.substr(1);

  ItemCollector collector(query, sources);
  if (sources.candidates.mode == LauncherMode::Task) {
    if (trigger == '/') {
      collector.add_workflows();
    } else {
      collector.add_agents();
      collector.add_repositories();
      // Files get just the places the main list leaves free. The inner min prevents unsigned
      // wraparound: with a maximum of 7, five entries leave 2 places and nine leave 0.
      collector.add_files(kMaxAutocompleteItems -
                          std::min(collector.main_count(), kMaxAutocompleteItems));
    }
  } else if (trigger == '@') {
    collector.add_services();
  } else {
    collector.add_capabilities();
  }
  std::vector<AutocompleteItem> items = std::move(collector).take_items();
  if (items.empty())
    return std::nullopt;
  // A word that already equals an entry's inserted text counts as complete, so the list closes
  // even if other entries match too.
  if (std::ranges::any_of(items,
                          [&](const AutocompleteItem& item) { return item.insert_text == token; }))
    return std::nullopt;

  PromptAutocomplete list{.token = std::string(token),
                          .query = std::string(query),
                          .items = std::move(items),
                          .token_start = start,
                          .cursor = end,
                          .trigger = trigger,
                          .highlighted = 0,
                          .agent_copies = 1};
  // Carries the highlight over while the same word grows, as from "a" to "ab"; deleting a
  // character starts again at the top. It is the position that is kept, not the entry, so it is
  // capped to the new list, which is known not to be empty here.
  if (previous && previous->token_start == start && query.starts_with(previous->query)) {
    list.highlighted = std::min(previous->highlighted, list.items.size() - 1);
    list.agent_copies = previous->agent_copies;
  }
  return list;
}

}  // namespace qv_background::view_model
