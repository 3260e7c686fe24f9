/*
 * Checks and words command-line input for a set of tools, and finds the files and programs
 * installed with them. Number options carry a validator from whole_in or number_in, whose message
 * the parser reports while parse_command_line runs; that function turns the parser's own codes
 * into the shared exit statuses. A tool that takes driver commands calls split_arguments first and
 * parses only its own words, through the overload for a vector. data_path and project_program both
 * start from own_folder and pass on its empty string when that fails.
 */
#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kartpilot::cli {
namespace {

// A bound as people write it: 0.001, 3600, 1e+08.
std::string bound_text(double value) {
  // Fifteen digits keep a decimal bound as it was written: 0.1 prints as 0.1, where seventeen
  // would give 0.10000000000000001. The longest result, with sign and exponent, fits the buffer.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// Decimal digits after an optional "-", nothing else.
bool plain_whole_text(const std::string& text) {
  const size_t digits = text.starts_with('-') ? 1 : 0;
  // A lone "-" fails the size test, as its digits would start at 1 and its size is 1.
  return text.size() > digits &&
         text.find_first_not_of("0123456789", digits) == std::string::npos;
}

}  // namespace

CLI::Validator whole_in(int64_t low, int64_t high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // Both tests are needed: strtoll alone would take " 5" and "+5", while the digit test
        // alone would let through a number too long for a long long.
        if (!plain_whole_text(text) || !integer_text(text)) return text + " is not a whole number";
        const long long value = std::strtoll(text.c_str(), nullptr, 10);
        if (value < low) return text + " is below " + std::to_string(low);
        if (value > high) return text + " is above " + std::to_string(high);
        // Writes the value back in plain form, so "010" becomes "10" and "-0" becomes "0". An
        // empty return tells the parser that the word is accepted.
        text = std::to_string(value);
        return {};
      },
      "");
}

CLI::Validator number_in(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        // strtod skips leading blanks, so they are refused here. The cast matters because isspace
        // is undefined for negative char values.
        const bool blank_first = !text.empty() && std::isspace(static_cast<unsigned char>(text[0]));
        if (blank_first || !number_text(text)) return text + " is not a number";
        const double value = std::strtod(text.c_str(), nullptr);
        // Must come before the range tests: a NaN compares false with both bounds and would pass
        // them. An overflow such as 1e999 reads as infinity and stops here too.
        if (!std::isfinite(value)) return text + " is not a number";
        if (value < low) return text + " is below " + bound_text(low);
        if (value > high) return text + " is above " + bound_text(high);
        return {};
      },
      "");
}

CLI::Option* add_number(CLI::App& app, const std::string& name, double& value,
                        const std::string& help, double low, double high,
                        const std::string& unit) {
  return app.add_option(name, value, help + " (" + bound_text(low) + " to " + bound_text(high) + ")")
      ->type_name(unit)
      ->check(number_in(low, high));
}

void add_version(CLI::App& app, const std::string& name, const std::string& version) {
  app.set_version_flag("--version", name + " " + version, "print the name and version, then exit");
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  // The parser's messages stand under the program's own name, as every other
  // line a tool writes to the standard error does.
  const std::string tool =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : app.get_name();
  // The name is captured by value because the parser keeps this function.
  app.failure_message([tool](const CLI::App* failed, const CLI::Error& e) {
    return tool + ": " + CLI::FailureMessage::simple(failed, e);
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch& e) {
    // The parser's own words name its type words ("1 required N missing").
    const std::string what = e.what();
    const std::size_t colon = what.find(':');
    if (colon == std::string::npos || what.find(" required ") == std::string::npos) {
      return app.exit(e) == 0 ? exit_success : exit_usage;
    }
    // From "--laps: 1 required N missing" only "--laps" is kept.
    std::cerr << tool << ": " << what.substr(0, colon) << ": no value was given\n"
              << "Run with --help for more information.\n";
    return exit_usage;
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive as exceptions too, with code 0; exit prints their text, and
    // any other code becomes exit_usage.
    const int parser_status = app.exit(e);
    return parser_status == 0 ? exit_success : exit_usage;
  }
  return std::nullopt;
}

std::optional<int> parse_command_line(CLI::App& app, const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  std::vector<std::string> copies = words;
  // The pointers lead into copies, which is complete before the first is taken and outlives the
  // parse.
  for (std::string& word : copies) pointers.push_back(word.data());
  return parse_command_line(app, static_cast<int>(pointers.size()), pointers.data());
}

// "tool --laps 3 -- a b -- c" gives own {tool, --laps, 3} and commands {a, b} and {c}. After the
// first "--" no word returns to own.
Arguments split_arguments(int argc, char** argv, int first) {
  Arguments split;
  split.own.push_back(argc > 0 ? argv[0] : "");
  bool in_commands = false;
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      in_commands = true;
      split.commands.emplace_back();
    } else if (in_commands) {
      split.commands.back().push_back(word);
    } else {
      split.own.push_back(word);
    }
  }
  // A trailing "--" or two in a row leave an empty command behind, dropped here.
  std::erase_if(split.commands, [](const std::vector<std::string>& c) { return c.empty(); });
  return split;
}

void say(const char* tool, const std::string& text) { std::cerr << tool << ": " << text << "\n"; }

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  // Inode numbers are unique only within a device, so both must match. stat follows links, so a
  // link and its target count as one file.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string own_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

std::string data_path(const std::string& relative) {
  const std::string here = own_folder();
  if (here.empty()) return {};
  // relative must not begin with "/", or the join would discard the folder before it. The ".."
  // parts are then removed by text alone.
  const std::filesystem::path path =
      (std::filesystem::path(here) / KARTPILOT_DATA_FROM_PROGRAMS / relative).lexically_normal();
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? path.string() : std::string();
}

std::string project_program(const std::string& name, const std::string& folder) {
  const std::string here = own_folder();
  if (here.empty()) return {};
  const std::filesystem::path here_path(here);
  // Beside this program comes first. From BUILD/season, kartpilot-arena in folder arena is tried
  // as BUILD/season/kartpilot-arena, then as BUILD/arena/kartpilot-arena.
  for (const std::filesystem::path& path :
       {here_path / name, (here_path / ".." / folder / name).lexically_normal()}) {
    if (::access(path.c_str(), X_OK) == 0) return path.string();
  }
  return {};
}

}  // namespace kartpilot::cli
