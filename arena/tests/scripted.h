// Helpers for the arena's tests: scripted players on real loopback TCP, the
// server in a thread of the test, and the real program started in the
// background with its standard error read as it comes.
#pragma once

#include <cjson/cJSON.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "arena/rules.h"
#include "arena/server.h"
#include "text/text.h"

namespace kartpilot::arena::scripted {

// A scripted player: a blocking loopback socket that gives up after 5 s.
struct Client {
  int fd = -1;
  std::string buffer;
};

Client connect_client(uint16_t port);
void send_text(Client& c, const std::string& text);
// The next line without its "\n", or nothing once the server has closed (or after 5 s).
std::optional<std::string> next_line(Client& c);
void close_client(Client& c);
// Logs in and answers the welcome; returns the welcome's id or -1.
int32_t log_in(Client& c, const std::string& name);

Track oval();
std::vector<std::string> lines_of(const std::string& text);
using test_support::file_text;
// A fresh empty folder of its own under the temporary directory (no other
// run shares its name); empty, with a test failure, when none could be made.
std::filesystem::path fresh_folder(const std::string& name);

// Whether the bytes are UTF-8, as the C library's converter judges them.
bool converts_from_utf8(const std::string& text);
// A JSON document: UTF-8 that cJSON reads whole; nothing when it is not.
Json strict_json(const std::string& text);

// Runs the server in a thread of its own while the test plays its clients.
struct ServerRun {
  Listener listener;
  RaceResult result;
  std::thread thread;
};
void start_server(ServerRun& run, const Track& track, const ServerSettings& settings);
void finish_server(ServerRun& run);

// kartpilot-arena run to its end as users start it: its exit status and
// everything it wrote to the standard output and error.
struct ProgramRun {
  int status = -1;
  std::string output;
};
ProgramRun run_program(const std::string& arguments);
// The same for another program.
ProgramRun run_binary(const std::string& binary, const std::string& arguments);

// kartpilot-arena started in the background, in a process group of its own:
// its standard output goes to a file, its standard error comes through a pipe. A test that stops early
// leaves no program behind: the record kills it when it goes.
struct ArenaProcess {
  pid_t pid = -1;
  int error_fd = -1;
  std::string error;  // read so far
  std::filesystem::path output_file;
  ArenaProcess() = default;
  ArenaProcess(const ArenaProcess&) = delete;
  ArenaProcess& operator=(const ArenaProcess&) = delete;
  ~ArenaProcess();
};
void start_arena(ArenaProcess& arena, const std::vector<std::string>& arguments,
                 const std::filesystem::path& output_file);
// Reads the standard error until a line holds `text`; that line, or nothing
// when the program closed it first or 20 s went by.
std::optional<std::string> wait_for_note(ArenaProcess& arena, std::string_view text);
// The port the program printed it listens on; 0 when it did not.
uint16_t wait_for_port(ArenaProcess& arena);
// Waits for the program to exit, reading the rest of its standard error;
// the exit status, 128 + the signal when a signal ended it.
int finish_arena(ArenaProcess& arena);
// Waits until the file holds at least `lines` newlines (20 s at most).
bool wait_for_lines(const std::filesystem::path& file, size_t lines);

}  // namespace kartpilot::arena::scripted
