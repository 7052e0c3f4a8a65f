#pragma once
// A TOML document that keeps its layout: every byte of the text it was read
// from survives an edit except the item that was set. Comments, spacing,
// CRLF line ends and a missing final newline all stay.
//
// toml++ checks the syntax and gives the meaning; it drops comments and
// layout, so the edit itself is a splice of this text, located by a light
// index of headers, keys and value spans rebuilt after every change.

#include <toml++/toml.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include "qv_base/error_chain.hpp"

namespace config_core::writer {

// One value written out as TOML text, ready to sit after "key = ".
struct DocumentValue {
  std::string text;
};

struct DocumentEntry;

// A standard table: written under its own "[header]", nested tables as
// sub-tables with headers of their own.
struct DocumentTable {
  std::vector<DocumentEntry> entries;
};

struct DocumentItem {
  std::variant<DocumentValue, DocumentTable> content;
};

struct DocumentEntry {
  std::string key;
  DocumentItem item;
};

class ConfigDocument {
 public:
  ConfigDocument() = default;

  // The document written out: the original text with the edits applied.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  friend std::expected<ConfigDocument, qv_base::ErrorChain> parse_config_document(
      const std::filesystem::path& path, std::string_view text);
  friend std::expected<void, qv_base::ErrorChain> set_item_at(ConfigDocument& document,
                                                              std::span<const std::string> segments,
                                                              const toml::node& value);

  explicit ConfigDocument(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// The document of `text`, or "failed to parse config '{path}' at byte {}:
// invalid TOML" (the byte part only when the parser names a position). A
// text that nests deeper than loader::kMaxNesting is refused the same way,
// at the level too many, before toml++ reads it.
[[nodiscard]] std::expected<ConfigDocument, qv_base::ErrorChain> parse_config_document(
    const std::filesystem::path& path, std::string_view text);

// Sets the item the key segments name to `value`. Tables on the way are
// stepped into; anything else there (absent, a value, an array of tables)
// becomes a table. An existing item keeps its place and, when old and new
// are both values, the spacing and comments around it; a new key goes after
// the table's existing keys.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> set_item_at(
    ConfigDocument& document, std::span<const std::string> segments, const toml::node& value);

// `value` as a document item: a standard table when it is a table and
// `inline_table` is false, otherwise a value.
[[nodiscard]] std::expected<DocumentItem, qv_base::ErrorChain> edit_item(const toml::node& value,
                                                                         bool inline_table);

// `value` in TOML's inline form: strings escaped, floats in the shortest form
// that reads back exactly, tables as inline tables in key order.
[[nodiscard]] std::expected<DocumentValue, qv_base::ErrorChain> edit_value(const toml::node& value);

// Whether `after` means exactly `before` with the one key set: both parsed by
// toml++ and compared, so a faulty edit is caught before anything is written.
// The error says which text did not match.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> check_single_key_change(
    std::string_view before, std::string_view after, std::span<const std::string> segments,
    const toml::node& value);

}  // namespace config_core::writer
