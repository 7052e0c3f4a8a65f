#pragma once
// How a text is set: font, size, weight, wrapping, elision, alignment.

#include <string>

#include "qv_platform/ui/geometry.hpp"

namespace qv_platform::ui {

enum class TextWrap { no_wrap, word_wrap };
// What a one-line text does when it is wider than its box.
enum class TextOverflow { clip, elide };
enum class TextHorizontalAlignment { left, center, right };
enum class TextVerticalAlignment { top, center, bottom };

struct TextStyle {
  std::string family{};  // empty: the default family
  Length size = 12;      // pixels
  int weight = 400;
  TextWrap wrap = TextWrap::no_wrap;
  TextOverflow overflow = TextOverflow::clip;
  TextHorizontalAlignment alignment = TextHorizontalAlignment::left;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

}  // namespace qv_platform::ui
