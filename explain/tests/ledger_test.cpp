// kartpilot-explain --ledger on folders the real driver recorded into, match
// after match against the real local race server, and --keep pruning them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "support/script_server.h"
#include "support/temp_dir.h"

namespace kartpilot {
namespace {

using namespace test_support;

const std::string hazards = std::string(KARTPILOT_TRACKS_DIR) + "/hazards.json";

// One lap of the hazards track (its ice draws rand()) per race, the driver
// recording into the folder.
void race_into_folder(const TempDir& dir, const std::string& folder, int races) {
  // Each race gets its own seed and its own --out directory, but all of them record into the same
  // folder, so recordings and ledger lines pile up there in race order. The tests never create
  // that folder themselves; after the first run it has to exist.
  for (int race = 0; race < races; ++race) {
    ProgramOptions options;
    options.environment = {"KARTPILOT_RECORD=" + folder + "/"};
    options.capture_error = true;
    options.timeout = std::chrono::milliseconds(240000);
    const ProgramRun run =
        run_program(KARTPILOT_ARENA_BINARY,
                    {"--track", hazards, "--laps", "1", "--port", "0", "--seed",
                     std::to_string(race + 1), "--out", dir / ("race-" + std::to_string(race)),
                     "--", KARTPILOT_BINARY},
                    options);
    // A failed ASSERT leaves only this helper, not the test that called it. That is why tests
    // which need several matches count the recordings again before they index into them.
    ASSERT_TRUE(run.exited && run.exit_status == 0) << run.error_output;
  }
}

// Hands back the whole run without judging it, since the tests expect different exit statuses: 0
// for success, 1 when a match or ledger line fails the check, 2 for a bad option value and 3 when
// the folder cannot be used.
ProgramRun ledger_tool(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  options.capture_error = true;
  options.timeout = std::chrono::milliseconds(240000);
  return run_program(KARTPILOT_EXPLAIN_BINARY, arguments, options);
}

// Lists the recordings oldest first. The dash in the prefix matters: "matches.jsonl", the ledger
// in the same folder, begins with "match" too and must not be counted.
std::vector<std::string> recordings_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    const std::string name = file.path().filename().string();
    if (name.starts_with("match-")) names.push_back(name);
  }
  // Directory iteration has no defined order. The tests pair names[i] with ledger line i, so they
  // rely on the names sorting in the order the matches were recorded.
  std::sort(names.begin(), names.end());
  return names;
}

// The first recorded answer of a tick, changed to another command.
std::string tamper_first_answer(std::string recording) {
  // The key includes the opening quote of the value, so adding its 8 characters to a hit lands on
  // the first character of the answer. Each further search starts at + 1, or it would find the
  // same hit again. The recording must hold at least three of these keys.
  const std::string key = "\"out\": \"";
  std::size_t at = recording.find(key);                 // the log-in line
  at = recording.find(key, at + 1);                     // the welcome's "1"
  at = recording.find(key, at + 1) + key.size();        // the first tick's answer
  const std::size_t end = recording.find('"', at);
  const std::string answer = recording.substr(at, end - at);
  std::string tampered = recording.substr(0, at);
  // An answer of "1" becomes "2" and anything else becomes "1", so the result differs whatever was
  // recorded. The length may change, which is why the rest is appended from the closing quote on
  // and not overwritten in place.
  tampered.append(answer == "1" ? "2" : "1");
  tampered.append(recording, end);
  return tampered;
}

TEST(LedgerTool, ReproducesEveryMatchAndNamesTheTamperedOne) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string folder = dir / "matches";
  race_into_folder(dir, folder, 2);
  const std::vector<std::string> names = recordings_in(folder);
  ASSERT_EQ(names.size(), 2u);

  const ProgramRun clean = ledger_tool({"--ledger", folder});
  EXPECT_EQ(clean.exit_status, 0) << clean.error_output;
  const std::vector<std::string> verdicts = split_lines(clean.output);
  // One verdict line per match, in ledger order, and then the summary line.
  ASSERT_EQ(verdicts.size(), 3u) << clean.output;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(verdicts[i].starts_with(names[i] + ": ")) << verdicts[i];
    EXPECT_TRUE(verdicts[i].ends_with(" ticks, every answer reproduced")) << verdicts[i];
  }
  EXPECT_EQ(verdicts[2], "2 matches, every one reproduced");

  // The second match is changed and the first left alone, so the checks below can show that one
  // bad match neither stops the run nor alters the verdict on the other. Only the recording is
  // rewritten; the ledger stays as the driver wrote it.
  const std::string tampered = folder + "/" + names[1];
  write_file(tampered, tamper_first_answer(file_text(tampered)));
  const ProgramRun found = ledger_tool({"--ledger", folder});
  EXPECT_EQ(found.exit_status, 1) << found.output;
  const std::vector<std::string> after = split_lines(found.output);
  ASSERT_EQ(after.size(), 3u) << found.output;
  EXPECT_EQ(after[0], verdicts[0]);
  EXPECT_TRUE(after[1].starts_with(names[1] + ": tick 1 (line ")) << after[1];
  EXPECT_NE(after[1].find(" differs: recorded "), std::string::npos) << after[1];
  EXPECT_EQ(after[2], "2 matches, 1 not reproduced");
}

// Ledgers written here by hand: what the tool says of each kind of fault.
TEST(LedgerTool, NamesWhatIsWrongWithALedgerLine) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string folder = dir / "matches";
  race_into_folder(dir, folder, 1);
  const std::string ledger = file_text(folder + "/matches.jsonl");
  const std::string name = recordings_in(folder).at(0);
  // Swaps the first occurrence of a text, working from the untouched ledger each time, so the
  // cases below do not build on one another. A text that does not occur gives back a marker naming
  // it, not an unchanged ledger.
  auto replaced = [&](const std::string& from, const std::string& to) {
    const std::size_t at = ledger.find(from);
    if (at == std::string::npos) return "(not found) " + from;
    std::string line = ledger.substr(0, at);
    line.append(to);
    line.append(ledger, at + from.size());
    return line;
  };
  const std::string ticks = ledger.substr(ledger.find("\"ticks\": "));
  // The 9 is the length of "ticks": with its quotes, colon and space. With a count of 812 the
  // comma sits at 12, and 12 - 9 = 3 characters are taken, "812". The count stays a string because
  // the cases only splice it into text.
  const std::string tick_count = ticks.substr(9, ticks.find(',') - 9);
  struct Case {
    const char* what;
    std::string ledger;
    std::string verdict_start;
  };
  // A line that parses but disagrees with its recording is reported under the recording's name;
  // one that cannot be accepted as a ledger line is reported by its line number. In the "more
  // ticks" case a 0 is appended, so 812 turns into 8120 and the verdict must quote both numbers.
  const Case cases[] = {
      {"another server", replaced("127.0.0.1:", "10.0.0.1:"),
       name + ": the ledger's server is \"10.0.0.1:"},
      {"more ticks", replaced("\"ticks\": " + tick_count, "\"ticks\": " + tick_count + "0"),
       name + ": the ledger says " + tick_count + "0 ticks answered, the recording holds " +
           tick_count},
      {"another end", replaced("\"end\": \"disconnected\"", "\"end\": \"connect_failed\""),
       name + ": the ledger's end is \"connect_failed\""},
      {"a path out of the folder", replaced(name, "../" + name), "ledger line 1: not a ledger line"},
      {"a missing recording", replaced(name, "match-gone.jsonl"),
       "match-gone.jsonl: cannot read the recording"},
      {"another version", replaced("{\"kartpilot_ledger\": 1", "{\"kartpilot_ledger\": 2"),
       "ledger line 1: not a ledger line: ledger format 2, not 1"},
      {"not JSON", "{\"kartpilot_ledger\": 1, \"record\n", "ledger line 1: not a ledger line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(folder + "/matches.jsonl", c.ledger);
    const ProgramRun run = ledger_tool({"--ledger", folder});
    EXPECT_EQ(run.exit_status, 1) << run.output << run.error_output;
    EXPECT_TRUE(run.output.starts_with(c.verdict_start)) << run.output;
  }
}

TEST(LedgerTool, KeepsTheLastMatchesAndRemovesTheOthers) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string folder = dir / "matches";
  race_into_folder(dir, folder, 3);
  const std::vector<std::string> names = recordings_in(folder);
  ASSERT_EQ(names.size(), 3u);
  const std::vector<std::string> ledger = split_lines(file_text(folder + "/matches.jsonl"));
  ASSERT_EQ(ledger.size(), 3u);
  // A file that is no recording, put there to show that pruning leaves it alone.
  write_file(folder + "/notes.txt", "not a match\n");

  const ProgramRun keep = ledger_tool({"--ledger", folder, "--keep", "1"});
  EXPECT_EQ(keep.exit_status, 0) << keep.error_output;
  EXPECT_EQ(keep.output, "1 match kept, 2 removed (2 recordings deleted)\n");
  // split_lines took the newline off, so it is added back; the surviving line must otherwise be
  // unchanged to the byte.
  EXPECT_EQ(file_text(folder + "/matches.jsonl"), ledger[2] + "\n");
  EXPECT_EQ(recordings_in(folder), std::vector<std::string>{names[2]});
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
  // What is left still checks, and keeping more than there is removes nothing.
  EXPECT_EQ(ledger_tool({"--ledger", folder}).exit_status, 0);
  EXPECT_EQ(ledger_tool({"--ledger", folder, "--keep", "5"}).output,
            "1 match kept, 0 removed (0 recordings deleted)\n");
}

// Only ledger lines count as matches: a line that is none is reported and
// kept where it is, and the newest matches are kept, none with --keep 0.
TEST(LedgerTool, KeepCountsOnlyLedgerLinesAndKeepsTheOthersAsTheyAre) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string folder = dir / "matches";
  race_into_folder(dir, folder, 3);
  const std::vector<std::string> names = recordings_in(folder);
  const std::vector<std::string> ledger = split_lines(file_text(folder + "/matches.jsonl"));
  ASSERT_EQ(ledger.size(), 3u);
  // Valid JSON but without the "kartpilot_ledger" number, so it is turned down for its content and
  // not for its syntax.
  const std::string garbage = "{\"not\": \"a ledger line\"}";
  struct Case {
    const char* name;
    std::string ledger;
    const char* keep;
    std::string output;
    std::string left;                  // the ledger afterwards
    std::vector<std::string> recordings;  // left in the folder
  };
  // The order of the cases matters, as they share one folder. The first has four lines and keeps
  // ledger[2], the newest real match, although the garbage comes after it. That leaves just the
  // recording of names[2], which the second case then removes with --keep 0.
  const Case cases[] = {
      {"a garbage last line", ledger[0] + "\n" + ledger[1] + "\n" + ledger[2] + "\n" + garbage + "\n", "1",
       "1 match kept, 2 removed (2 recordings deleted)\n", ledger[2] + "\n" + garbage + "\n", {names[2]}},
      {"none kept", ledger[2] + "\n" + garbage + "\n", "0", "0 matches kept, 1 removed (1 recording deleted)\n",
       garbage + "\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(folder + "/matches.jsonl", c.ledger);
    const ProgramRun keep = ledger_tool({"--ledger", folder, "--keep", c.keep});
    EXPECT_EQ(keep.exit_status, 0) << keep.error_output;
    EXPECT_EQ(keep.output, c.output);
    // The garbage is the last line in both cases, so its line number equals the number of lines:
    // 4, then 2.
    EXPECT_NE(keep.error_output.find("kartpilot-explain: ledger line " +
                                     std::to_string(split_lines(c.ledger).size()) +
                                     ": not a ledger line: no whole number \"kartpilot_ledger\" in range; "
                                     "kept as it is"),
              std::string::npos)
        << keep.error_output;
    EXPECT_EQ(file_text(folder + "/matches.jsonl"), c.left);
    EXPECT_EQ(recordings_in(folder), c.recordings);
  }
}

TEST(LedgerTool, KeepNeverDeletesARecordingAKeptLineNames) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string folder = dir / "matches";
  race_into_folder(dir, folder, 1);
  const std::vector<std::string> names = recordings_in(folder);
  const std::string line = file_text(folder + "/matches.jsonl");
  // The same line twice, so two ledger entries name one recording. Keeping 1 drops the first
  // entry, but the file must stay because the second still needs it: 1 removed, 0 recordings
  // deleted.
  write_file(folder + "/matches.jsonl", line + line);
  const ProgramRun keep = ledger_tool({"--ledger", folder, "--keep", "1"});
  EXPECT_EQ(keep.exit_status, 0) << keep.error_output;
  EXPECT_EQ(keep.output, "1 match kept, 1 removed (0 recordings deleted)\n");
  EXPECT_EQ(recordings_in(folder), names);
  const ProgramRun check = ledger_tool({"--ledger", folder});
  EXPECT_EQ(check.exit_status, 0) << check.output;
  EXPECT_TRUE(check.output.ends_with("\n1 match, it reproduced\n")) << check.output;
}

// A second writer of the folder is refused at once, naming the one there.
TEST(LedgerTool, KeepRefusesAFolderInUse) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  write_file(dir / "matches.jsonl", "");
  // The pipe makes the parent wait until the child has tried to take the lock. Without it the tool
  // could start first and find the folder free.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // The lock has to stay in scope while the child sleeps. The endless pause also keeps the child
    // from returning into the test runner as a second copy; it ends only when the parent kills it.
    files::FolderLock lock = files::lock_folder(dir.path.string());
    (void)::write(ready[1], lock.held ? "y" : "n", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const ProgramRun keep = ledger_tool({"--ledger", dir.path.string(), "--keep", "1"});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(keep.exit_status, 3);
  // The process named must be the child that holds the lock, hence the comparison with the pid
  // from fork.
  EXPECT_NE(keep.error_output.find(dir.path.string() + " is in use by process " + std::to_string(holder)),
            std::string::npos)
      << keep.error_output;
}

TEST(LedgerTool, HelpIsHelpAfterTheLedgerOption) {
  // --help stands where the folder name would go, and must still be read as the option and not as
  // a folder.
  const ProgramRun help = ledger_tool({"--ledger", "--help"});
  EXPECT_EQ(help.exit_status, 0) << help.error_output;
  EXPECT_NE(help.output.find("--keep"), std::string::npos) << help.output;
  EXPECT_EQ(help.error_output, "");
}

TEST(LedgerTool, RefusesAFolderWithoutALedger) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // Checking and pruning must both fail with the path of the ledger they could not read.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--ledger", dir / "none"},
        std::vector<std::string>{"--ledger", dir / "none", "--keep", "3"}}) {
    SCOPED_TRACE(arguments.size());
    const ProgramRun run = ledger_tool(arguments);
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_NE(run.error_output.find(dir / "none/matches.jsonl"), std::string::npos)
        << run.error_output;
  }
  // This folder exists but has no ledger either. Status 2 in place of 3 shows that a bad --keep
  // value is reported ahead of the missing ledger.
  EXPECT_EQ(ledger_tool({"--ledger", dir.path.string(), "--keep", "-1"}).exit_status, 2);
  const ProgramRun word = ledger_tool({"--ledger", dir.path.string(), "--keep", "x"});
  EXPECT_EQ(word.exit_status, 2);
  EXPECT_NE(word.error_output.find("x is not a whole number"), std::string::npos) << word.error_output;
  // --version is answered without needing a ledger, so the status is 0 even here.
  const ProgramRun version = ledger_tool({"--ledger", dir.path.string(), "--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.output.rfind("kartpilot-explain ", 0), 0u) << version.output;
}

}  // namespace
}  // namespace kartpilot
