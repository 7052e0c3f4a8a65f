/*
 * Resolves an enum value written either as a bare string or as an object whose first key names the
 * variant. find_external_variant reports the variant's index and where its content lies, looking
 * at the first member only; check_single_key refuses an object with more.
 */
#include "qv_json/external_enum.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "qv_json/parse.hpp"

namespace qv_json {
namespace {

std::optional<std::size_t> index_of(std::span<const ExternalVariant> variants,
                                    std::string_view name) {
  const auto found = std::ranges::find(variants, name, &ExternalVariant::name);
  if (found == variants.end())
    return std::nullopt;
  return static_cast<std::size_t>(found - variants.begin());
}

}  // namespace

Result<ExternalVariantFound> find_external_variant(const Reader& reader, const Value& value,
                                                   std::span<const ExternalVariant> variants) {
  std::vector<std::string_view> names;
  for (const auto& variant : variants)
    names.push_back(variant.name);

  if (value.is_string()) {
    const auto index = index_of(variants, value.as_string());
    if (!index)
      return std::unexpected(reader.unknown_variant(value.as_string(), names, value));
    // A non-empty content description marks a variant that needs content, which a bare string
    // cannot carry.
    if (!variants[*index].content.empty()) {
      return std::unexpected(reader.custom(
          qv_json::invalid_type_message("unit variant", variants[*index].content), value));
    }
    return ExternalVariantFound{*index, nullptr};
  }
  if (!value.is_object() || value.as_object().empty()) {
    // For "{}" the offset counts the closing brace, found where a name should stand; for other
    // kinds it counts the value's first byte.
    const std::size_t at = value.is_object() ? value.source().end : value.source().begin + 1;
    return std::unexpected(reader.at_offset("expected value", at));
  }
  const auto& members = value.as_object();
  const auto index = index_of(variants, members[0].key);
  if (!index)
    return std::unexpected(reader.unknown_variant_key(members[0], names));
  const Value& content = members[0].value;
  if (variants[*index].content.empty() && !content.is_null()) {
    return std::unexpected(reader.invalid_type(content, "unit"));
  }
  // The pointer leads into `value`, which must outlive the result. A variant with content gets the
  // pointer even when the member is null.
  return ExternalVariantFound{*index, variants[*index].content.empty() ? nullptr : &content};
}

Result<void> check_single_key(const Reader& reader, const Value& value) {
  if (!value.is_object() || value.as_object().size() <= 1)
    return {};
  // The offset is that of the comma: in {"a":1 ,"b":2} the first value ends at 6 and skipping the
  // blank gives 7.
  const auto end_of_first = value.as_object()[0].value.source().end;
  return std::unexpected(
      reader.at_offset("expected value", skip_blanks(reader.text(), end_of_first)));
}

}  // namespace qv_json
