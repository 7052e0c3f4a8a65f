#pragma once
// The completion list that opens while a mention is being typed: what it
// offers, its highlight and the copy count of a highlighted agent, and what
// accepting an entry does to the prompt.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_background/view_model/mentions.hpp"

namespace qv_background::view_model {

struct AutocompleteItem {
  std::string label;
  std::string detail;
  std::string insert_text;
  std::size_t score = 0;  // lower is better
  MentionKind kind = MentionKind::Agent;

  friend bool operator==(const AutocompleteItem&, const AutocompleteItem&) = default;
};

// One row as the window shows it.
struct AutocompleteOption {
  std::string label;
  std::string detail;
  std::string insert_text;
  bool highlighted = false;
  MentionKind kind = MentionKind::Agent;

  friend bool operator==(const AutocompleteOption&, const AutocompleteOption&) = default;
};

// The most entries a list shows.
inline constexpr std::size_t kMaxAutocompleteItems = 7;

struct PromptAutocomplete {
  std::string token;                    // from the trigger up to the cursor, trigger included
  std::string query;                    // the token without its trigger
  std::vector<AutocompleteItem> items;  // 1 to 7, in display order
  std::size_t token_start = 0;
  std::size_t cursor = 0;
  char trigger = '@';
  std::size_t highlighted = 0;
  std::uint32_t agent_copies = 1;  // 1 to 9; back to 1 whenever the highlight moves

  // The rows, the highlighted one marked; a highlighted agent with two or
  // more copies reads "<label> ×<copies>".
  [[nodiscard]] std::vector<AutocompleteOption> options() const;
  // Moves the highlight by `delta`, stopping at either end.
  void move_highlight(std::int32_t delta);
  // Highlights entry `index` (a negative one counts as 0) when it exists.
  void select(std::int32_t index);
  // Changes the copies of a highlighted agent within 1 to 9; false, with
  // nothing changed, when the highlighted entry is not an agent.
  bool adjust_copies(std::int32_t delta);
  // `text` with the token replaced by the highlighted entry's insert text
  // (and "*<copies>" for an agent with more than one copy), followed by a
  // space when the cursor was at the end. Nothing when no entry is
  // highlighted or the stored positions do not fit `text`.
  [[nodiscard]] std::optional<std::string> accepted_prompt(std::string_view text) const;

  friend bool operator==(const PromptAutocomplete&, const PromptAutocomplete&) = default;
};

// What completion draws from: the mention candidates, and for capabilities
// the chat services the prompt currently selects.
struct AutocompleteSources {
  MentionSources candidates;
  std::span<const std::reference_wrapper<const ChatService>> selected_services;
};

// The list for the token that ends at `cursor` in `text` (the cursor is
// capped at the end of the text), or nothing when the list is to close: the
// cursor is inside a character, no "@" or "/" token ends there, nothing
// matches, or an entry's insert text is exactly the token. While the same
// token keeps growing, `previous`'s highlight and copies carry over.
[[nodiscard]] std::optional<PromptAutocomplete> compute_prompt_autocomplete(
    std::string_view text, std::size_t cursor, const AutocompleteSources& sources,
    const std::optional<PromptAutocomplete>& previous);

}  // namespace qv_background::view_model
