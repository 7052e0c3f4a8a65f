#include "quorvelfs_core/vfs/casefold.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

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

TEST(Casefold, ChildOperationsKeepTheNewestSpelling) {
  DirChildren children{{"makefile", 1}};
  EXPECT_EQ(insert(children, "Makefile", 2, true), 1u);
  EXPECT_EQ(children, (DirChildren{{"Makefile", 2}}));
  EXPECT_EQ(find_key_owned(children, "MAKEFILE", true), "Makefile");
  EXPECT_TRUE(contains_key(children, "makeFILE", true));
  EXPECT_FALSE(contains_key(children, "makeFILE", false));
  EXPECT_EQ(remove(children, "MAKEFILE", true), 2u);
  EXPECT_TRUE(children.empty());
  EXPECT_FALSE(contains_key(children, "makefile", true)) << "the index forgot the removed name";

  DirChildren sensitive{{"A", 1}};
  EXPECT_EQ(insert(sensitive, "a", 2, false), std::nullopt);
  EXPECT_EQ(sensitive.size(), 2u);
  EXPECT_EQ(remove(sensitive, "b", true), std::nullopt);
  // With two spellings stored, an exact match always wins, and otherwise
  // the first in name-byte order.
  EXPECT_EQ(*find_key(sensitive, "a", true), "a");
  EXPECT_EQ(*find_key(sensitive, "A", true), "A");
  sensitive.emplace("\u212A", 3);  // KELVIN SIGN folds to "k"
  sensitive.emplace("k", 4);
  EXPECT_EQ(*find_key(sensitive, "K", true), "k");
  sensitive.erase("k");
  EXPECT_EQ(*find_key(sensitive, "K", true), "\u212A");
  sensitive.erase("A");
  EXPECT_EQ(*find_key(sensitive, "A", true), "a");
}

TEST(Casefold, CopiedChildrenKeepTheirOwnIndex) {
  DirChildren original{{"Readme", 1}};
  const DirChildren copy = original;
  original.erase("Readme");
  original["NOTES"] = 2;
  EXPECT_EQ(find_key_owned(copy, "README", true), "Readme");
  EXPECT_EQ(find_key(copy, "notes", true), nullptr);
  EXPECT_EQ(find_key(original, "readme", true), nullptr);
  EXPECT_EQ(find_key_owned(original, "notes", true), "NOTES");
}

// Names come and go through every change the children offer, past the
// points where the folded index grows and where it sheds removed names;
// after each round every query finds what a scan of the stored names finds.
TEST(Casefold, LookUpsAgreeWithAScanThroughChurn) {
  std::mt19937 random(19);
  const auto some_name = [&] {
    std::string name = "name-" + std::to_string(random() % 1'000);
    for (char& c : name) {
      if (c >= 'a' && c <= 'z' && random() % 2 == 0)
        c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
  };

  DirChildren children;
  for (int round = 0; round < 40; ++round) {
    const bool growing = round % 8 < 5;
    for (int step = 0; step < 250; ++step) {
      const std::string name = some_name();
      const unsigned change = random() % 4;
      if (growing && change == 0)
        children.emplace(name, step);
      else if (growing && change == 1)
        children[name] = step;
      else if (growing)
        insert(children, name, step, change == 2);
      else if (change < 2 && !children.empty())
        children.erase(children.begin()->first);
      else
        remove(children, name, true);
    }
    if (round == 20)
      children.clear();

    // Exact names first, then the first stored name, in byte order, of each fold.
    std::map<std::string, const std::string*> first_of_fold;
    for (const auto& [stored, id] : children)
      first_of_fold.emplace(fold_key(stored, true), &stored);
    for (int query = 0; query < 100; ++query) {
      const std::string name = some_name();
      const auto exact = children.find(name);
      const auto folded = first_of_fold.find(fold_key(name, true));
      const std::string* expected = exact != children.end()         ? &exact->first
                                    : folded != first_of_fold.end() ? folded->second
                                                                    : nullptr;
      ASSERT_EQ(find_key(children, name, true), expected)
          << name << " after round " << round << " of " << children.size() << " names";
    }
  }
}

}  // namespace
}  // namespace quorvelfs_core::vfs::casefold
