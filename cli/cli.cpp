#include "cli/cli.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kartpilot::cli {

void add_version(CLI::App& app, const std::string& name, const std::string& version) {
  app.set_version_flag("--version", name + " " + version, "print the name and version, then exit");
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int parser_status = app.exit(e);
    return parser_status == 0 ? exit_success : exit_usage;
  }
  return std::nullopt;
}

void say(const char* tool, const std::string& text) { std::cerr << tool << ": " << text << "\n"; }

std::string read_input(const std::string& path, std::string& text) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return path + ": this is a folder";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path + ": " + std::strerror(errno);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return "cannot read " + path + ": " + std::strerror(errno);
  text = buffer.str();
  return {};
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace kartpilot::cli
