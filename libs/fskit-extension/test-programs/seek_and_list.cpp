// Lists a directory of thousands of names as programs do, through
// readdir, telldir and seekdir, and checks what each listing gives:
//   1. every name once, in one pass;
//   2. after seeks back and forth (to positions telldir gave, some before
//      the pass got there), the entry each position named, and the ones
//      after it;
//   3. while the names already listed are removed and new names are made,
//      as `rm -r` and a build running beside it do: every name that stayed
//      all along, once;
//   4. after a rewind, the names the directory holds then.
//
//   quorvelfs_seek_and_list DIRECTORY COUNT
//
// DIRECTORY must be empty. Prints one line per check and exits 0, or names
// the first wrong answer and exits 1.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::printf("seek_and_list: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void fail_call(const std::string& what) {
  fail(what + ": " + std::strerror(errno));
}

std::string name_of(const char* prefix, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "%s-%05d", prefix, index);
  return name;
}

void make_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0)
    fail_call("create " + path);
  ::close(fd);
}

bool is_dot(const std::string& name) {
  return name == "." || name == "..";
}

// An open directory stream, closed with its owner.
class Stream {
 public:
  explicit Stream(const std::string& directory) : stream_(::opendir(directory.c_str())) {
    if (stream_ == nullptr)
      fail_call("opendir " + directory);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { ::closedir(stream_); }

  // The next name; empty at the end.
  std::string next() {
    errno = 0;
    const dirent* entry = ::readdir(stream_);
    if (entry == nullptr) {
      if (errno != 0)
        fail_call("readdir");
      return {};
    }
    return entry->d_name;
  }
  [[nodiscard]] long tell() const { return ::telldir(stream_); }
  void seek(long position) { ::seekdir(stream_, position); }
  void rewind() { ::rewinddir(stream_); }

 private:
  DIR* stream_;
};

// Reads to the end; fails on a name given twice.
std::set<std::string> names_to_end(Stream& stream, const std::string& when) {
  std::set<std::string> names;
  for (std::string name = stream.next(); !name.empty(); name = stream.next()) {
    if (!is_dot(name) && !names.insert(name).second)
      fail(when + ": " + name + " was listed twice");
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIRECTORY COUNT\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const int count = std::atoi(argv[2]);
  std::set<std::string> made;
  for (int index = 0; index < count; ++index) {
    made.insert(name_of("name", index));
    make_file(directory + "/" + name_of("name", index));
  }

  // 1 and 2: one pass keeping every position, with seeks back to earlier
  // positions and forth to where the pass was, then seeks all over.
  {
    Stream stream(directory);
    std::vector<std::pair<long, std::string>> at;  // position, the name read there
    std::mt19937 random(108);
    const auto check_from = [&](std::size_t index) {
      stream.seek(at[index].first);
      for (std::size_t next = index; next < std::min(at.size(), index + 3); ++next) {
        const std::string name = stream.next();
        if (name != at[next].second)
          fail("after a seek to the position of " + at[index].second + ", read " +
               (name.empty() ? std::string("the end") : name) + " where " + at[next].second +
               " was");
      }
    };
    for (;;) {
      const long position = stream.tell();
      const std::string name = stream.next();
      if (name.empty())
        break;
      at.emplace_back(position, name);
      if (at.size() % 500 == 0) {
        check_from(std::uniform_int_distribution<std::size_t>(0, at.size() - 1)(random));
        stream.seek(at.back().first);
        if (stream.next() != name)
          fail("a seek back to where the pass was did not give " + name);
      }
    }
    std::set<std::string> listed;
    for (const auto& [position, name] : at) {
      if (!is_dot(name) && !listed.insert(name).second)
        fail("one pass listed " + name + " twice");
    }
    if (listed != made)
      fail("one pass listed " + std::to_string(listed.size()) + " names of " +
           std::to_string(made.size()));
    std::printf("one pass: %zu names, each once\n", listed.size());
    for (int round = 0; round < 200; ++round)
      check_from(std::uniform_int_distribution<std::size_t>(0, at.size() - 1)(random));
    for (std::size_t index = at.size(); index-- > 0;)
      if (index % 97 == 0)
        check_from(index);
    std::printf("seeks back and forth: each found its entries\n");
  }

  // 3 and 4: names listed are removed and new ones made while the listing
  // goes on; every name that stayed until it was listed comes once. The
  // first new name comes before the directory is opened, so the kernel
  // lists it anew instead of from what it kept of the passes before.
  {
    std::set<std::string> present = made;
    int made_later = 0;
    const auto make_later = [&] {
      const std::string later = name_of("later", made_later++);
      make_file(directory + "/" + later);
      present.insert(later);
    };
    make_later();
    Stream stream(directory);
    std::set<std::string> listed;
    for (std::string name = stream.next(); !name.empty(); name = stream.next()) {
      if (is_dot(name))
        continue;
      if (!listed.insert(name).second)
        fail("while names came and went, " + name + " was listed twice");
      if (made.contains(name)) {
        if (::unlink((directory + "/" + name).c_str()) != 0)
          fail_call("unlink " + name);
        present.erase(name);
      }
      if (listed.size() % 3 == 0)
        make_later();
    }
    for (const std::string& name : made) {
      if (!listed.contains(name))
        fail("while names came and went, " + name + " was never listed");
    }
    std::printf("names removed and made while listing: each name that stayed, once\n");
    stream.rewind();
    if (names_to_end(stream, "after a rewind") != present)
      fail("after a rewind the listing is not what the directory holds");
    std::printf("after a rewind: the names the directory holds\n");
  }
  return 0;
}
