// A stand-in for `quorvelfs-fuse-host` in tests: a real FUSE file system
// holding nothing but ".quorvelfs/control", mounted at the last argument. It
// writes its command line and log filter to standard output (the daemon's
// log file) and behaves as QV_TEST_FUSE_HOST_MODE says:
//   (unset)         serve until SIGTERM, then unmount and exit
//   never-ready     never mount; wait to be signalled
//   ignore-term     serve and ignore SIGTERM (only SIGKILL ends it)
//   exit-once       the first run (no file at QV_TEST_FUSE_HOST_MARKER yet)
//                   exits with status 3 after its control file was opened;
//                   later runs serve as usual
//   leave-child     start a child in the same process group that ignores
//                   SIGTERM, then serve as usual
// With QV_TEST_FUSE_HOST_GATE naming a FIFO, it reads one byte from it (or
// its end) before it mounts, so a test can act between its start and its
// mount. After the gate, it lists what its configuration's Persistent store
// holds, "store: {names}" (or "store: unreadable"), as a host opening its
// store would see it.

#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kControl = "/.quorvelfs/control";
bool g_exit_after_open = false;

int getattr(const char* path, struct stat* info, fuse_file_info*) {
  std::memset(info, 0, sizeof *info);
  const std::string_view name(path);
  if (name == "/" || name == "/.quorvelfs") {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
    return 0;
  }
  if (name == kControl) {
    info->st_mode = S_IFREG | 0444;
    info->st_nlink = 1;
    return 0;
  }
  return -ENOENT;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  const std::string_view name(path);
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  if (name == "/")
    fill(buffer, ".quorvelfs", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  else if (name == "/.quorvelfs")
    fill(buffer, "control", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  else
    return -ENOENT;
  return 0;
}

int open(const char* path, fuse_file_info*) {
  if (std::string_view(path) != kControl)
    return -ENOENT;
  if (g_exit_after_open)
    fuse_exit(fuse_get_context()->fuse);
  return 0;
}

int read(const char*, char*, size_t, off_t, fuse_file_info*) {
  return 0;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The root of the Persistent store in the configuration after "--config",
// or "" (the daemon writes no escapes into the paths it hands over).
std::string persistent_root(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--config")
      continue;
    std::ifstream in(argv[i + 1]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t store = text.find("\"Persistent\"");
    const std::string key = "\"root\": \"";
    const std::size_t root = store == std::string::npos ? store : text.find(key, store);
    if (root == std::string::npos)
      return "";
    const std::size_t begin = root + key.size();
    return text.substr(begin, text.find('"', begin) - begin);
  }
  return "";
}

void report_store(int argc, char** argv) {
  const std::string root = persistent_root(argc, argv);
  if (root.empty())
    return;
  std::error_code failed;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root, failed))
    names.insert(entry.path().filename().string());
  std::string line = failed ? "store: unreadable" : "store:";
  for (const std::string& name : names)
    line += " " + name;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "argv:";
  for (int i = 1; i < argc; ++i)
    line += std::string(" ") + argv[i];
  std::printf("%s\nQUORVELFS_LOG=%s\n", line.c_str(), env("QUORVELFS_LOG").c_str());
  std::fflush(stdout);
  if (argc < 2)
    return 2;
  const char* mount_point = argv[argc - 1];
  const std::string mode = env("QV_TEST_FUSE_HOST_MODE");

  if (mode == "never-ready") {
    for (;;)
      ::pause();
  }
  if (mode == "exit-once") {
    const std::string marker = env("QV_TEST_FUSE_HOST_MARKER");
    if (!marker.empty() && ::access(marker.c_str(), F_OK) != 0) {
      if (FILE* file = std::fopen(marker.c_str(), "w"))
        std::fclose(file);
      g_exit_after_open = true;
    }
  }
  if (mode == "leave-child" && ::fork() == 0) {
    std::signal(SIGTERM, SIG_IGN);
    for (;;)
      ::pause();
  }

  if (const std::string gate = env("QV_TEST_FUSE_HOST_GATE"); !gate.empty()) {
    const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    if (fd < 0 || ::read(fd, &byte, 1) < 0)
      return 6;
    ::close(fd);
  }
  report_store(argc, argv);

  fuse_operations operations{};
  operations.getattr = getattr;
  operations.readdir = readdir;
  operations.open = open;
  operations.read = read;
  char program[] = "quorvelfs-fuse-host";
  char* fuse_argv[] = {program, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
  fuse* fs = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (fs == nullptr)
    return 4;
  if (fuse_mount(fs, mount_point) != 0)
    return 5;
  if (mode == "ignore-term") {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    fuse_set_signal_handlers(fuse_get_session(fs));
  }
  fuse_loop(fs);
  fuse_unmount(fs);
  fuse_destroy(fs);
  return g_exit_after_open ? 3 : 0;
}
