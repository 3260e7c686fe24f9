// The programs the arena starts: its JSON result names, per player, the
// started program it came from, whatever order the players joined in and
// whatever they call themselves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "arena/tests/scripted.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;

TEST(ArenaProgram, TheResultNamesTheProgramEachPlayerCameFrom) {
  const std::filesystem::path dir = fresh_folder("programs");
  const std::filesystem::path go = dir / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  // Program 0 joins only when the test lets it, after program 1 and a player
  // that connects by itself: ids and program indexes run apart.
  const std::string waits = "read word < '" + go.string() + "'; exec \"$0\" --name zero \"$@\"";
  ArenaProcess arena;
  start_arena(arena,
              {"--port", "0", "--players", "3", "--tick-limit", "5", "--json", "--out", dir.string(),
               "--", "/bin/sh", "-c", waits, KARTPILOT_ARENA_BOT, "--", KARTPILOT_ARENA_BOT,
               "--name", "one"},
              dir / "stdout.txt");
  const uint16_t port = wait_for_port(arena);
  ASSERT_NE(port, 0) << arena.error;
  ASSERT_TRUE(wait_for_note(arena, "one (id 0) is ready")) << arena.error;
  Client self = connect_client(port);
  ASSERT_EQ(log_in(self, "self"), 1);
  // Opened for reading too, so that the open does not wait for the reader;
  // kept open until the end, so that the reader finds the word whenever it
  // opens.
  const int release = ::open(go.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(release, 0);
  ASSERT_EQ(::write(release, "go\n", 3), 3);
  while (next_line(self)) send_text(self, "1\n");
  close_client(self);
  ASSERT_EQ(finish_arena(arena), 0) << arena.error;
  ::close(release);

  const std::string output = file_text(dir / "stdout.txt");
  Json result = strict_json(output.substr(0, output.find_last_not_of('\n') + 1));
  ASSERT_NE(result, nullptr) << output;
  // name -> program index, or -1 for null.
  const std::map<std::string, int> expected = {{"zero", 0}, {"one", 1}, {"self", -1}};
  const std::map<std::string, int> ids = {{"one", 0}, {"self", 1}, {"zero", 2}};
  std::map<std::string, int> programs;
  const cJSON* p = nullptr;
  cJSON_ArrayForEach(p, exact_member(result.get(), "players")) {
    const cJSON* name = exact_member(p, "name");
    const cJSON* program = exact_member(p, "program");
    ASSERT_TRUE(cJSON_IsString(name));
    SCOPED_TRACE(name->valuestring);
    EXPECT_EQ(exact_member(p, "id")->valueint, ids.at(name->valuestring));
    ASSERT_TRUE(cJSON_IsNumber(program) || cJSON_IsNull(program));
    programs[name->valuestring] = cJSON_IsNull(program) ? -1 : program->valueint;
  }
  EXPECT_EQ(programs, expected);
  // The index is the program's place among the drivers the result lists.
  const cJSON* drivers = exact_member(result.get(), "drivers");
  ASSERT_EQ(cJSON_GetArraySize(drivers), 2);
  EXPECT_EQ(std::string(exact_member(cJSON_GetArrayItem(drivers, 0), "command")->valuestring).rfind("/bin/sh -c", 0), 0u);
  EXPECT_STREQ(exact_member(cJSON_GetArrayItem(drivers, 1), "command")->valuestring,
               KARTPILOT_ARENA_BOT " --name one");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kartpilot::arena
