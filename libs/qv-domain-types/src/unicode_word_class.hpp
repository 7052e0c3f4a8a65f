#pragma once

#include <string>

namespace qv_domain_types::secret_patterns {

// An RE2 character class, "[^...]", matching one character that is not a
// Unicode word character: not Alphabetic, not a mark, not a decimal digit, not
// a connector punctuation and not a join control. Those are the characters on
// which a Unicode word boundary \b turns. Built from ICU's property tables,
// since RE2's \b knows ASCII only.
[[nodiscard]] std::string non_word_character_class();

}  // namespace qv_domain_types::secret_patterns
