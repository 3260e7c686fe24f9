/*
 * Spawns a program with its standard output sent to a file and its standard error into a pipe,
 * then collects both and the exit status. start() hands back a Child whose pid and pipe end belong
 * to the caller until finish() drains the pipe, closes it and reaps the process, so each started
 * child is finished once. season() joins the two for a run to completion. The remaining helpers
 * build command lines and reduce a season's JSON to the parts that two runs can be compared by.
 */
#include "season/tests/support/processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

extern char** environ;

namespace season_test {

namespace fs = std::filesystem;

Child start(const std::vector<std::string>& args, const fs::path& out_file, bool own_group) {
  Child child;
  child.out = out_file;
  int err[2];
  // Close-on-exec keeps both pipe ends out of the child except for the copy that dup2 places on
  // descriptor 2.
  if (::pipe2(err, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // posix_spawn takes non-const char pointers, and argv points into copy, so copy must stay
  // unchanged until the spawn.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (::posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) child.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  // The parent's write end has to be closed by now: while it stayed open, the read loop in
  // finish() would get no end of file.
  child.err = err[0];
  return child;
}

// Draining the pipe comes before waitpid, since a child blocked on a full pipe would never exit.
Finished finish(Child& child, std::string err_so_far) {
  Finished run;
  run.err = std::move(err_so_far);
  char block[4096];
  ssize_t n = 0;
  while ((n = ::read(child.err, block, sizeof block)) > 0) run.err.append(block, static_cast<size_t>(n));
  ::close(child.err);
  int status = 0;
  if (child.pid > 0 && ::waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  // Read only after the wait, when the child has written all it will.
  run.out = file_text(child.out);
  return run;
}

fs::path scratch(const std::string& name) {
  fs::path dir = fs::path(KARTPILOT_SEASON_SCRATCH) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

Finished season(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), KARTPILOT_SEASON_BINARY);
  Child child = start(args, dir / "stdout.txt");
  return finish(child);
}

Json parse_file(const fs::path& file) { return kartpilot::parse_json(file_text(file)); }

std::string comparable(const cJSON* season_json) {
  Json kept(cJSON_CreateObject());
  for (const char* key : {"summary", "statistics"}) {
    const cJSON* item = kartpilot::exact_member(season_json, key);
    if (item != nullptr) cJSON_AddItemToObject(kept.get(), key, cJSON_Duplicate(item, true));
  }
  cJSON* races = cJSON_AddArrayToObject(kept.get(), "races");
  const cJSON* race = nullptr;
  cJSON_ArrayForEach(race, kartpilot::exact_member(season_json, "races")) {
    cJSON* copy = cJSON_Duplicate(race, true);
    // Removed from the duplicate, which leaves the caller's document whole.
    cJSON_DeleteItemFromObjectCaseSensitive(copy, "seconds");
    cJSON_AddItemToArray(races, copy);
  }
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(kept.get()), cJSON_free);
  return text ? text.get() : "";
}

std::vector<std::string> small_season(const fs::path& out) {
  return {"--tracks", std::string(KARTPILOT_TRACKS) + "/oval.json",
          std::string(KARTPILOT_TRACKS) + "/figure-eight.json", "--seeds", "2", "--laps", "1",
          "--jobs", "1", "--out", out.string(), "--", KARTPILOT_BINARY, "--", KARTPILOT_ARENA_BOT};
}

std::vector<std::string> small_plan(const fs::path& out) {
  std::vector<std::string> args = small_season(out);
  const auto jobs = std::find(args.begin(), args.end(), "--jobs");
  // Erases the option and its value, and relies on small_season() naming --jobs.
  args.erase(jobs, jobs + 2);
  args.insert(args.begin(), "plan");
  return args;
}

std::string comparable_season(const fs::path& out) {
  Json doc = parse_file(out / "season.json");
  return doc ? comparable(doc.get()) : "no season.json in " + out.string();
}

}  // namespace season_test
