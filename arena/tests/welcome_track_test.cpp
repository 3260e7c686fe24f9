// A real server's track to practise on: the welcome a scripted server sends,
// kept as its JSON line or in a recording, is a track the arena races on.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "arena/tests/scripted.h"
#include "support/temp_dir.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;

// The welcome as a server writes it: blank tiles as empty strings, a piece
// written with more than one character, a modifier word the arena does not
// know, keys in its own order, no starts.
constexpr const char* server_welcome =
    R"({"map":{"tiles":[["/","-","-","--","`"],["|","","","","|"],["\\","-","-","-",","]],)"
    R"("tile_height":128,"tile_width":128,"modifiers":[{"x":300,"y":20,"width":60,"height":80,"type":"mud"},)"
    R"({"x":10,"y":150,"width":100,"height":100,"type":"sand"}],)"
    R"("path":[{"tile_x":2,"tile_y":0},{"tile_x":4,"tile_y":1},{"tile_x":2,"tile_y":2},{"tile_x":0,"tile_y":1}]},"id":7})";

// A server that plays a script for one client: it reads the name, sends the
// welcome, reads the "1", and closes.
struct ScriptedServer {
  int fd = -1;
  uint16_t port = 0;
  std::thread thread;
  std::string received;
};

bool read_line(int fd, std::string& into) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char ch = 0;
    if (::recv(fd, &ch, 1, 0) != 1) return false;
    into += ch;
    if (ch == '\n') return true;
  }
}

void start_scripted_server(ScriptedServer& server) {
  server.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(::bind(server.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(server.fd, 1), 0);
  ::getsockname(server.fd, reinterpret_cast<sockaddr*>(&a), &length);
  server.port = ntohs(a.sin_port);
  server.thread = std::thread([&server] {
    pollfd p{server.fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    int client = ::accept(server.fd, nullptr, nullptr);
    if (client < 0) return;
    if (read_line(client, server.received)) {
      std::string line = std::string(server_welcome) + "\n";
      ssize_t ignored = ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
      (void)ignored;
      read_line(client, server.received);
    }
    ::close(client);
  });
}

void stop_scripted_server(ScriptedServer& server) {
  if (server.thread.joinable()) server.thread.join();
  if (server.fd >= 0) ::close(server.fd);
}

std::string json_text(const std::string& text) {
  Json item(cJSON_CreateString(text.c_str()));
  char* printed = cJSON_PrintUnformatted(item.get());
  std::string out = printed;
  cJSON_free(printed);
  return out;
}

TEST(ArenaWelcomeTracks, AScriptedServersWelcomeIsATrackAsALineAndInARecording) {
  ScriptedServer server;
  start_scripted_server(server);
  Client c = connect_client(server.port);
  ASSERT_GE(c.fd, 0);
  send_text(c, "practice\n");
  const std::string welcome = next_line(c).value_or("");
  send_text(c, "1\n");
  close_client(c);
  stop_scripted_server(server);
  EXPECT_EQ(server.received, "practice\n1\n");
  ASSERT_EQ(welcome, server_welcome);

  const test_support::TempDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::filesystem::path& dir = scratch.path;
  const std::filesystem::path line_file = dir / "welcome.json";
  std::ofstream(line_file) << welcome << "\n";
  // A recording of the same session: a line that is no JSON comes first.
  const std::filesystem::path recording = dir / "session.jsonl";
  std::ofstream(recording) << "{\"kartpilot_recording\":1,\"started\":\"2026-12-20T07:31:02.123456Z\","
                              "\"server\":\"127.0.0.1:"
                           << server.port << "\",\"driver\":\"test\"}\n"
                           << "{\"t\":0,\"out\":\"practice\"}\n"
                           << "{\"t\":90,\"in\":\"hello, racer\"}\n"
                           << "{\"t\":412,\"in\":" << json_text(welcome) << "}\n"
                           << "{\"t\":500,\"out\":\"1\"}\n"
                           << "{\"t\":800,\"end\":\"disconnected\"}\n";

  Json root(cJSON_Parse(welcome.c_str()));
  const TrackMap sent = decode_track_map(cJSON_GetObjectItem(root.get(), "map"));
  for (const std::filesystem::path& file : {line_file, recording}) {
    SCOPED_TRACE(file.filename().string());
    Result<Track> load = load_track(file.string());
    ASSERT_TRUE(load.ok()) << load.error;
    const TrackMap& read = load.value.map;
    EXPECT_EQ(read.tiles, sent.tiles);
    EXPECT_EQ(read.path, sent.path);
    ASSERT_EQ(read.modifiers.size(), 2u);
    EXPECT_EQ(read.modifiers[1].type, TileType::grass);  // "sand", as the driver reads it
    EXPECT_EQ(load.value.name, file.stem().string());

    // Raced by two players, who start on different spots and finish a lap.
    ProgramRun run = run_program("--track " + file.string() + " --laps 1 --port 0 --players 2 --json "
                               "--require-finish --out " + (dir / "out").string() + " -- " KARTPILOT_ARENA_BOT);
    EXPECT_EQ(run.status, 0) << run.output;
    size_t brace = run.output.find("{\"track\"");
    ASSERT_NE(brace, std::string::npos) << run.output;
    Json result(cJSON_Parse(run.output.c_str() + brace));
    const cJSON* players = exact_member(result.get(), "players");
    ASSERT_EQ(cJSON_GetArraySize(players), 2);
    for (const cJSON* p = players->child; p != nullptr; p = p->next) {
      EXPECT_TRUE(cJSON_IsTrue(exact_member(p, "finished")));
    }
    std::ifstream replay(dir / "out" / "replay.jsonl");
    std::string header;
    std::string first_tick;
    ASSERT_TRUE(std::getline(replay, header) && std::getline(replay, first_tick));
    Json tick(cJSON_Parse(first_tick.c_str()));
    const cJSON* cars = exact_member(tick.get(), "cars");
    ASSERT_EQ(cJSON_GetArraySize(cars), 2);
    const cJSON* first = exact_member(cars->child, "pos");
    const cJSON* second = exact_member(cars->child->next, "pos");
    EXPECT_FALSE(cJSON_Compare(first, second, true)) << first_tick;
  }
}

// A recording's welcome is found by the driver's rules for received lines:
// empty lines and lines that are not JSON passed over, "DISCONNECTED" ending
// the match, a welcome kept in base64 read back; a header of another version
// is refused by its number.
TEST(WelcomeTrack, RecordingsAreReadByTheMatchRules) {
  const std::string header =
      "{\"kartpilot_recording\": 1, \"started\": \"s\", \"server\": \"x\", \"driver\": \"d\"}\n";
  std::string encoded;
  append_base64(encoded, server_welcome);
  const std::string welcome_in = "{\"t\": 5, \"in\": " + json_string(server_welcome) + "}\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // empty when the track loads
  };
  const Case cases[] = {
      {"after an empty and a non-JSON line",
       header + "{\"t\": 1, \"in\": \"\"}\n{\"t\": 2, \"in\": \"hello\"}\n" + welcome_in, ""},
      {"in base64", header + "{\"t\": 5, \"in_base64\": \"" + encoded + "\"}\n", ""},
      {"after DISCONNECTED", header + "{\"t\": 1, \"in\": \"DISCONNECTED\"}\n" + welcome_in,
       "a recording without a welcome"},
      {"only sent", header + "{\"t\": 5, \"out\": " + json_string(server_welcome) + "}\n",
       "a recording without a welcome"},
      {"version 2",
       "{\"kartpilot_recording\": 2, \"started\": \"s\", \"server\": \"x\", \"driver\": \"d\"}\n" +
           welcome_in,
       "a recording that cannot be read: recording format version 2; this build reads version 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Track> load = parse_track(c.text, "session");
    if (*c.error == '\0') {
      ASSERT_TRUE(load.ok()) << load.error;
      EXPECT_EQ(load.value.map.columns, 5);
      EXPECT_EQ(load.value.map.rows, 3);
    } else {
      EXPECT_FALSE(load.ok());
      EXPECT_TRUE(load.error.starts_with(c.error)) << load.error;
    }
  }
}

}  // namespace
}  // namespace kartpilot::arena
