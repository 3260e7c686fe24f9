// Running the real season binary from tests: a child with its standard
// output into a file and its standard error read back, JSON files parsed,
// and scratch folders of their own.
#pragma once

#include <cjson/cJSON.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "text/text.h"

namespace season_test {

using kartpilot::Json;

struct Finished {
  int status = -1;  // the exit status; -1 when killed by a signal
  std::string out;
  std::string err;
};

struct Child {
  pid_t pid = -1;
  int err = -1;                  // its standard error, to read
  std::filesystem::path out;     // its standard output goes here
};

// args[0] is a path; standard input from /dev/null. With own_group, in a
// process group of its own, as a shell starts a job (so that the test can
// signal the whole group, as a terminal's Ctrl-C does).
Child start(const std::vector<std::string>& args, const std::filesystem::path& out_file,
            bool own_group = false);

// Reads the rest of its standard error, waits for it, reads its output.
Finished finish(Child& child, std::string err_so_far = "");

using kartpilot::test_support::file_text;

// A fresh, empty folder of this name under the tests' scratch folder.
std::filesystem::path scratch(const std::string& name);

// The season binary run with args, its output kept in dir/stdout.txt.
Finished season(const std::filesystem::path& dir, std::vector<std::string> args);

Json parse_file(const std::filesystem::path& file);

// What must come out alike whoever ran the races: per race its folder,
// whether it ran and what each player did; the summary and the statistics
// (wall-clock seconds and the settings of the machine left out).
std::string comparable(const cJSON* season_json);

// A small season's options: two tracks, two seeds, one lap, the driver and
// the arena's bot, one race at a time, into out.
std::vector<std::string> small_season(const std::filesystem::path& out);

// The same season's plan command (plan, its options, the programs).
std::vector<std::string> small_plan(const std::filesystem::path& out);

// comparable() of out/season.json, or what is wrong.
std::string comparable_season(const std::filesystem::path& out);

}  // namespace season_test
