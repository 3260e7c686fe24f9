// Small builders shared by the renderer's tests.
#pragma once

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace kartpilot::view::testing {

// A grid drawn as rows of piece characters ('-', '|', '/', '`', '\\', ',',
// '+'; anything else blank), built without the driver's decoder.
inline TrackMap grid(std::initializer_list<std::string_view> rows, int32_t tile = 128) {
  TrackMap t;
  t.tile_width = tile;
  t.tile_height = tile;
  for (std::string_view row : rows) {
    t.columns = static_cast<int32_t>(row.size());
    ++t.rows;
    for (char c : row) {
      switch (c) {
        case '-': t.tiles.push_back(TileShape::horizontal); break;
        case '|': t.tiles.push_back(TileShape::vertical); break;
        case '/': t.tiles.push_back(TileShape::corner_se); break;
        case '`': t.tiles.push_back(TileShape::corner_sw); break;
        case '\\': t.tiles.push_back(TileShape::corner_ne); break;
        case ',': t.tiles.push_back(TileShape::corner_nw); break;
        case '+': t.tiles.push_back(TileShape::crossing); break;
        default: t.tiles.push_back(TileShape::blank); break;
      }
    }
  }
  return t;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline std::string fixture(const std::string& name) {
  return read_text(std::string(KARTPILOT_VIEW_FIXTURES) + "/" + name);
}

// Occurrences of needle in haystack.
inline size_t count_of(std::string_view haystack, std::string_view needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size()))
    ++count;
  return count;
}

// The text of the first element that opens with `opening` (for example
// "<g class=\"route\""), up to and including the first `closing` after it;
// empty when there is none.
inline std::string element(std::string_view svg, std::string_view opening,
                           std::string_view closing) {
  size_t at = svg.find(opening);
  if (at == std::string_view::npos) return {};
  size_t end = svg.find(closing, at);
  if (end == std::string_view::npos) return {};
  return std::string(svg.substr(at, end + closing.size() - at));
}

}  // namespace kartpilot::view::testing

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/temp_dir.h"

extern char** environ;

namespace kartpilot::view::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kartpilot-view-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void write_text(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a program with an argument vector in directory cwd, its stdout and
// stderr written to the given files; returns its exit status or -1.
inline int run(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& out_file, const std::string& err_file) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// kartpilot-view run in dir with the arguments: its status and both outputs.
struct ToolRun {
  int status;
  std::string out, err;
};

inline ToolRun view_tool(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), KARTPILOT_VIEW_BINARY);
  int status = run(args, dir.path.string(), dir / "stdout", dir / "stderr");
  return {status, read_text(dir / "stdout"), read_text(dir / "stderr")};
}

// Every file directly in dir, with its bytes; the tool's captured outputs
// left out.
inline std::map<std::string, std::string> folder_files(const TempDir& dir) {
  return test_support::folder_files(dir.path, {"stdout", "stderr"});
}

}  // namespace kartpilot::view::testing
