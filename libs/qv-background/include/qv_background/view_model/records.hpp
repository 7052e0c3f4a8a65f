#pragma once
// What the launcher offers to choose from: agents, repositories and their
// branches, web chat services, speech back-ends, browser profiles and manager
// models, and the launcher's two modes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_background::view_model {

struct LauncherAgent {
  std::string id;  // its key everywhere, also of its mentions
  std::string display_name;
  std::string provider;  // the maker shown beside it
  std::string version;   // handed on as the agent's version

  friend bool operator==(const LauncherAgent&, const LauncherAgent&) = default;
};

// Only Invalid changes behaviour: such a branch is refused at launch.
enum class BranchStatus : std::uint8_t { Current, Available, Invalid };

struct LauncherBranch {
  std::string id;
  std::string name;  // also the branch handed to the launch
  std::string detail;
  BranchStatus status = BranchStatus::Available;

  friend bool operator==(const LauncherBranch&, const LauncherBranch&) = default;
};

struct LauncherRepository {
  std::string id;
  std::string name;
  std::string path;                      // a local path, "~/..." or a URL
  std::vector<LauncherBranch> branches;  // the first is the default

  friend bool operator==(const LauncherRepository&, const LauncherRepository&) = default;
};

struct VoiceBackend {
  std::string id;
  std::string label;
  std::string detail;
  bool unavailable = false;  // never the default choice
  bool needs_model = false;

  friend bool operator==(const VoiceBackend&, const VoiceBackend&) = default;
};

struct BrowserProfile {
  std::string id;
  std::string label;
  std::string detail;
  bool isolated = false;  // its own cookies and accounts

  friend bool operator==(const BrowserProfile&, const BrowserProfile&) = default;
};

struct ManagerModel {
  std::string model;  // a model id, its key
  std::string label;
  std::string provider;

  friend bool operator==(const ManagerModel&, const ManagerModel&) = default;
};

// Only a ready service can be switched on or used without a mention.
enum class ChatServiceAvailability : std::uint8_t { Ready, SignInNeeded, NotAvailable };

// "Ready", "Sign in needed", "Not available".
[[nodiscard]] std::string_view label(ChatServiceAvailability availability);

struct ChatService {
  std::string id;  // its key, also of its mentions
  std::string label;
  std::string detail;  // an account or sign-in note
  bool supports_research = false;
  bool supports_think = false;
  bool supports_stream = false;
  ChatServiceAvailability availability = ChatServiceAvailability::Ready;

  friend bool operator==(const ChatService&, const ChatService&) = default;
};

// Task mode is what the window calls "coding", web chat mode "chat".
enum class LauncherMode : std::uint8_t { Task, WebChat };

enum class ChatResultsMode : std::uint8_t { OpenTabs, SideBySide, Summarize };

// "Open tabs", "Side-by-side", "Summarize".
[[nodiscard]] std::string_view label(ChatResultsMode mode);

}  // namespace qv_background::view_model
