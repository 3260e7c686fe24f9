// What a season leaves on disk so that it can be resumed, run by a cluster
// engine and summed up later: plan.json in the season's folder, race.json in
// each race's folder, and the race's command line.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "season/season.h"
#include "text/text.h"

namespace kartpilot::season {

namespace {

namespace fs = std::filesystem;

// Writes and reads back the JSON that ties a season's folders to its plan. plan_record and
// race_record build their text from the same settings; read_plan rebuilds a whole Season from the
// plan alone, and same_season tells whether two plans agree. folder_outcome trusts a race's result
// only after its record matches the race as planned now, so a stale folder is not counted.
// race_command turns one planned race into a shell line. Races refer to tracks and programs by
// index, so these functions need the same lists the races were planned from.
constexpr int record_version = 1;

// cJSON_Print allocates the text and returns null on failure, which becomes an empty string here;
// the unique_ptr hands the buffer back to cJSON_free.
std::string printed(const Json& root) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(root.get()), cJSON_free);
  return text ? std::string(text.get()) + "\n" : std::string();
}

// The members a race's folder and a season's plan share: laps and mode.
void add_conditions(cJSON* root, const SeasonSettings& settings) {
  cJSON_AddNumberToObject(root, "version", record_version);
  if (settings.laps > 0) {
    cJSON_AddNumberToObject(root, "laps", settings.laps);
  } else {
    // No lap count is written as null, not left out, so that records can be compared member by
    // member.
    cJSON_AddNullToObject(root, "laps");
  }
  cJSON_AddStringToObject(root, "mode", settings.realtime ? "realtime" : "lockstep");
}

// An empty array passes, and on failure the words read so far stay in the vector; read_plan
// rejects empty lists and drops the words of a failed read.
bool read_words(const cJSON* array, std::vector<std::string>& words) {
  if (!cJSON_IsArray(array)) return false;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) {
    if (!cJSON_IsString(item)) return false;
    words.emplace_back(item->valuestring);
  }
  return true;
}

bool read_conditions(const cJSON* root, SeasonSettings& settings) {
  int32_t version = 0;
  const cJSON* laps = exact_member(root, "laps");
  const cJSON* mode = exact_member(root, "mode");
  // The bounds 1 to 1 accept version 1 alone. They are not tied to record_version, so the two have
  // to change together.
  if (!whole_number(exact_member(root, "version"), 1.0, 1.0, version)) return false;
  // A null leaves settings.laps as the caller set it.
  if (!cJSON_IsNull(laps) && !whole_number(laps, 1.0, 1000.0, settings.laps)) return false;
  if (!cJSON_IsString(mode)) return false;
  // Any other mode first reads as not realtime; the return then accepts it only if it is lockstep.
  settings.realtime = std::string(mode->valuestring) == "realtime";
  return settings.realtime || std::string(mode->valuestring) == "lockstep";
}

// Names inside are compared with case, and arrays in order, so the same programs in another order
// are a difference. cJSON_Compare takes a null pointer on either side as unequal.
bool same_member(const cJSON* x, const cJSON* y, const char* key) {
  return cJSON_Compare(exact_member(x, key),
                       exact_member(y, key), true) != 0;
}

// The race a record is of: alike when every condition and command is.
bool same_race(const cJSON* record, const cJSON* planned) {
  // The members ran, error and seconds are left out, since they tell how the race went and not
  // which race it was. folder_outcome relies on this when it compares against a record with an
  // empty outcome.
  for (const char* key : {"version", "track", "seed", "laps", "mode", "programs"}) {
    if (!same_member(record, planned, key)) return false;
  }
  return true;
}

// A word as a POSIX shell reads it back: bare when it holds only safe bytes.
std::string quoted(const std::string& word) {
  // An empty word is not bare: unquoted it would vanish from the command line. Bytes outside ASCII
  // are in none of the ranges and get quotes too.
  const bool bare = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("_@%+=:,./-").find(ch) != std::string_view::npos;
  });
  if (bare) return word;
  std::string out = "'";
  for (char ch : word) {
    if (ch == '\'') {
      // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting reopened: it's becomes 'it'\''s'.
      out.append("'\\''");
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

std::string race_record(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                        const std::vector<Program>& programs, const RacePlan& race,
                        const RaceOutcome& outcome) {
  Json root(cJSON_CreateObject());
  add_conditions(root.get(), settings);
  add_text(root.get(), "track", tracks[race.track].file);
  cJSON_AddNumberToObject(root.get(), "seed", race.seed);
  cJSON* commands = cJSON_AddArrayToObject(root.get(), "programs");
  // The array takes ownership of the item, and root owns the array, so only root is released.
  for (size_t p : race.programs) cJSON_AddItemToArray(commands, string_array(programs[p].command));
  cJSON_AddBoolToObject(root.get(), "ran", outcome.ran);
  if (outcome.ran) {
    cJSON_AddNullToObject(root.get(), "error");
  } else {
    add_text(root.get(), "error", outcome.error);
  }
  // Kept to the millisecond: 12.34567 becomes 12.346.
  cJSON_AddNumberToObject(root.get(), "seconds", std::round(outcome.seconds * 1000.0) / 1000.0);
  return printed(root);
}

std::string plan_record(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                        const std::vector<Program>& programs) {
  Json root(cJSON_CreateObject());
  add_conditions(root.get(), settings);
  cJSON_AddNumberToObject(root.get(), "seeds", settings.seeds);
  cJSON_AddBoolToObject(root.get(), "together", settings.together);
  cJSON* files = cJSON_AddArrayToObject(root.get(), "tracks");
  for (const TrackEntry& t : tracks) cJSON_AddItemToArray(files, cJSON_CreateString(replace_invalid_utf8(t.file).c_str()));
  cJSON* commands = cJSON_AddArrayToObject(root.get(), "programs");
  for (const Program& p : programs) cJSON_AddItemToArray(commands, string_array(p.command));
  // Kept so that race_command has an arena after read_plan; same_season does not compare it, so a
  // season may go on with the arena at another path.
  add_text(root.get(), "arena", settings.arena);
  return printed(root);
}

bool same_season(std::string_view plan, std::string_view other, bool any_seeds) {
  Json a = parse_json(plan);
  Json b = parse_json(other);
  if (!a || !b) return false;
  for (const char* key : {"version", "seeds", "together", "laps", "mode", "tracks", "programs"}) {
    // With any_seeds, a plan of 5 seeds matches one of 20 that is otherwise equal.
    if (any_seeds && std::string_view(key) == "seeds") continue;
    if (!same_member(a.get(), b.get(), key)) return false;
  }
  return true;
}

Result<Season> read_plan(std::string_view json) {
  Json root = parse_json(json);
  SeasonSettings settings;
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> commands;
  const cJSON* programs = root ? exact_member(root.get(), "programs") : nullptr;
  const cJSON* together = root ? exact_member(root.get(), "together") : nullptr;
  // The order matters: root is tested first, so the later lookups never see a missing document,
  // and the first failure skips the rest.
  bool valid = root && read_conditions(root.get(), settings) &&
               whole_number(exact_member(root.get(), "seeds"), 1.0, 100000.0, settings.seeds) &&
               cJSON_IsBool(together) &&
               read_words(exact_member(root.get(), "tracks"), files) &&
               cJSON_IsArray(programs);
  const cJSON* command = nullptr;
  // cJSON_ArrayForEach runs zero times over a null pointer, so an invalid plan skips the loop.
  // Inside it, an empty command is refused because it names no program to start.
  const cJSON* listed = valid ? programs : nullptr;
  cJSON_ArrayForEach(command, listed) {
    commands.emplace_back();
    valid = valid && read_words(command, commands.back()) && !commands.back().empty();
  }
  if (!valid || files.empty() || commands.empty()) {
    return failure<Season>(
        "not a season's plan (version 1 with seeds, together, laps, mode, tracks and programs)");
  }
  settings.together = cJSON_IsTrue(together);
  settings.tracks = files;
  // Plans written before it kept the arena have none.
  const cJSON* arena = exact_member(root.get(), "arena");
  if (cJSON_IsString(arena)) settings.arena = arena->valuestring;
  Season season;
  season.settings = settings;
  season.tracks = label_tracks(files);
  season.programs = name_programs(commands);
  // Labels, names and races are not stored in the plan but derived again from its files, commands
  // and seeds.
  season.races = plan_races(season.tracks, settings.seeds, season.programs.size(), settings.together);
  return Result<Season>{std::move(season), {}};
}

RaceOutcome folder_outcome(const SeasonSettings& settings, const std::vector<TrackEntry>& tracks,
                           const std::vector<Program>& programs, const RacePlan& race,
                           const std::string& folder) {
  RaceOutcome outcome;
  const Result<std::string> text = read_file((fs::path(folder) / race_file).string());
  if (!text.ok()) {
    outcome.error = "no result yet";
    return outcome;
  }
  Json record = parse_json(text.value);
  // The planned race goes through text and back like the stored record, so whatever printing does
  // to a value, such as rounding, happens on both sides. A record that does not parse is reported
  // as one of another race.
  const std::string wanted = race_record(settings, tracks, programs, race, RaceOutcome{});
  Json planned = parse_json(wanted);
  if (!record || !planned || !same_race(record.get(), planned.get())) {
    outcome.error = std::string(race_file) + " is of another race";
    return outcome;
  }
  const cJSON* seconds = exact_member(record.get(), "seconds");
  const cJSON* error = exact_member(record.get(), "error");
  // Anything but a true here, a missing member included, counts as not run, and result.json is
  // then not read.
  if (!cJSON_IsTrue(exact_member(record.get(), "ran"))) {
    outcome.error = cJSON_IsString(error) ? error->valuestring : "it did not run";
    return outcome;
  }
  outcome = read_arena_result(read_file((fs::path(folder) / "result.json").string()).value, race);
  // Set after the line above, which replaces the whole outcome. cJSON prints NaN and infinity as
  // null, so such a time is no number when read back, and the one from read_arena_result stays.
  if (cJSON_IsNumber(seconds) && std::isfinite(seconds->valuedouble)) outcome.seconds = seconds->valuedouble;
  return outcome;
}

std::string race_command(const std::string& self, const SeasonSettings& settings,
                         const std::vector<TrackEntry>& tracks,
                         const std::vector<Program>& programs, const RacePlan& race,
                         const std::string& folder) {
  // The race's own options come first and each driver's command follows a separate --, as in: race
  // --arena A --track T --seed 3 --out F -- ./a -- ./b x.
  std::vector<std::string> words{self, "race", "--arena", settings.arena,
                                 "--track", tracks[race.track].file,
                                 "--seed", std::to_string(race.seed)};
  // Without a positive count the option is left out, as the plan then holds null.
  if (settings.laps > 0) words.insert(words.end(), {"--laps", std::to_string(settings.laps)});
  if (settings.realtime) words.push_back("--realtime");
  words.insert(words.end(), {"--out", folder});
  for (size_t p : race.programs) {
    words.push_back("--");
    words.insert(words.end(), programs[p].command.begin(), programs[p].command.end());
  }
  std::string line;
  for (const std::string& w : words) {
    // True for the first word only, because quoted gives at least two quotes even for an empty
    // word.
    if (!line.empty()) line.push_back(' ');
    line.append(quoted(w));
  }
  return line;
}

}  // namespace kartpilot::season
