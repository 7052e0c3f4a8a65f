// The status-item stand-in: what an item shows, the record of its changes,
// the two handler slots and the user's clicks and choices.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qv_platform/ui/headless_window_adapter.hpp"
#include "qv_platform/ui/status_bar.hpp"
#include "qv_platform/ui/status_item.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace qv_platform::ui;
using namespace qv_platform::ui::status_item;

// Drives status items within the process: a test creates an item, changes it through its setters
// and reads the current state and the list of changes back from status_bar(), or plays the user
// with click and choose and looks at what the handlers received. The bar and the two handler slots
// are shared by the whole process, so the fixture clears them around each test. An item is shown
// only while its object lives, so tests keep it in a local. The pixel count is multiplied in 64
// bits, so large sizes do not wrap at 32.
std::vector<std::uint8_t> pixels(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  return std::vector<std::uint8_t>(4ULL * width * height, value);
}

class StatusItemTest : public ::testing::Test {
 protected:
  // Clearing the record lets a test count changes and index into them from zero. The colour scheme
  // source is dropped because an earlier test may have bound it to a window of its own.
  void SetUp() override {
    reset_event_handlers_for_testing();
    status_bar().clear_record();
    status_bar().follow_color_scheme(nullptr);
  }
  // Handlers capture locals of the test body, which has ended by now, so they must not stay
  // registered.
  void TearDown() override { reset_event_handlers_for_testing(); }

  // Builds a menu that the item can share but not change. A refused entry fails the test without
  // stopping it and is left out of the menu; an empty list gives an empty menu.
  static std::shared_ptr<const Menu> menu_of(std::vector<MenuEntry> entries) {
    auto menu = std::make_shared<Menu>();
    for (MenuEntry& entry : entries)
      EXPECT_TRUE(menu->append(std::move(entry)).has_value());
    return menu;
  }
};

TEST_F(StatusItemTest, IconsNeedExactlyFourBytesForEachPixel) {
  struct Case {
    std::size_t bytes;
    std::uint32_t width;
    std::uint32_t height;
    bool accepted;
  };
  // A 44 × 44 picture needs 4 · 44 · 44 = 7744 bytes. The refused cases are one pixel short, one
  // byte over, and 7 bytes where 4 are needed. 0 × 0 with no bytes satisfies the formula but is
  // refused too, since a picture must have a size.
  const std::vector<Case> cases = {
      {4 * 44 * 44, 44, 44, true},      {4 * 2 * 3, 2, 3, true}, {4 * 44 * 44 - 4, 44, 44, false},
      {4 * 44 * 44 + 1, 44, 44, false}, {0, 0, 0, false},        {7, 1, 1, false},
  };
  for (const Case& c : cases) {
    const auto icon = Icon::from_rgba(std::vector<std::uint8_t>(c.bytes), c.width, c.height);
    EXPECT_EQ(icon.has_value(), c.accepted)
        << c.bytes << " bytes for " << c.width << "x" << c.height;
  }
  // 2 × 2 pixels need 16 bytes, and the message has to state both the given and the needed number.
  const auto bad = Icon::from_rgba(std::vector<std::uint8_t>(10), 2, 2);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "bad icon: 10 bytes of RGBA pixels do not make a 2 × 2 picture (16 bytes, 4 a pixel)");
}

TEST_F(StatusItemTest, AMenuRefusesANulByteAndStaysAsItWas) {
  Menu menu;
  ASSERT_TRUE(menu.append(MenuEntry::item("New", "app-new")).has_value());
  // The explicit length of 3 is needed: built from the literal alone, the string would stop at the
  // NUL and hold just "a".
  const auto bad_text = menu.append(MenuEntry::item(std::string("a\0b", 3), "x"));
  ASSERT_FALSE(bad_text.has_value());
  EXPECT_EQ(bad_text.error().message, "menu entry text holds a NUL byte: \"a\\0b\"");
  // The identifier is checked like the text, even when the NUL is its last byte.
  EXPECT_FALSE(menu.append(MenuEntry::check("Listen", std::string("v\0", 2), true, false)));
  ASSERT_TRUE(menu.append(MenuEntry::separator()).has_value());
  // Neither refused entry left a trace, and the menu still accepted the separator after them.
  EXPECT_EQ(menu.entries(),
            (std::vector<MenuEntry>{MenuEntry::item("New", "app-new"), MenuEntry::separator()}));
}

TEST_F(StatusItemTest, EveryChangeIsRecordedWithTheItemAsItIsAfterIt) {
  const Icon icon = Icon::from_rgba(pixels(2, 2, 9), 2, 2).value();
  {
    // The item lives in an inner scope so that its destruction happens inside the test and is
    // recorded as the last change.
    auto item = StatusItem::create({.id = "record-item",
                                    .icon = icon,
                                    .icon_is_template = true,
                                    .tooltip = "App",
                                    .menu = menu_of({MenuEntry::item("Quit", "app-quit")}),
                                    .menu_on_left_click = true,
                                    .menu_on_right_click = true})
                    .value();
    item->set_tooltip("App — busy");
    // The icon and its template flag change together and count as one change.
    item->set_icon(Icon::from_rgba(pixels(1, 1, 200), 1, 1).value(), false);
    item->set_menu(menu_of({MenuEntry::check("Listen", "app-listen", false, true)}));
    // Setting an empty menu clears the entries and is recorded as a menu change like the one
    // before it.
    item->set_menu(menu_of({}));

    const ItemState shown = status_bar().item("record-item").value();
    EXPECT_EQ(shown.tooltip, "App — busy");
    EXPECT_EQ(shown.icon, Icon::from_rgba(pixels(1, 1, 200), 1, 1).value());
    EXPECT_FALSE(shown.icon_is_template);
    EXPECT_TRUE(shown.menu.empty());
  }
  EXPECT_FALSE(status_bar().item("record-item").has_value());

  std::vector<ChangeKind> kinds;
  for (const Change& change : status_bar().changes())
    kinds.push_back(change.kind);
  EXPECT_EQ(kinds,
            (std::vector<ChangeKind>{ChangeKind::created, ChangeKind::tooltip, ChangeKind::icon,
                                     ChangeKind::menu, ChangeKind::menu, ChangeKind::removed}));
  // Index 3 follows created, tooltip and icon. It still shows the "Listen" entry although the menu
  // was emptied afterwards, because each change keeps the item as it was at that moment.
  const Change first_menu = status_bar().changes().at(3);
  EXPECT_EQ(first_menu.item.menu,
            (std::vector<MenuEntry>{MenuEntry::check("Listen", "app-listen", false, true)}));
  // The creation record likewise keeps the first icon, which was replaced later.
  EXPECT_EQ(status_bar().changes().front().item.icon, icon);
  EXPECT_EQ(status_bar().count(ChangeKind::menu), 2U);
}

TEST_F(StatusItemTest, IdentifiersAreUniqueAndAGivenOneIsTakenOnce) {
  // With no identifier given, each item gets one of its own.
  auto first = StatusItem::create({}).value();
  auto second = StatusItem::create({}).value();
  EXPECT_NE(first->id(), second->id());
  auto named = StatusItem::create({.id = "twice"}).value();
  // Refused because the first "twice" is still held by a local and therefore shown.
  const auto again = StatusItem::create({.id = "twice"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "a status item \"twice\" is already shown");
}

TEST_F(StatusItemTest, EachHandlerSlotIsSetOnceAndGetsTheUsersClicksAndChoices) {
  std::vector<ItemEvent> clicks;
  std::vector<MenuEvent> choices;
  EXPECT_TRUE(set_item_event_handler([&](const ItemEvent& event) { clicks.push_back(event); }));
  EXPECT_TRUE(set_menu_event_handler([&](const MenuEvent& event) { choices.push_back(event); }));
  // A refused handler must also never run, so its body fails the test if a later click or choice
  // reaches it.
  EXPECT_FALSE(set_item_event_handler([](const ItemEvent&) { FAIL() << "second handler ran"; }));
  EXPECT_FALSE(set_menu_event_handler([](const MenuEvent&) { FAIL() << "second handler ran"; }));

  // The menu covers the cases for choose: an enabled entry, a disabled one, and an enabled one
  // whose identifier is empty.
  auto item =
      StatusItem::create(
          {.id = "clicked",
           .menu = menu_of({MenuEntry::item("On", "on"), MenuEntry::item("Off", "off", false),
                            MenuEntry::separator(), MenuEntry::item("Header", "")}),
           .menu_on_left_click = true,
           .menu_on_right_click = true})
          .value();
  // The press opens the menu and is still passed to the click handler; opening does not swallow
  // the event.
  ASSERT_TRUE(status_bar().click("clicked", MouseButton::left, ButtonState::down).has_value());
  ASSERT_TRUE(status_bar().click("clicked", MouseButton::left, ButtonState::up).has_value());
  ASSERT_TRUE(status_bar().click("clicked", MouseButton::middle, ButtonState::down).has_value());
  EXPECT_EQ(clicks, (std::vector<ItemEvent>{
                        {"clicked", ItemEventKind::click, MouseButton::left, ButtonState::down},
                        {"clicked", ItemEventKind::click, MouseButton::left, ButtonState::up},
                        {"clicked", ItemEventKind::click, MouseButton::middle, ButtonState::down},
                    }));
  // Only the left press opened the menu: the middle button does not open it.
  EXPECT_EQ(status_bar().count(ChangeKind::menu_opened), 1U);

  ASSERT_TRUE(status_bar().choose("clicked", "on").has_value());
  // An empty identifier is valid: it finds the enabled "Header" entry and reaches the handler as
  // an empty string.
  ASSERT_TRUE(status_bar().choose("clicked", "").has_value());
  const auto disabled = status_bar().choose("clicked", "off");
  ASSERT_FALSE(disabled.has_value());
  EXPECT_EQ(disabled.error().message,
            "the menu of status item \"clicked\" offers no enabled entry \"off\"");
  const auto gone = status_bar().click("elsewhere", MouseButton::left, ButtonState::up);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "no status item \"elsewhere\" is shown");
  // Only the two accepted choices arrive, in the order they were made.
  EXPECT_EQ(choices, (std::vector<MenuEvent>{{"on"}, {""}}));
}

TEST_F(StatusItemTest, TheAppearanceFollowsTheWindowsColourScheme) {
  // The scheme callback refers to this window, so the window is declared ahead of the item and
  // outlives it.
  HeadlessWindowAdapter window;
  auto item = StatusItem::create({}).value();
  EXPECT_EQ(item->appearance_name(), "Aqua");
  // The callback is registered once. The later reports change the appearance without another call,
  // because the name follows the window's scheme as it is when read.
  status_bar().follow_color_scheme([&window] { return window.color_scheme(); });
  EXPECT_EQ(item->appearance_name(), "Aqua");  // unknown until reported
  window.report_scheme(ColorScheme::dark);
  EXPECT_EQ(item->appearance_name(), "DarkAqua");
  window.report_scheme(ColorScheme::light);
  EXPECT_EQ(item->appearance_name(), "Aqua");
}

TEST_F(StatusItemTest, AnIconDumpsAsAPngOfItsSize) {
  const qv_testkit::TempDir dir;
  // 3 × 2 pixels make 24 zero bytes, all transparent. Byte 3 is the alpha of the first pixel.
  std::vector<std::uint8_t> rgba = pixels(3, 2, 0);
  rgba[3] = 255;  // one opaque black pixel
  const Icon icon = Icon::from_rgba(rgba, 3, 2).value();
  ASSERT_TRUE(icon.write_png(dir.path() / "icon.png").has_value());
  std::ifstream file(dir.path() / "icon.png", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  // Width and height end at byte 24: an 8-byte signature, 4 bytes of chunk length, 4 of chunk
  // type, then 4 for each number. The check comes first so that the slices below lie within the
  // data.
  ASSERT_GE(bytes.size(), 24U);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // The header chunk's width and height, big-endian.
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\3\0\0\0\2", 8));
  // The folder "no" does not exist and write_png does not create it; the error has to name the
  // path that failed.
  const auto missing = icon.write_png(dir.path() / "no" / "icon.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("no/icon.png"), std::string::npos)
      << missing.error().message;
}

}  // namespace
