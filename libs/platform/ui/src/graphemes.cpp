/*
 * Finds where user-perceived characters begin and end in UTF-8 text, in byte offsets, using ICU's
 * character break iterator. The next and previous lookups compute the full boundary list on each
 * call and search it, so their cost grows with the text.
 */
#include "qv_platform/ui/graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace qv_platform::ui {

namespace {

// Building an ICU break iterator loads rule data, so each thread keeps one.
icu::BreakIterator* character_iterator() {
  // An iterator holds its text and position, so threads cannot share one. A failed creation is
  // remembered as null and not tried again on that thread.
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return iterator.get();
}

// Every offset is a boundary when ICU is unavailable, which keeps callers
// working (at byte granularity) rather than failing.
std::vector<std::size_t> byte_boundaries(std::string_view text) {
  std::vector<std::size_t> offsets(text.size() + 1);
  for (std::size_t i = 0; i <= text.size(); ++i)
    offsets[i] = i;
  return offsets;
}

}  // namespace

// The result ascends from 0 to text.size(), both included. An "e" followed by a two-byte combining
// accent gives 0 and 3.
std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  icu::BreakIterator* const iterator = character_iterator();
  if (iterator == nullptr)
    return byte_boundaries(text);
  UErrorCode status = U_ZERO_ERROR;
  UText* const utext =
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (U_FAILURE(status))
    return byte_boundaries(text);
  iterator->setText(utext, status);
  std::vector<std::size_t> offsets;
  if (U_SUCCESS(status)) {
    for (std::int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
      offsets.push_back(static_cast<std::size_t>(at));
  }
  utext_close(utext);
  // Callers rely on the last boundary being the end of the text, so a list that stops short is
  // replaced as a whole.
  if (U_FAILURE(status) || offsets.empty() || offsets.back() != text.size())
    return byte_boundaries(text);
  return offsets;
}

std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
  const std::vector<std::size_t> offsets = grapheme_boundaries(text);
  // Strictly after the offset: with boundaries 0, 3, 4, offset 1 gives 3 and offset 3 gives 4. At
  // the end it stays there.
  const auto after = std::upper_bound(offsets.begin(), offsets.end(), offset);
  return after == offsets.end() ? text.size() : *after;
}

std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset) {
  const std::vector<std::size_t> offsets = grapheme_boundaries(text);
  // Strictly before the offset: with boundaries 0, 3, 4, offset 3 gives 0 and offset 1, inside a
  // grapheme, also gives 0.
  const auto at_or_after = std::lower_bound(offsets.begin(), offsets.end(), offset);
  return at_or_after == offsets.begin() ? 0 : *std::prev(at_or_after);
}

}  // namespace qv_platform::ui
