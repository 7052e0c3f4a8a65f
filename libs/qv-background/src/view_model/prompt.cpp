// The prompt's mentions and its completion list, as operations of the view
// model.

#include <algorithm>

#include "qv_background/view_model/launcher_view_model.hpp"

namespace qv_background::view_model {

// Files and workflows come from the autocomplete snapshot, the rest from the model's own lists.
// Resolving mentions and computing completions both draw on this method and so see the same
// candidates.
MentionSources LauncherViewModel::mention_sources() const {
  return {.mode = launcher_mode,
          .agents = agents,
          .repositories = repositories,
          .files = autocomplete_snapshot.files,
          .workflows = autocomplete_snapshot.workflows,
          .chat_services = chat_services};
}

std::vector<ResolvedMention> LauncherViewModel::resolve_mentions(
    std::string_view prompt_text) const {
  return resolve_mention_tokens(prompt_text, mention_sources());
}

std::vector<MentionChipEntry> LauncherViewModel::mention_chips() const {
  std::vector<MentionChipEntry> chips;
  // The loop keeps the returned vector alive and owns it, so each label can be moved instead of
  // copied.
  for (ResolvedMention& mention : resolve_mentions(prompt))
    chips.push_back({std::move(mention.label), mention.start, mention.end, mention.kind});
  return chips;
}

// The index counts the chips of the current prompt, which are resolved again here. Returns the new
// prompt, or nothing when the index is out of range.
std::optional<std::string> LauncherViewModel::remove_mention(std::size_t index) {
  const std::vector<MentionChipEntry> chips = mention_chips();
  if (index >= chips.size())
    return std::nullopt;
  const std::string_view text = prompt;
  const MentionChipEntry& chip = chips[index];
  // When nothing but separators follows, the search returns npos, which min turns into the end of
  // the text.
  const std::size_t separators_end = std::min(text.find_first_not_of(", ", chip.end), text.size());
  std::string updated;
  if (separators_end > chip.end) {
    // Separators after the mention go with it: "ask @a, then" without "@a" becomes "ask then".
    updated = std::string(text.substr(0, chip.start)) + std::string(text.substr(separators_end));
  } else {
    // With no separator behind the mention, the spaces before it go instead, so "ask @a" becomes
    // "ask".
    std::string_view before = text.substr(0, chip.start);
    while (before.ends_with(' '))
      before.remove_suffix(1);
    updated = std::string(before) + std::string(text.substr(chip.end));
  }
  // The view and the offsets refer to the old prompt, so the new text has to be complete before
  // this assignment.
  prompt = updated;
  autocomplete.reset();
  return updated;
}

void LauncherViewModel::update_prompt_autocomplete_at(std::string_view text, std::size_t cursor) {
  prompt = text;
  // Capability entries say which of the prompt's services offer them.
  std::vector<ChatServiceRef> selected;
  if (launcher_mode == LauncherMode::WebChat)
    selected = effective_chat_services(resolve_mentions(prompt));
  // The previous list is passed in so its highlight can carry over while the user types. An empty
  // result closes the list.
  autocomplete =
      compute_prompt_autocomplete(prompt, cursor, {mention_sources(), selected}, autocomplete);
}

std::vector<AutocompleteOption> LauncherViewModel::autocomplete_options() const {
  return autocomplete ? autocomplete->options() : std::vector<AutocompleteOption>{};
}

void LauncherViewModel::move_autocomplete_highlight(std::int32_t delta) {
  if (autocomplete)
    autocomplete->move_highlight(delta);
}

void LauncherViewModel::select_autocomplete(std::int32_t index) {
  if (autocomplete)
    autocomplete->select(index);
}

bool LauncherViewModel::adjust_autocomplete_copies(std::int32_t delta) {
  return autocomplete && autocomplete->adjust_copies(delta);
}

std::optional<std::string> LauncherViewModel::accept_autocomplete(std::string_view text) {
  if (!autocomplete)
    return std::nullopt;
  // The list is taken out and closed first, so it is gone even when the text is refused and the
  // prompt stays unchanged.
  const PromptAutocomplete list = std::move(*autocomplete);
  autocomplete.reset();
  auto accepted = list.accepted_prompt(text);
  if (accepted)
    prompt = *accepted;
  return accepted;
}

}  // namespace qv_background::view_model
