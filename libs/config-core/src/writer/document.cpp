/*
 * Sets one key in TOML text by splicing the affected bytes, so that the rest of the document keeps
 * its comments and layout. Editor walks the key path from its first segment, and what it finds
 * there decides the edit: replace a value, extend an inline table, insert a line, or drop old text
 * and append sections. The index holds byte offsets into the text, so each applied edit is
 * followed by a new scan, and entries found earlier must not be used after it.
 * check_single_key_change tests a result without the editor, by comparing parsed documents.
 */
#include "config_core/writer/document.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "document_index.hpp"
#include "document_text.hpp"
#include "qv_base/error_chain.hpp"
#include "toml_to_json.hpp"

namespace config_core::writer {

namespace text {

// Renders content as a quoted TOML string on one line: quotes, backslashes and control characters
// are escaped, the other bytes are copied.
std::string basic_string(std::string_view content) {
  std::string out = "\"";
  for (const char c : content) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Only letters, digits, underscore and hyphen may stand unquoted. A segment such as a.b must be
// quoted or it would read as two keys, and an empty segment becomes a pair of quotes.
std::string key(std::string_view segment) {
  const bool bare = !segment.empty() && std::ranges::all_of(segment, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  return bare ? std::string(segment) : basic_string(segment);
}

// The segments servers and a.b give servers."a.b". Testing out for emptiness is enough to place
// the dots, as even an empty segment adds two quote characters.
std::string dotted(std::span<const std::string> segments) {
  std::string out;
  for (const std::string& segment : segments)
    out += (out.empty() ? "" : ".") + key(segment);
  return out;
}

}  // namespace text

namespace {

using index::Entry;
using index::Key;
using index::Section;

// Equal paths count as a prefix and an empty prefix matches any path. The size test must come
// first, as std::equal would otherwise read past the end of whole.
bool has_prefix(std::span<const std::string> whole, std::span<const std::string> prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

Key concat(std::span<const std::string> a, std::span<const std::string> b) {
  Key out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Byte offset of toml++'s line and column (1-based, the column in code points).
std::size_t byte_offset(std::string_view text, std::size_t line, std::size_t column) {
  std::size_t offset = 0;
  for (std::size_t at = 1; at < line && offset < text.size(); ++at) {
    const std::size_t newline = text.find('\n', offset);
    if (newline == std::string_view::npos)
      return text.size();
    offset = newline + 1;
  }
  for (std::size_t at = 1; at < column && offset < text.size(); ++at) {
    ++offset;
    // Bytes of the form 10xxxxxx continue a character, so they are skipped together with its first
    // byte.
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
      ++offset;
  }
  return offset;
}

// What a key path names in the document.
enum class Kind : std::uint8_t { Absent, HeaderTable, DottedTable, ArrayOfTables, Value, Inline };

struct Found {
  Kind kind = Kind::Absent;
  std::size_t section = 0;
  // Set for DottedTable, Value and Inline, null for the others. It points into the editor's index,
  // so it is valid only until the next apply.
  const Entry* entry = nullptr;
};

// One splice of the text: replace [begin, end) with `with`.
struct Splice {
  // Offsets count bytes of the text as last scanned; equal begin and end make a pure insertion.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string with;
};

// Edits the caller's string in place. The segments and the value are only referenced and must
// outlive the editor.
class Editor {
 public:
  Editor(std::string& text, std::span<const std::string> segments, const toml::node& value)
      : text_(text), segments_(segments), value_(value), index_(index::scan(text)) {
    // A single CRLF anywhere makes the added lines end in CRLF too.
    newline_ = text_.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  }

  // A last line without its newline is edited as if it had one (so nothing
  // is spliced onto the end of a header or a comment), and the newline is
  // taken off again after the edit.
  std::expected<void, qv_base::ErrorChain> run() {
    const bool unterminated = !text_.empty() && !text_.ends_with('\n');
    if (unterminated)
      apply({{text_.size(), text_.size(), newline_}});
    // The result is kept rather than returned at once, so the borrowed newline is also taken off
    // when the edit fails.
    auto edited = edit();
    if (unterminated && text_.ends_with(newline_))
      text_.resize(text_.size() - newline_.size());
    return edited;
  }

 private:
  // Checks the tables that must contain the key, shortest path first. The order matters: with "a =
  // 1", find reports a.b as Absent, so the value standing in the way is seen only by asking for a
  // first.
  std::expected<void, qv_base::ErrorChain> edit() {
    const std::size_t last = segments_.size() - 1;
    for (std::size_t depth = 0; depth < last; ++depth) {
      const std::span<const std::string> prefix = segments_.first(depth + 1);
      const Found found = find(prefix);
      switch (found.kind) {
        case Kind::HeaderTable:
        case Kind::DottedTable:
          continue;
        case Kind::Inline:
          return in_inline(*found.entry, segments_.subspan(depth + 1));
        case Kind::Value:
          // A plain value cannot hold keys, so it gives way. Setting a.b.c where "a = 1" stands
          // removes that line and appends "[a.b]" with "c = ..." below it.
          remove_lines(*found.entry);
          return create(depth);
        case Kind::ArrayOfTables:
          remove_sections_under(prefix);
          return create(depth);
        case Kind::Absent:
          return create(depth);
      }
    }
    return set_last();
  }

  // Reached once the leading segments are all tables, or when there is only one segment. What the
  // full path names now, and whether the new value is a table, select the edit.
  std::expected<void, qv_base::ErrorChain> set_last() {
    const Found found = find(segments_);
    const bool table_value = value_.is_table();
    switch (found.kind) {
      case Kind::Value:
      case Kind::Inline:
        // Replacing only the value's bytes keeps the key, its place and the text around it. A
        // table value is instead written as sections at the end of the document.
        if (!table_value) {
          return replace_value(found.entry->value_begin, found.entry->value_end);
        }
        remove_lines(*found.entry);
        return append_sections(segments_);
      case Kind::HeaderTable:
        if (table_value)
          return replace_header_table();
        remove_sections_under(segments_);
        return create(segments_.size() - 1);
      // A dotted table has no line of its own: it exists through keys such as "a.x" and "a.y", so
      // all of them go before a is written.
      case Kind::DottedTable:
        remove_dotted(segments_);
        return create(segments_.size() - 1);
      case Kind::ArrayOfTables:
        remove_sections_under(segments_);
        return create(segments_.size() - 1);
      case Kind::Absent:
        return create(segments_.size() - 1);
    }
    return {};
  }

  std::expected<void, qv_base::ErrorChain> replace_value(std::size_t begin, std::size_t end) {
    // Rendering comes before the splice, so a value that cannot be rendered leaves this text as it
    // was.
    auto rendered = edit_value(value_);
    if (!rendered)
      return std::unexpected(std::move(rendered).error());
    splice({begin, end, std::move(rendered->text)});
    return {};
  }

  // Looks for an array of tables, then headers, then keys. With "[[a]]" and "[a.b]" present, a
  // must be reported as the array, though the second header alone would make it a table. Both
  // header passes start at 1, as section 0 is the root and has no header.
  Found find(std::span<const std::string> path) const {
    const auto& sections = index_.sections;
    for (std::size_t at = 1; at < sections.size(); ++at) {
      if (sections[at].array_of_tables && std::ranges::equal(sections[at].header, path))
        return {Kind::ArrayOfTables, at, nullptr};
    }
    for (std::size_t at = 1; at < sections.size(); ++at) {
      const Section& section = sections[at];
      // "[[a.b]]" makes "a" a table, but "a.b" itself is an array of tables.
      const bool deep_enough = section.array_of_tables ? section.header.size() > path.size()
                                                       : section.header.size() >= path.size();
      // A deeper header implies its parents: "[a.b.c]" makes both a and a.b tables even where
      // neither has a header of its own.
      if (deep_enough && has_prefix(section.header, path))
        return {Kind::HeaderTable, at, nullptr};
    }
    for (std::size_t at = 0; at < sections.size(); ++at) {
      const Section& section = sections[at];
      if (section.array_of_tables || !has_prefix(path, section.header))
        continue;
      // Keys are stored relative to their section. Under "[a]" with "b.c = 1", the path a.b leaves
      // b and is a DottedTable, while a.b.c leaves b.c and matches the entry itself.
      const auto relative = path.subspan(section.header.size());
      if (relative.empty())
        continue;
      for (const Entry& entry : section.entries) {
        if (std::ranges::equal(entry.key, relative))
          return {entry.inline_table ? Kind::Inline : Kind::Value, at, &entry};
        if (entry.key.size() > relative.size() && has_prefix(entry.key, relative))
          return {Kind::DottedTable, at, &entry};
      }
    }
    return {};
  }

  // `segments_[0..depth)` is a table; the rest does not exist yet.
  std::expected<void, qv_base::ErrorChain> create(std::size_t depth) {
    const std::span<const std::string> container = segments_.first(depth);
    const std::span<const std::string> rest = segments_.subspan(depth);
    // More than one missing segment, or a table value, needs a header. Setting a.b.c where only a
    // exists appends "[a.b]" and puts c below it.
    if (rest.size() > 1 || value_.is_table())
      return append_sections(segments_);
    // A single new key: after the existing keys of the table that holds it.
    for (std::size_t at = index_.sections.size(); at-- > 0;) {
      const Section& section = index_.sections[at];
      if (section.array_of_tables || !has_prefix(container, section.header))
        continue;
      const auto relative = container.subspan(section.header.size());
      const bool exact = relative.empty();
      std::optional<std::size_t> after;
      for (const Entry& entry : section.entries)
        if (has_prefix(entry.key, relative) && entry.key.size() > relative.size())
          after = entry.line_end;
      // The header is shorter than the container and no key here leads into it, so this section
      // does not define that table.
      if (!exact && !after)
        continue;
      const std::size_t position = after.value_or(section.body_begin);
      // The root table has no header: an empty root takes the key at the top.
      return insert_line(position, text::dotted(concat(relative, rest)));
    }
    // The container is known only through deeper headers: with just "[a.b]" present, a.c needs a
    // new "[a]" at the end, which TOML allows after its sub-table.
    return append_sections(segments_);
  }

  std::expected<void, qv_base::ErrorChain> insert_line(std::size_t position,
                                                       const std::string& key) {
    auto rendered = edit_value(value_);
    if (!rendered)
      return std::unexpected(std::move(rendered).error());
    splice({position, position, key + " = " + rendered->text + newline_});
    return {};
  }

  // New standard tables at the end of the document: "[path]" holding the
  // value, or, for a table value, its own sections.
  std::expected<void, qv_base::ErrorChain> append_sections(std::span<const std::string> path) {
    std::string block;
    if (value_.is_table()) {
      auto item = edit_item(value_, false);
      if (!item)
        return std::unexpected(std::move(item).error());
      render_table(Key(path.begin(), path.end()), std::get<DocumentTable>(item->content), block);
    } else {
      auto rendered = edit_value(value_);
      if (!rendered)
        return std::unexpected(std::move(rendered).error());
      // The last segment becomes the key and the others the header, so a.b.c gives "[a.b]" and
      // then "c = ...".
      const auto parent = path.first(path.size() - 1);
      if (!parent.empty())
        block += "[" + text::dotted(parent) + "]" + newline_;
      block += text::key(path.back()) + " = " + rendered->text + newline_;
    }
    // A blank line between the existing text and a new header.
    if (!text_.empty() && block.starts_with("["))
      block = newline_ + block;
    splice({text_.size(), text_.size(), std::move(block)});
    return {};
  }

  void render_table(const Key& path, const DocumentTable& table, std::string& out) const {
    out += "[" + text::dotted(path) + "]" + newline_;
    // Plain values come before sub-tables, because a key written after "[a.s]" would belong to
    // a.s. A table at a with x = 1 and s = { y = 2 } gives "[a]", "x = 1", "[a.s]", "y = 2".
    for (const DocumentEntry& entry : table.entries)
      if (const auto* value = std::get_if<DocumentValue>(&entry.item.content))
        out += text::key(entry.key) + " = " + value->text + newline_;
    for (const DocumentEntry& entry : table.entries)
      if (const auto* sub = std::get_if<DocumentTable>(&entry.item.content)) {
        Key child = path;
        child.push_back(entry.key);
        render_table(child, *sub, out);
      }
  }

  // A standard table replaced by a table: the header keeps its place and the
  // text around it; its keys and sub-tables are written anew.
  std::expected<void, qv_base::ErrorChain> replace_header_table() {
    const auto& sections = index_.sections;
    auto exact = std::ranges::find_if(sections, [&](const Section& section) {
      return !section.array_of_tables && std::ranges::equal(section.header, segments_);
    });
    // The table is only implied by deeper headers, so there is no header line to keep; those
    // sections are dropped and the table is appended whole.
    if (exact == sections.end()) {
      remove_sections_under(segments_);
      return append_sections(segments_);
    }
    auto item = edit_item(value_, false);
    if (!item)
      return std::unexpected(std::move(item).error());
    std::string block;
    render_table(Key(segments_.begin(), segments_.end()), std::get<DocumentTable>(item->content),
                 block);
    // render_table starts with the header line. It is cut from the block because the existing
    // header stays in the text.
    const std::size_t header_end = block.find(newline_) + newline_.size();
    const std::size_t body_begin = exact->body_begin;
    const std::size_t body_end = exact->end;
    std::vector<Splice> splices;
    for (const Section& section : sections)
      if (section.header.size() > segments_.size() && has_prefix(section.header, segments_))
        splices.push_back({section.begin, section.end, ""});
    splices.push_back({body_begin, body_end, block.substr(header_end)});
    apply(std::move(splices));
    return {};
  }

  // The path in rest is relative to this inline table. For "a = { b = { c = 1 } }" and the key
  // a.b.c, the first call steps into b and the second finds c and replaces its value.
  std::expected<void, qv_base::ErrorChain> in_inline(const Entry& table,
                                                     std::span<const std::string> rest) {
    for (const Entry& child : table.children) {
      if (std::ranges::equal(child.key, rest)) {
        return replace_value(child.value_begin, child.value_end);
      }
      if (child.key.size() < rest.size() && has_prefix(rest, child.key)) {
        const auto deeper = rest.subspan(child.key.size());
        if (child.inline_table)
          return in_inline(child, deeper);
        // A non-table value is in the way, so it is replaced by nested tables: setting a.b.c to 2
        // in "a = { b = 1 }" gives "a = { b = { c = 2 } }".
        auto nested = nested_inline(deeper);
        if (!nested)
          return std::unexpected(std::move(nested).error());
        splice({child.value_begin, child.value_end, std::move(*nested)});
        return {};
      }
    }
    auto rendered = edit_value(value_);
    if (!rendered)
      return std::unexpected(std::move(rendered).error());
    const std::string entry = text::key(rest.front()) + " = " +
                              (rest.size() == 1 ? rendered->text : *nested_inline(rest.subspan(1)));
    // With no children, everything between the braces is replaced. Otherwise the entry follows the
    // last value, so "{ a = 1 }" becomes "{ a = 1, b = 2 }" and the spacing before the brace
    // survives.
    if (table.children.empty())
      splice({table.value_begin + 1, table.close_brace, " " + entry + " "});
    else
      splice({table.children.back().value_end, table.children.back().value_end, ", " + entry});
    return {};
  }

  // `{ a = { b = value } }` for the segments a, b.
  std::expected<std::string, qv_base::ErrorChain> nested_inline(std::span<const std::string> rest) {
    auto rendered = edit_value(value_);
    if (!rendered)
      return std::unexpected(std::move(rendered).error());
    // Wraps from the innermost key outward, hence the backward loop; with no segments the bare
    // value comes back.
    std::string out = rendered->text;
    for (std::size_t at = rest.size(); at-- > 0;)
      out = "{ " + text::key(rest[at]) + " = " + out + " }";
    return out;
  }

  void remove_lines(const Entry& entry) { splice({entry.line_begin, entry.line_end, ""}); }

  // Looks in each plain section whose header leads to the path, since the same table may be
  // spelled as "a.b.x" in the root and "b.y" under "[a]".
  void remove_dotted(std::span<const std::string> path) {
    std::vector<Splice> splices;
    for (const Section& section : index_.sections) {
      if (section.array_of_tables || !has_prefix(path, section.header))
        continue;
      const auto relative = path.subspan(section.header.size());
      for (const Entry& entry : section.entries)
        if (entry.key.size() > relative.size() && has_prefix(entry.key, relative))
          splices.push_back({entry.line_begin, entry.line_end, ""});
    }
    apply(std::move(splices));
  }

  // Covers the path's own section and those below it, arrays of tables included. The root's empty
  // header is excluded, so keys before the first header are kept.
  void remove_sections_under(std::span<const std::string> path) {
    std::vector<Splice> splices;
    for (const Section& section : index_.sections)
      if (!section.header.empty() && has_prefix(section.header, path))
        splices.push_back({section.begin, section.end, ""});
    apply(std::move(splices));
  }

  void splice(Splice one) { apply({std::move(one)}); }

  // Applies splices of the current text (latest first, so earlier offsets
  // hold) and rescans it.
  void apply(std::vector<Splice> splices) {
    // Splices at bytes 10 and 40 are applied as 40, then 10. The other way round, a change of
    // length at 10 would shift the second target.
    std::ranges::sort(splices, [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
    for (const Splice& one : splices)
      text_.replace(one.begin, one.end - one.begin, one.with);
    index_ = index::scan(text_);
  }

  std::string& text_;
  std::span<const std::string> segments_;
  const toml::node& value_;
  // Describes text_ as of the last scan; changing the text outside apply would leave these offsets
  // wrong.
  index::Index index_;
  std::string newline_;
};

// Keeps only the parser's message and drops the position, as callers here wrap it in an error of
// their own.
std::expected<toml::table, std::string> parse_meaning(std::string_view text) {
  auto document = loader::read_toml(text);
  if (!document)
    return std::unexpected(std::move(document.error().message));
  return std::move(*document);
}

}  // namespace

// Parsing serves only as validation: the tree is discarded and the document keeps the original
// text, which later edits splice. On failure the error names the byte offset when the parser gave
// a position.
std::expected<ConfigDocument, qv_base::ErrorChain> parse_config_document(
    const std::filesystem::path& path, std::string_view text) {
  if (const auto document = loader::read_toml(text); !document) {
    std::string where;
    if (const auto& at = document.error().position)
      where = " at byte " + std::to_string(byte_offset(text, at->line, at->column));
    return std::unexpected(qv_base::ErrorChain("failed to parse config '" + path.string() + "'" +
                                               where + ": invalid TOML"));
  }
  return ConfigDocument(std::string(text));
}

// Edits the document's text in place. The empty path is refused first because Editor takes the
// segment count minus one, which would wrap around at zero.
std::expected<void, qv_base::ErrorChain> set_item_at(ConfigDocument& document,
                                                     std::span<const std::string> segments,
                                                     const toml::node& value) {
  if (segments.empty())
    return std::unexpected(qv_base::ErrorChain("an empty configuration key cannot be set"));
  return Editor(document.text_, segments, value).run();
}

// Sets the key in the parsed old text and requires the new text to parse to the same tree. Changes
// in comments, spacing or table style therefore pass, while a lost or altered neighbouring key is
// reported. The path must not be empty, since its last segment is read unconditionally.
std::expected<void, qv_base::ErrorChain> check_single_key_change(
    std::string_view before, std::string_view after, std::span<const std::string> segments,
    const toml::node& value) {
  auto expected = parse_meaning(before);
  if (!expected)
    return std::unexpected(qv_base::ErrorChain::caused_by(
        "the configuration before the edit does not parse", expected.error()));
  toml::table* container = &*expected;
  for (std::size_t at = 0; at + 1 < segments.size(); ++at) {
    toml::node* step = container->get(segments[at]);
    // Mirrors the editor, which also removes a value or an array of tables standing where a table
    // is needed. The node is fetched again afterwards because the old pointer no longer names what
    // is stored under the key.
    if (step == nullptr || !step->is_table())
      container->insert_or_assign(segments[at], toml::table{});
    container = container->get(segments[at])->as_table();
  }
  container->insert_or_assign(segments.back(), value);
  const auto written = parse_meaning(after);
  if (!written)
    return std::unexpected(
        qv_base::ErrorChain::caused_by("the edited configuration does not parse", written.error()));
  if (*written != *expected)
    return std::unexpected(qv_base::ErrorChain(
        "the edited configuration differs from the old one in more than the key being set"));
  return {};
}

}  // namespace config_core::writer
