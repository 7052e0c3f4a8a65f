// What a test reads back from a mounted volume with ordinary calls and
// tools: a directory's names, a command's output, a file's attributes.

#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quorvelfs_fskit::testing {

// The names of `directory` but "." and "..", read with readdir.
inline std::multiset<std::string> listing(const std::filesystem::path& directory) {
  std::multiset<std::string> names;
  DIR* stream = ::opendir(directory.c_str());
  EXPECT_NE(stream, nullptr) << directory << ": " << std::strerror(errno);
  if (stream == nullptr)
    return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  ::closedir(stream);
  return names;
}

// The standard output of a shell command.
inline std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::array<char, 256> chunk{};
  while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
    output += chunk.data();
  if (pipe != nullptr)
    ::pclose(pipe);
  return output;
}

inline struct ::stat stat_at(const std::string& path) {
  struct ::stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
  return info;
}

inline std::vector<std::string> output_lines(const std::string& command) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : output_of(command)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

}  // namespace quorvelfs_fskit::testing
