/*
 * Reads a JSON marker that counts only when it carries one exact disclaimer text, and reports
 * through a bool whether it was there. read_marker takes null, an object or an array and hands the
 * text it finds to check_disclaimer; read_marker_text does the same for a whole JSON text.
 */
#include <qv_core/derived_mockup_marker.hpp>

#include <string>

#include "json_reading.hpp"

namespace qv_core::derived_mockup {
namespace {

constexpr std::string_view kKey = "disclaimer";
constexpr std::string_view kDescription =
    R"(the derived-mockup marker: an object carrying the mockup's disclaimer, )"
    R"({"disclaimer": "<the derived-mockup disclaimer>"})";

qv_json::Result<void> check_disclaimer(const qv_json::Reader& reader, const qv_json::Value& value) {
  std::string text;
  QV_TRY(qv_json::Codec<std::string>::read(reader, value, text));
  // The match is byte for byte, so a change of case or spacing is refused.
  if (text != kDerivedMockupDisclaimer) {
    return std::unexpected(
        reader.invalid_value(value, "the derived-mockup disclaimer, exactly: \"" +
                                        std::string(kDerivedMockupDisclaimer) + "\""));
  }
  return {};
}

}  // namespace

qv_json::Result<void> read_marker(const qv_json::Reader& reader, const qv_json::Value& value,
                                  bool& present) {
  // Null is a successful read meaning no marker. The bool is written only on success, so a failed
  // read leaves the caller's value as it was.
  if (value.is_null()) {
    present = false;
    return {};
  }
  if (value.is_object()) {
    bool seen = false;
    for (const qv_json::Member& member : value.as_object()) {
      if (member.key != kKey) {
        const std::string_view expected[] = {kKey};
        return std::unexpected(
            reader.at_offset(qv_json::unknown_field_message(member.key, expected), member.key_end));
      }
      // A repeated key is refused even when both texts are right.
      if (seen)
        return std::unexpected(reader.duplicate_field(member));
      seen = true;
      QV_TRY(check_disclaimer(reader, member.value));
    }
    if (!seen)
      return std::unexpected(reader.missing_field(kKey, value));
    present = true;
    return {};
  }
  if (value.is_array()) {
    const auto& elements = value.as_array();
    if (elements.empty())
      return std::unexpected(reader.invalid_length(0, kDescription, value));
    QV_TRY(check_disclaimer(reader, elements[0]));
    // The first element is checked before the length, so a wrong text is reported ahead of extra
    // elements.
    if (elements.size() > 1) {
      return std::unexpected(reader.extra_elements(elements.size(), 1, value));
    }
    present = true;
    return {};
  }
  return std::unexpected(reader.invalid_type(value, kDescription));
}

task_manager::ReadResult<bool> read_marker_text(std::string_view json) {
  return detail::read_whole_text<bool>(json, &read_marker);
}

}  // namespace qv_core::derived_mockup
