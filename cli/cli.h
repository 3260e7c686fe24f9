// What every tool but the driver shares on its command line: one set of exit
// statuses, --version, the option parser's errors mapped onto them, and the
// check that an output is none of the inputs.
//
// Index
//   - Exit statuses   ExitStatus
//   - Numbers         integer_text, number_text, whole_number, real_number
//   - Parsing         add_version, parse_command_line
//   - Messages        say
//   - Files           read_input, same_file
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace kartpilot::cli {

//-----------------------------------------------------------------------------
// Exit statuses
//-----------------------------------------------------------------------------

// A signal that ends a tool gives 128 + the signal's number, as shells report.
enum ExitStatus : int {
  exit_success = 0,     // the work was done
  exit_outcome = 1,     // the tool's own outcome that is not success (say, a difference found)
  exit_usage = 2,       // unknown or malformed options, a number that is not a number
  exit_unusable = 3,    // an input that cannot be read or is of the wrong kind, an output
                        // that cannot be written
  exit_interrupted = 128,  // plus the signal's number
};

//-----------------------------------------------------------------------------
// Numbers
//-----------------------------------------------------------------------------

// A decimal integer that fits a long long, and nothing else.
inline bool integer_text(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

// A number as strtod reads it, and nothing else.
inline bool number_text(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// Put before a range check, so that "abc" is called what it is (CLI11 alone
// would say "not in range").
inline const CLI::Validator whole_number(
    [](std::string& text) { return integer_text(text) ? std::string() : text + " is not a whole number"; },
    "INT");
inline const CLI::Validator real_number(
    [](std::string& text) { return number_text(text) ? std::string() : text + " is not a number"; },
    "NUMBER");

//-----------------------------------------------------------------------------
// Parsing
//-----------------------------------------------------------------------------

// Adds --version, which prints "NAME VERSION" and ends the tool with success.
void add_version(CLI::App& app, const std::string& name, const std::string& version);

// Parses the command line. Returns nothing when the tool goes on; otherwise
// the status to exit with, the parser's help or message already printed:
// exit_success after --help or --version, exit_usage for every parser error
// (whose own codes are 100 and more).
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

//-----------------------------------------------------------------------------
// Messages
//-----------------------------------------------------------------------------

// One line on the standard error: "TOOL: TEXT".
void say(const char* tool, const std::string& text);

//-----------------------------------------------------------------------------
// Files
//-----------------------------------------------------------------------------

// The whole file's bytes into text. Returns "" on success, else what is
// wrong, naming the path: "PATH: this is a folder", "cannot read PATH: REASON".
std::string read_input(const std::string& path, std::string& text);

// Whether both paths name one existing file by identity (device and inode),
// whatever their spelling or the links between them. False when either does
// not exist.
bool same_file(const std::string& a, const std::string& b);

}  // namespace kartpilot::cli
