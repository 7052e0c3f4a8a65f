/*
 * Feeds tables of shortcut texts through parse() and checks both of its outcomes. An accepted text
 * yields a value whose display() is the one canonical spelling and whose id() stands for the
 * shortcut itself. A refused text yields an error that quotes the input and tells what is wrong
 * with it. Spelling, identity and refusal are tested apart.
 */
#include "qv_platform/hotkey.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv_platform::hotkey {
namespace {

TEST(HotKeyParse, AcceptedTextsAndTheirCanonicalSpelling) {
  const struct {
    std::string text;
    std::string display;
  } cases[] = {
      {"Cmd+Shift+Space", "Cmd+Shift+Space"},
      {"Cmd+Alt+Shift+Space", "Cmd+Alt+Shift+Space"},
      {"Cmd+Alt+Space", "Cmd+Alt+Space"},
      {"shift+COMMAND+space", "Cmd+Shift+Space"},
      {"Super+Option+k", "Cmd+Alt+K"},
      {"Control+Shift+7", "Ctrl+Shift+7"},
      {" Ctrl + Enter ", "Ctrl+Return"},
      {"Cmd+Cmd+Esc", "Cmd+Escape"},
      {"Alt+F1", "Alt+F1"},
      {"alt+f24", "Alt+F24"},
      {"Cmd+/", "Cmd+/"},
      {"Cmd+Slash", "Cmd+/"},
      {"Ctrl+ArrowUp", "Ctrl+Up"},
      {"Shift+Tab", "Shift+Tab"},
      {"Space", "Space"},
  };
  // Case, aliases, blanks, repeats and modifier order all fold away: "shift+COMMAND+space"
  // displays as "Cmd+Shift+Space", and "Cmd+Cmd+Esc" as "Cmd+Escape".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto hotkey = parse(c.text);
    ASSERT_TRUE(hotkey) << hotkey.error();
    EXPECT_EQ(hotkey->display(), c.display);
    // The canonical spelling names the same shortcut.
    EXPECT_EQ(parse(hotkey->display())->id(), hotkey->id());
  }
}

TEST(HotKeyParse, IdentityIsTheModifierSetAndTheKey) {
  const auto id = [](std::string_view text) { return parse(text).value().id(); };
  EXPECT_EQ(id("Cmd+Shift+Space"), id("Shift+Cmd+Space"));
  EXPECT_EQ(id("Cmd+Alt+Shift+Space"), id("shift+option+super+SPACE"));
  EXPECT_EQ(id("Ctrl+Period"), id("control+."));
  EXPECT_NE(id("Cmd+Shift+Space"), id("Cmd+Alt+Shift+Space"));
  EXPECT_NE(id("Cmd+Alt+Space"), id("Cmd+Shift+Space"));
  EXPECT_NE(id("Cmd+Space"), id("Ctrl+Space"));
  // The digit key 1 and the function key F1 must not share an identity.
  EXPECT_NE(id("Cmd+1"), id("Cmd+F1"));
  EXPECT_NE(id("Cmd+K"), id("Cmd+L"));
}

TEST(HotKeyParse, RefusedTextsSayWhichPartIsWrong) {
  // Function keys end at F24 and take no leading zero, so "F25", "F0" and "F01" are unknown keys.
  // With "Cmd+A+B" the complaint is about 'A', the first part that stands where a modifier
  // belongs.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"Cmd+", "'Cmd+' has an empty part"},
      {"+K", "'+K' has an empty part"},
      {"Cmd++K", "'Cmd++K' has an empty part"},
      {"Hyper+K", "'Hyper+K': unknown modifier 'Hyper'"},
      {"Cmd+Shift", "'Cmd+Shift' has no key after its modifiers"},
      {"Shift", "'Shift' has no key after its modifiers"},
      {"Cmd+Foo", "'Cmd+Foo': unknown key 'Foo'"},
      {"Cmd+F25", "'Cmd+F25': unknown key 'F25'"},
      {"Cmd+F0", "'Cmd+F0': unknown key 'F0'"},
      {"Cmd+F01", "'Cmd+F01': unknown key 'F01'"},
      {"K+Cmd", "'K+Cmd': 'K' is a key, not a modifier; the key comes last"},
      {"Cmd+A+B", "'Cmd+A+B': 'A' is a key, not a modifier; the key comes last"},
      {"Cmd+\xC3\xA9", "'Cmd+\xC3\xA9': unknown key '\xC3\xA9'"},
      {"  ", "an empty text names no shortcut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto hotkey = parse(c.text);
    ASSERT_FALSE(hotkey) << hotkey->display();
    EXPECT_EQ(hotkey.error().with_causes(), c.error);
  }
}

}  // namespace
}  // namespace qv_platform::hotkey
