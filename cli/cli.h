// What every tool but the driver shares on its command line: one set of exit
// statuses, --version, number options checked and worded one way, the option
// parser's errors mapped onto the statuses, the driver commands after "--",
// the one stderr prefix, whole-file reading and the check that an output is
// none of the inputs.
//
// Index
//   - Exit statuses   ExitStatus
//   - Numbers         integer_text, number_text, whole_in, number_in,
//                     add_whole, add_number
//   - Parsing         add_version, parse_command_line
//   - Driver commands Arguments, split_arguments
//   - Messages        say
//   - Files           same_file (whole files: read_file, text/text.h)
//   - Installation    own_folder, data_path, project_program
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

// The checks of number options. The parser puts the option's name before
// each message: "--keep: -1 is below 0", "--seeds: abc is not a whole
// number", "--laps: 99999999999999999999 is not a whole number" (a whole
// number is decimal digits with an optional "-", within low..high),
// "--tick-timeout: 2s is not a number" (a number is what strtod reads, and
// finite: nan and inf are none). As a transform (add_whole) a whole number
// passes on in its plain decimal form, so that "010" is ten, not eight. They add no words of their own to the
// help: add_whole and add_number write the range there.
CLI::Validator whole_in(int64_t low, int64_t high);
CLI::Validator number_in(double low, double high);

// Adds an option (or, for a name without "-", a positional argument) that
// takes a whole number in low..high, shown in the help as N with "(low to
// high)" after its text; low and high must lie within T's range.
template <typename T>
CLI::Option* add_whole(CLI::App& app, const std::string& name, T& value, const std::string& help,
                       int64_t low, int64_t high) {
  return app.add_option(name, value, help + " (" + std::to_string(low) + " to " +
                                         std::to_string(high) + ")")
      ->type_name("N")
      ->transform(whole_in(low, high));
}

// Adds an option that takes a finite number in low..high, shown in the help
// as SECONDS (or the unit given) with "(low to high)" after its text.
CLI::Option* add_number(CLI::App& app, const std::string& name, double& value,
                        const std::string& help, double low, double high,
                        const std::string& unit = "SECONDS");

//-----------------------------------------------------------------------------
// Parsing
//-----------------------------------------------------------------------------

// Adds --version, which prints "NAME VERSION" and ends the tool with success.
void add_version(CLI::App& app, const std::string& name, const std::string& version);

// Parses the command line. Returns nothing when the tool goes on; otherwise
// the status to exit with, the parser's help or message already printed:
// exit_success after --help or --version, exit_usage for every parser error
// (whose own codes are 100 and more). An option given without its value is
// told as "--laps: no value was given". Every message stands under the
// program's own name (the last part of argv[0]): "kartpilot-arena: --laps: …".
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

// The same for words already split off (the program's name first).
std::optional<int> parse_command_line(CLI::App& app, const std::vector<std::string>& words);

//-----------------------------------------------------------------------------
// Driver commands
//-----------------------------------------------------------------------------

// The tool's own words (argv[0] first) and the commands after each "--":
// TOOL [OPTIONS] -- PROGRAM [ARGS] [-- PROGRAM [ARGS]]. Empty commands are
// dropped; the words from argv[first] on are read.
struct Arguments {
  std::vector<std::string> own;
  std::vector<std::vector<std::string>> commands;
};
Arguments split_arguments(int argc, char** argv, int first = 1);
// (A command is shown with joined, text/text.h.)

//-----------------------------------------------------------------------------
// Messages
//-----------------------------------------------------------------------------

// One line on the standard error: "TOOL: TEXT", TOOL the program's own
// name (kartpilot-arena, not arena), the one prefix of every line it writes.
void say(const char* tool, const std::string& text);

//-----------------------------------------------------------------------------
// Files
//-----------------------------------------------------------------------------

// Whether both paths name one existing file by identity (device and inode),
// whatever their spelling or the links between them. False when either does
// not exist.
bool same_file(const std::string& a, const std::string& b);

//-----------------------------------------------------------------------------
// Installation
//-----------------------------------------------------------------------------
// Programs find what they ship with from their own place, never from a path
// compiled in: installed, PREFIX/bin/PROGRAM finds PREFIX/share/kartpilot/
// (the data folder relative to the programs' folder, as GNUInstallDirs sets
// them). The build tree mirrors that layout: each tool is built in a folder of
// its own one level down (BUILD/arena/kartpilot-arena), and BUILD/share/
// kartpilot/tracks links to the source tree's tracks, so the same lookup
// works there.

// The folder of the running program (from /proc/self/exe); empty when unknown.
std::string own_folder();

// RELATIVE (say "tracks/oval.json") in the data folder, found from the
// running program's place; empty when it is not there.
std::string data_path(const std::string& relative);

// Another program of the project: beside this one (PREFIX/bin), else where
// the build tree builds it (BUILD/FOLDER/NAME); empty when neither holds it.
std::string project_program(const std::string& name, const std::string& folder);

}  // namespace kartpilot::cli
