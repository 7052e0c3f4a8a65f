#pragma once
// The system tools a service reset and a wedge recovery run, with their
// exact arguments. Each is built as a value before it is awaited: a braced
// argument list inside a co_await expression is miscompiled by g++ 12.

#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/operations/macos_reset.hpp"

namespace qv_fs_snapshots_daemon::operations::fskit_commands {

struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
};

inline ToolCommand mount_listing() {
  return {"mount", {}};
}
inline ToolCommand registry_dump(const FskitServicePaths& paths) {
  return {"plutil", {"-p", paths.livefsd_settings.string()}};
}
inline ToolCommand service_lookup() {
  return {"pgrep", {"-x", "fskitd"}};
}
inline ToolCommand descriptor_listing(std::string pid) {
  return {"lsof", {"-p", std::move(pid)}};
}
inline ToolCommand service_stop() {
  return {"killall", {"fskitd"}};
}
inline ToolCommand registry_reset(const FskitServicePaths& paths) {
  return {paths.plist_buddy,
          {"-c", "Delete :mounts", "-c", "Add :mounts array", paths.livefsd_settings.string()}};
}
inline ToolCommand image_listing() {
  return {"hdiutil", {"info", "-plist"}};
}
inline ToolCommand plist_conversion() {
  return {"plutil", {"-convert", "json", "-o", "-", "-"}};
}
inline ToolCommand unmount(std::string mount_point) {
  return {"umount", {std::move(mount_point)}};
}
inline ToolCommand detach(std::string device) {
  return {"hdiutil", {"detach", std::move(device)}};
}
inline ToolCommand forced_detach(std::string device) {
  return {"hdiutil", {"detach", "-force", std::move(device)}};
}
inline ToolCommand extension_kill(std::string process_name) {
  return {"killall", {"-9", std::move(process_name)}};
}
inline ToolCommand forced_unmount(std::string mount_point) {
  return {"umount", {"-f", std::move(mount_point)}};
}

// Runs `command` to its end (CommandRunner::run_to_end).
inline asio::awaitable<std::expected<CommandOutput, std::error_code>> run_tool(
    const CommandRunner& runner, ToolCommand command) {
  return runner.run_to_end(std::move(command.program), std::move(command.args));
}

}  // namespace qv_fs_snapshots_daemon::operations::fskit_commands
