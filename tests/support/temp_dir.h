// Test support: a scratch directory that removes itself, whole-file reads and
// writes, and a folder's files.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "text/text.h"

namespace kartpilot::test_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. path is empty when none could be made.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kartpilot-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The file's bytes, or "" when it cannot be read: for tests that compare.
inline std::string file_text(const std::string& path) { return kartpilot::read_file(path).value; }

inline void write_file(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every regular file directly in the folder by name, with its bytes, but for
// the names ignored: to see that a tool left a folder as it was.
inline std::map<std::string, std::string> folder_files(
    const std::filesystem::path& folder, std::initializer_list<std::string_view> ignored = {}) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || std::find(ignored.begin(), ignored.end(), name) != ignored.end())
      continue;
    files[name] = file_text(entry.path().string());
  }
  return files;
}

}  // namespace kartpilot::test_support
