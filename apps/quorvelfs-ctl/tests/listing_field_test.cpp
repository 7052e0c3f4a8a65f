// A name in a listing: read back from its field, whatever bytes it holds,
// and never mistaken for no name or for a neighbouring field or record.

#include "quorvelfs_ctl/listing_field.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvelfs_ctl {
namespace {

TEST(NameField, WritesANameSoItsLineAndColumnHold) {
  using namespace std::string_view_literals;
  const struct {
    std::optional<std::string_view> name;
    std::string_view field;
  } cases[] = {
      {std::nullopt, "-"},
      {"work", "work"},
      {"with space and \xc3\xa9", "with space and \xc3\xa9"},
      {"back\\slash", "back\\slash"},
      {"", R"("")"},
      {"-", R"("-")"},
      {R"("quoted")", R"("\"quoted\"")"},
      {"a\tb", R"("a\tb")"},
      {"line\nbreak\r", R"("line\nbreak\r")"},
      {"bell\x07 del\x7f \\", R"("bell\x07 del\x7f \\")"},
      {"nul\0byte"sv, R"("nul\x00byte")"},
  };
  for (const auto& test : cases) {
    const std::string field = name_field(test.name);
    EXPECT_EQ(field, test.field);
    EXPECT_EQ(field.find_first_of("\t\n\r"), std::string::npos) << field;
  }
}

}  // namespace
}  // namespace quorvelfs_ctl
