#pragma once
// Externally tagged enumerations read straight from a JSON text: a bare
// string names a variant without fields; an object with exactly one key names
// the variant and holds its content (null for a variant without fields).

#include "qv_json/read.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace qv_json {

struct ExternalVariant {
  std::string_view name;
  // What the variant's content is called in messages ("struct variant
  // HostHandle::Remote", "newtype variant"); empty for a variant without fields.
  std::string_view content;
};

struct ExternalVariantFound {
  std::size_t index = 0;
  const Value* content = nullptr;  // null for a variant without fields
};

// Finds the variant. Refusals, in the reader's words: an unknown name is
// "unknown variant `x`, expected ..."; a bare name of a variant with fields is
// "invalid type: unit variant, expected <content>"; a variant without fields
// holding anything but null is "invalid type: ..., expected unit"; an empty
// object and every other JSON type are "expected value".
Result<ExternalVariantFound> find_external_variant(const Reader& reader, const Value& value,
                                                   std::span<const ExternalVariant> variants);

// After the content: a second key in the object is "expected value".
Result<void> check_single_key(const Reader& reader, const Value& value);

// Finds the variant, reads its content with `read_content(index, content)`
// when it has one, then refuses a second key. Returns the variant's index.
template <class ReadContent>
Result<std::size_t> read_external_enum(const Reader& reader, const Value& value,
                                       std::span<const ExternalVariant> variants,
                                       ReadContent&& read_content) {
  const auto found = QV_TRY(find_external_variant(reader, value, variants));
  if (found.content != nullptr)
    QV_TRY(read_content(found.index, *found.content));
  QV_TRY(check_single_key(reader, value));
  return found.index;
}

}  // namespace qv_json
