// Which races a season holds, the names its drivers and tracks go by, and
// whether its tracks and programs are there at all.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "recording/file_kind.h"
#include "season/season.h"
#include "text/text.h"

namespace kartpilot::season {

namespace {

// Adds " #i" to every name that occurs more than once.
void tell_apart(std::vector<std::string>& names) {
  std::map<std::string, int> count;
  for (const std::string& n : names) ++count[n];
  for (size_t i = 0; i < names.size(); ++i) {
    if (count[names[i]] > 1) names[i] += " #" + std::to_string(i);
  }
}

// Item boxes and ice are what the seed draws for; a map without either
// races alike whatever the seed. Anything unreadable counts as seed-bound.
bool seed_matters(const std::string& file) {
  const Result<std::string> text = read_file(file);
  if (!text.ok()) return true;
  Json root = parse_json(text.value);
  const cJSON* map = root ? exact_member(root.get(), "map") : nullptr;
  if (!cJSON_IsObject(map)) map = root.get();
  const cJSON* boxes = cJSON_IsObject(map) ? exact_member(map, "boxes") : nullptr;
  const cJSON* modifiers = cJSON_IsObject(map) ? exact_member(map, "modifiers") : nullptr;
  const cJSON* tiles = cJSON_IsObject(map) ? exact_member(map, "tiles") : nullptr;
  if (!cJSON_IsArray(tiles) || !cJSON_IsArray(modifiers)) return true;
  if (!cJSON_IsArray(boxes) || cJSON_GetArraySize(boxes) > 0) return true;
  const cJSON* m = nullptr;
  cJSON_ArrayForEach(m, modifiers) {
    const cJSON* type = cJSON_IsObject(m) ? exact_member(m, "type") : nullptr;
    if (!cJSON_IsString(type) || std::string(type->valuestring) == "ice") return true;
  }
  return false;
}

bool executable(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

std::string track_problem(const TrackEntry& track) {
  std::error_code ec;
  if (std::filesystem::is_directory(track.file, ec)) return "track " + track.file + ": is a folder";
  std::ifstream in(track.file, std::ios::binary);
  char first = 0;
  if (!in || !in.read(&first, 1)) {
    if (in.is_open()) return "track " + track.file + ": is empty";
    return "track " + track.file + ": cannot be read: " + std::strerror(errno);
  }
  const FileKind kind = file_kind(track.file);
  if (kind == FileKind::track || kind == FileKind::welcome || kind == FileKind::recording) return "";
  return "track " + track.file + ": this is " + file_kind_name(kind) +
         "; a track file, a welcome line or a recording was wanted";
}

std::string program_problem(const Program& program) {
  const std::string& command = program.command.front();
  if (!find_program(command).empty()) return "";
  if (command.find('/') == std::string::npos) {
    return "driver program " + command + ": not found on PATH";
  }
  std::error_code ec;
  if (!std::filesystem::exists(command, ec)) return "driver program " + command + ": no such file";
  return "driver program " + command + ": not an executable file";
}

}  // namespace

std::string find_program(const std::string& command) {
  if (command.empty()) return "";
  if (command.find('/') != std::string::npos) return executable(command) ? command : "";
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::filesystem::path candidate =
        std::filesystem::path(end > start ? dirs.substr(start, end - start) : ".") / command;
    if (executable(candidate)) return candidate.string();
    start = end + 1;
  }
  return "";
}

std::vector<std::string> input_problems(const std::vector<TrackEntry>& tracks,
                                        const std::vector<Program>& programs) {
  std::vector<std::string> problems;
  for (const TrackEntry& t : tracks) {
    std::string problem = track_problem(t);
    if (!problem.empty()) problems.push_back(problem);
  }
  for (const Program& p : programs) {
    std::string problem = p.command.empty() ? "a driver program without a command" : program_problem(p);
    if (!problem.empty() && std::find(problems.begin(), problems.end(), problem) == problems.end()) {
      problems.push_back(problem);
    }
  }
  return problems;
}

std::vector<Program> name_programs(const std::vector<std::vector<std::string>>& commands) {
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(joined(c));
  tell_apart(names);
  std::vector<Program> programs;
  for (size_t i = 0; i < commands.size(); ++i) programs.push_back({commands[i], names[i]});
  return programs;
}

std::vector<TrackEntry> label_tracks(const std::vector<std::string>& files) {
  std::vector<std::string> labels;
  for (const std::string& f : files) {
    std::string stem = std::filesystem::path(f).filename().string();
    if (stem.size() > 5 && stem.ends_with(".json")) stem.resize(stem.size() - 5);
    labels.push_back(stem);
  }
  tell_apart(labels);
  std::vector<TrackEntry> tracks;
  for (size_t i = 0; i < files.size(); ++i) tracks.push_back({files[i], labels[i], seed_matters(files[i])});
  return tracks;
}

std::vector<RacePlan> plan_races(const std::vector<TrackEntry>& tracks, int32_t seeds,
                                 size_t programs, bool together) {
  // A label may hold blanks, slashes or "#": folder names keep to safe bytes.
  // Should two labels become alike, every folder starts with its track's
  // index, which cannot collide (the index ends at the first "-").
  std::vector<std::string> bases;
  for (const TrackEntry& track : tracks) {
    std::string base;
    for (char ch : track.label) {
      const bool safe = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
      base += safe ? ch : '_';
    }
    bases.push_back(base);
  }
  std::map<std::string, int> count;
  bool alike = false;
  for (const std::string& b : bases) alike = ++count[b] > 1 || alike;
  for (size_t t = 0; alike && t < bases.size(); ++t) bases[t] = std::to_string(t) + "-" + bases[t];

  std::vector<RacePlan> races;
  for (size_t t = 0; t < tracks.size(); ++t) {
    for (int32_t s = 1; s <= seeds; ++s) {
      const std::string base = bases[t] + "-seed" + std::to_string(s);
      if (together) {
        // The arena lines players up in the order of its command line: the
        // order turns one place a seed, so that every program starts from
        // every slot as often as the next (when the seeds are a multiple of
        // the programs).
        RacePlan race{t, static_cast<uint32_t>(s), {}, base + "-together"};
        const size_t turn = static_cast<size_t>(s - 1) % std::max<size_t>(programs, 1);
        for (size_t p = 0; p < programs; ++p) race.programs.push_back((p + turn) % programs);
        races.push_back(race);
        continue;
      }
      for (size_t p = 0; p < programs; ++p) {
        races.push_back({t, static_cast<uint32_t>(s), {p}, base + "-driver" + std::to_string(p)});
      }
    }
  }
  return races;
}

}  // namespace kartpilot::season
