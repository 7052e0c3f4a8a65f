#include "quorvelfs_core/vfs/casefold.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvelfs_core::vfs::casefold {
namespace {

TEST(Casefold, ComparesByPerCharacterLowercase) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"README", "readme", true},
      {"Straße", "STRASSE", false},  // lowercase never turns ss into ß
      {"straße", "STRASSE", false},
      {"STRAẞE", "straße", true},                 // capital sharp s lowercases to ß
      {"\u0130stanbul", "i\u0307stanbul", true},  // U+0130: i + U+0307
      {"ΟΔΟΣ", "οδοσ", true},                     // no final-sigma rule
      {"ΟΔΟΣ", "οδος", false},
      {"Ärger", "ärger", true},
      {"abc", "abd", false},
      {"a", "ab", false},
      {"x\xff", "X\xff", true},  // invalid bytes stand for themselves
      {"x\xff", "x\xfe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_equal_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(fold_key(c.a, true) == fold_key(c.b, true), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(names_equal(c.a, c.b, false), c.a == c.b);
  }
  EXPECT_EQ(fold_key("MiXeD.TXT", true), "mixed.txt");
  EXPECT_EQ(fold_key("MiXeD", false), "MiXeD");
  EXPECT_EQ(fold_key("\u0130", true), "i\u0307");
}

TEST(Casefold, MapOperationsKeepTheNewestSpelling) {
  std::map<std::string, int> map{{"makefile", 1}};
  EXPECT_EQ(insert(map, "Makefile", 2, true), 1);
  EXPECT_EQ(map, (std::map<std::string, int>{{"Makefile", 2}}));
  EXPECT_EQ(find_key_owned(map, "MAKEFILE", true), "Makefile");
  EXPECT_TRUE(contains_key(map, "makeFILE", true));
  EXPECT_FALSE(contains_key(map, "makeFILE", false));
  EXPECT_EQ(remove(map, "MAKEFILE", true), 2);
  EXPECT_TRUE(map.empty());

  std::map<std::string, int> sensitive{{"A", 1}};
  EXPECT_EQ(insert(sensitive, "a", 2, false), std::nullopt);
  EXPECT_EQ(sensitive.size(), 2u);
  EXPECT_EQ(remove(sensitive, "b", true), std::nullopt);
  // With two spellings stored, an exact match always wins.
  EXPECT_EQ(*find_key(sensitive, "a", true), "a");
  EXPECT_EQ(*find_key(sensitive, "A", true), "A");
}

}  // namespace
}  // namespace quorvelfs_core::vfs::casefold
