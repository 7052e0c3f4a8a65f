#pragma once
// RFC 6901 JSON Pointers: the instance locations the validator reports and
// the "$ref" targets it resolves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_json_schema::pointer {

// Appends "/" and `token` with "~" written "~0" and "/" written "~1".
void append_token(std::string& pointer, std::string_view token);

// The tokens of a pointer ("" is the whole document), unescaped; nothing when
// the text is no pointer (it must start with "/", and "~" must be followed by
// 0 or 1).
[[nodiscard]] std::optional<std::vector<std::string>> tokens_of(std::string_view pointer);

// A URI fragment with its %XX escapes decoded; nothing for a broken escape.
[[nodiscard]] std::optional<std::string> percent_decoded(std::string_view fragment);

}  // namespace qv_json_schema::pointer
