// What the arena's programs share on their command lines: the exit statuses
// every tool of the project gives, and checks that call a value that is no
// number so (CLI11 would say "not in range").
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kartpilot::arena {

inline constexpr int exit_outcome = 1;       // the program's own outcome that is not success
inline constexpr int exit_usage = 2;         // options or arguments it cannot take
inline constexpr int exit_input = 3;         // inputs, ports, programs or folders it cannot work with
inline constexpr int exit_interrupted = 128;  // plus the signal's number, as shells report it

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

// Put before a range check, so that "abc" is called what it is.
inline const CLI::Validator whole_number(
    [](std::string& text) { return integer_text(text) ? std::string() : text + " is not a whole number"; },
    "INT");
inline const CLI::Validator real_number(
    [](std::string& text) { return number_text(text) ? std::string() : text + " is not a number"; },
    "NUMBER");

}  // namespace kartpilot::arena
