// The status bar from outside the process: the journal of its changes and
// the control socket that plays clicks and menu choices.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/ui/status_bar.hpp"
#include "qv_platform/ui/status_item.hpp"
#include "qv_platform/ui/status_item_control.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace qv_platform::ui::status_item;

// One connection to the control socket, a request and its answer a line.
class ControlClient {
 public:
  // Connects at once and keeps the outcome in a flag for the test to assert. If the socket could
  // not be created, connect fails on the bad descriptor, so the one flag covers both failures.
  explicit ControlClient(const std::filesystem::path& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zeroing matters for the path: strncpy copies at most one byte less than the buffer, so the
    // last byte stays NUL however long the path is.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ =
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  [[nodiscard]] bool connected() const { return connected_; }

  // Sends one request and blocks until a whole answer line has come. At end of stream or on an
  // error it returns what it has read so far, so a dropped connection shows up as a short or empty
  // answer in the comparison.
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (::write(fd_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return "<write failed>";
    std::string answer;
    char byte = 0;
    // Reading a byte at a time stops exactly at the newline and takes nothing from a later answer.
    while (::read(fd_.get(), &byte, 1) == 1 && byte != '\n')
      answer += byte;
    return answer;
  }

 private:
  qv_base::UniqueFd fd_;
  bool connected_ = false;
};

// A file that cannot be opened gives no lines, so the caller's check of the line count fails
// instead of this function.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    lines.push_back(line);
  return lines;
}

// The order of the steps matters: the control starts before the item exists so that the journal
// catches its creation, and the item goes before the control so that its removal is written as
// well.
TEST(StatusItemControl, TheJournalHasALinePerChangeAndTheSocketPlaysTheUser) {
  // The handler slots belong to the whole process and accept one handler each, so one left by an
  // earlier test would make the registrations below return false.
  reset_event_handlers_for_testing();
  const qv_testkit::TempDir dir;
  const OutsideAccessPaths paths{dir.path() / "journal.jsonl", dir.path() / "control.sock"};
  auto control = StatusItemControl::start(status_bar(), paths);
  ASSERT_TRUE(control.has_value()) << control.error().message;

  struct stat socket_status {};
  ASSERT_EQ(::stat(paths.control.c_str(), &socket_status), 0);
  EXPECT_TRUE(S_ISSOCK(socket_status.st_mode));
  // st_mode also carries the file type, so the mask keeps only the permission bits. 0600 leaves
  // the socket to its owner alone.
  EXPECT_EQ(socket_status.st_mode & 0777, 0600U);

  std::vector<ItemEvent> clicks;
  std::vector<MenuEvent> choices;
  ASSERT_TRUE(set_item_event_handler([&](const ItemEvent& event) { clicks.push_back(event); }));
  ASSERT_TRUE(set_menu_event_handler([&](const MenuEvent& event) { choices.push_back(event); }));

  auto menu = std::make_shared<Menu>();
  ASSERT_TRUE(menu->append(MenuEntry::item("Quit", "app-quit")).has_value());
  ASSERT_TRUE(menu->append(MenuEntry::separator()).has_value());
  // The last two arguments are enabled and checked, in that order: this entry is ticked but
  // disabled, so choosing it over the socket must be refused.
  ASSERT_TRUE(menu->append(MenuEntry::check("Listen", "app-listen", false, true)).has_value());
  auto item =
      StatusItem::create({.id = "journal-item",
                          .icon = Icon::from_rgba(std::vector<std::uint8_t>(16), 2, 2).value(),
                          .icon_is_template = true,
                          .tooltip = "App",
                          .menu = menu})
          .value();
  // Makes the second journal line, before the client has connected.
  item->set_tooltip("App — 2 active");

  ControlClient client(paths.control);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ask(R"({"op":"click","item":"journal-item","button":"left","state":"up"})"),
            R"({"ok":true})");
  EXPECT_EQ(client.ask(R"({"op":"choose","item":"journal-item","id":"app-quit"})"),
            R"({"ok":true})");
  EXPECT_EQ(
      client.ask(R"({"op":"choose","item":"journal-item","id":"app-listen"})"),
      R"({"ok":false,"error":"the menu of status item \"journal-item\" offers no enabled entry \"app-listen\""})");
  // This literal needs the delimiter j because the message contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  EXPECT_EQ(
      client.ask(R"({"op":"click","item":"journal-item","button":"left"})"),
      R"j({"ok":false,"error":"a click needs \"button\" (left, right or middle) and \"state\" (up or down)"})j");
  // A malformed line gets an answer and the connection stays open, as the next request on the same
  // client shows.
  EXPECT_EQ(client.ask("not json"),
            R"({"ok":false,"error":"a request is one JSON object a line"})");
  EXPECT_EQ(client.ask(R"({"op":"press","item":"journal-item"})"),
            R"({"ok":false,"error":"unknown op \"press\": click or choose"})");

  // The answers came after the handlers ran.
  EXPECT_EQ(clicks, (std::vector<ItemEvent>{{"journal-item", ItemEventKind::click,
                                             MouseButton::left, ButtonState::up}}));
  // Only the accepted choice arrives; the refused one for the disabled entry never reaches the
  // handler.
  EXPECT_EQ(choices, (std::vector<MenuEvent>{{"app-quit"}}));

  // Destroying the item takes it off the bar, which is the change behind the last journal line.
  item.reset();
  // Resets the pointer inside the result, which ends the control and removes its socket file. The
  // journal is read only after this.
  control->reset();
  EXPECT_FALSE(std::filesystem::exists(paths.control));
  const std::vector<std::string> lines = lines_of(paths.journal);
  // Created, tooltip and removed. The click and the choice played over the socket add no lines of
  // their own.
  ASSERT_EQ(lines.size(), 3U);
  // The adjacent literals join into one line. The whole creation record is compared, so the order
  // of the keys counts too; a separator carries nothing but its kind.
  EXPECT_EQ(
      lines[0],
      R"({"change":"created","item":"journal-item","tooltip":"App","template":true,)"
      R"("icon":{"width":2,"height":2,"fnv1a64":"88201fb960ff6465"},)"
      R"("menu":[{"kind":"normal","text":"Quit","id":"app-quit","enabled":true},)"
      R"({"kind":"separator"},)"
      R"({"kind":"check","text":"Listen","id":"app-listen","enabled":false,"checked":true}]})");
  EXPECT_NE(lines[1].find(R"("change":"tooltip")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("tooltip":"App — 2 active")"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("change":"removed")"), std::string::npos);
  // The handlers refer to this test's local vectors, so they are dropped before those go out of
  // scope.
  reset_event_handlers_for_testing();
}

TEST(StatusItemControl, AFileInTheWayOfTheSocketIsKeptAndNamed) {
  const qv_testkit::TempDir dir;
  const OutsideAccessPaths paths{dir.path() / "journal.jsonl", dir.path() / "control.sock"};
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // start() looks at the path.
  std::ofstream(paths.control) << "mine";
  const auto control = StatusItemControl::start(status_bar(), paths);
  ASSERT_FALSE(control.has_value());
  EXPECT_NE(control.error().message.find(paths.control.string()), std::string::npos)
      << control.error().message;
  // Reading the content back shows that the file was neither replaced nor emptied, which a check
  // for mere existence would miss.
  std::ifstream kept(paths.control);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "mine");
}

}  // namespace
