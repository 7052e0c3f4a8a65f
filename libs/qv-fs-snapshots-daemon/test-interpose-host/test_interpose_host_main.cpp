// A stand-in for the interpose host, `quorvelfs-daemon`, for the tests of its
// supervisor and manager. It takes the host's command line, records it, and
// behaves as the repository it serves asks through the file "host-mode" in
// its --lower-dir (read at every start, so a test can change it between
// restarts):
//   (missing or empty)   bind the socket and run until stopped
//   never-bind           run until stopped without binding
//   exit-after-bind N    bind the socket, then exit with status N
//   ignore-term          bind the socket and ignore SIGTERM
// Every start appends its pid and argument list, one line, to "host-starts"
// in the same directory.
// With QV_TEST_INTERPOSE_HOST_GATE naming a FIFO, it first reads one byte
// from it (or its end), so a test can act between its start and its use of
// the places it was given. With QV_TEST_INTERPOSE_HOST_REPORT naming a file,
// it then appends what it sees in them, as a host serving them would:
// "lower-dir: {names}" and "backstore-root: {names}" ("unreadable" when it
// cannot list one).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string option_of(int argc, char** argv, const char* option, const char* otherwise) {
  for (int index = 1; index + 1 < argc; ++index) {
    if (std::strcmp(argv[index], option) == 0)
      return argv[index + 1];
  }
  return otherwise;
}

std::string lower_dir_of(int argc, char** argv) {
  return option_of(argc, argv, "--lower-dir", ".");
}

bool pass_gate() {
  const char* gate = std::getenv("QV_TEST_INTERPOSE_HOST_GATE");
  if (gate == nullptr)
    return true;
  const int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
  char byte = 0;
  const bool passed = fd >= 0 && ::read(fd, &byte, 1) >= 0;
  if (fd >= 0)
    ::close(fd);
  return passed;
}

std::string listing(const std::string& dir) {
  std::error_code failed;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir, failed))
    names.insert(entry.path().filename().string());
  if (failed)
    return " unreadable";
  std::string line;
  for (const std::string& name : names)
    line += " " + name;
  return line;
}

void report_places(int argc, char** argv) {
  const char* report = std::getenv("QV_TEST_INTERPOSE_HOST_REPORT");
  if (report == nullptr)
    return;
  std::ofstream out(report, std::ios::app);
  out << "lower-dir:" << listing(lower_dir_of(argc, argv)) << '\n';
  out << "backstore-root:" << listing(option_of(argc, argv, "--backstore-root", ".")) << '\n';
}

std::string read_mode(const std::string& lower_dir) {
  std::ifstream in(lower_dir + "/host-mode");
  std::string mode;
  std::getline(in, mode);
  return mode;
}

void record_start(const std::string& lower_dir, int argc, char** argv) {
  std::ofstream out(lower_dir + "/host-starts", std::ios::app);
  out << ::getpid();
  for (int index = 1; index < argc; ++index)
    out << ' ' << argv[index];
  out << '\n';
}

bool bind_socket(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || std::strlen(path) >= sizeof(address.sun_path))
    return false;
  std::strcpy(address.sun_path, path);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
         ::listen(fd, 4) == 0;
}

[[noreturn]] void run_until_stopped() {
  for (;;)
    ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SOCKET [host options]\n", argv[0]);
    return 2;
  }
  if (!pass_gate())
    return 6;
  const std::string lower_dir = lower_dir_of(argc, argv);
  record_start(lower_dir, argc, argv);
  report_places(argc, argv);
  const std::string mode = read_mode(lower_dir);
  if (mode == "never-bind")
    run_until_stopped();
  if (mode == "ignore-term")
    std::signal(SIGTERM, SIG_IGN);
  if (!bind_socket(argv[1])) {
    std::perror("bind");
    return 3;
  }
  if (mode.rfind("exit-after-bind ", 0) == 0)
    return std::atoi(mode.c_str() + std::strlen("exit-after-bind "));
  run_until_stopped();
}
