// The shared file safety pieces with real processes: a folder lock held by
// another process (and freed by its death), a lock borrowed from the parent,
// whole files that replace the earlier one only once complete, a signal that
// leaves no file beside, and the refusal of an output of another kind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/files.h"
#include "support/temp_dir.h"

namespace kartpilot::files {
namespace {

using test_support::folder_files;
using test_support::file_text;
using test_support::TempDir;
using test_support::write_file;

// A child process that takes the folder's lock, says so on a pipe and waits
// to be killed.
pid_t start_holder(const std::string& folder) {
  // Gives the child's pid only once the child has reported the lock, so callers need no sleep, or
  // -1 on failure. The caller must kill and reap the child.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // Taken after the fork, so the child is the holder itself; a borrowed lock is reported as 'n'.
    FolderLock lock = lock_folder(folder);
    const char byte = lock.held && !lock.borrowed ? 'y' : 'n';
    (void)::write(ready[1], &byte, 1);
    // Never returns into the test code copied by the fork, and keeps the lock until the process is
    // killed.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so a child that dies before writing gives end of file
  // here instead of a read that blocks for ever.
  const bool locked = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
  ::close(ready[0]);
  // After a failed fork pid is -1, and kill(-1) would signal every process this user may signal.
  if (!locked && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(FolderLock, ASecondWriterIsRefusedAtOnceNamingTheHolderUntilItDies) {
  TempDir dir;
  const pid_t holder = start_holder(dir.path.string());
  ASSERT_GT(holder, 0);
  FolderLock second = lock_folder(dir.path.string());
  EXPECT_FALSE(second.held);
  // The pid in the message has to be the child's, not that of the process asking.
  EXPECT_NE(second.error.find(dir.path.string() + " is in use by process " + std::to_string(holder)),
            std::string::npos)
      << second.error;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // SIGKILL cannot be caught, so the holder never reached unlock_folder; its death alone must free
  // the lock. The waitpid before this makes sure it is gone.
  FolderLock after = lock_folder(dir.path.string());
  EXPECT_TRUE(after.held) << after.error;
  EXPECT_FALSE(after.borrowed);
  // The whole text is compared, so nothing of the dead holder's pid may remain.
  EXPECT_EQ(file_text(dir / lock_file_name), std::to_string(::getpid()) + "\n");
  unlock_folder(after);
}

TEST(FolderLock, AChildOfTheHolderBorrowsItAndAGrandchildDoesNot) {
  TempDir dir;
  FolderLock lock = lock_folder(dir.path.string());
  ASSERT_TRUE(lock.held) << lock.error;
  const pid_t child = ::fork();
  if (child == 0) {
    const FolderLock borrowed = lock_folder(dir.path.string());
    // The forked processes leave by _exit, which skips the rest of the test and the destructors of
    // objects copied from the parent, such as dir.
    if (!borrowed.held || !borrowed.borrowed) ::_exit(1);
    const pid_t grandchild = ::fork();
    // The grandchild's parent only borrowed the lock, so it must be refused: here exit status 0
    // means refused and 1 means it got the lock.
    if (grandchild == 0) ::_exit(lock_folder(dir.path.string()).held ? 1 : 0);
    int status = 0;
    ::waitpid(grandchild, &status, 0);
    ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // On failure the printed status tells which step broke: exit code 1 if the child could not
  // borrow, 2 if the grandchild was not refused.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  unlock_folder(lock);
}

TEST(FolderLock, LetGoItsFileGoesAndTheFolderIsAsItWas) {
  TempDir dir;
  const std::string folder = dir / "made";
  std::filesystem::create_directory(folder);
  FolderLock lock = lock_folder(folder);
  ASSERT_TRUE(lock.held);
  unlock_folder(lock);
  // remove deletes a directory only when it is empty, so success shows that the lock's file is
  // gone too.
  EXPECT_TRUE(std::filesystem::remove(folder));
  // The folder no longer exists, and asking for its lock must fail rather than create it.
  FolderLock missing = lock_folder(folder);
  EXPECT_FALSE(missing.held);
  EXPECT_EQ(missing.error, "cannot lock " + folder + ": No such file or directory");
}

TEST(WholeFile, ReplacesTheFileOrItsLinksTargetAndLeavesNothingBeside) {
  TempDir dir;
  write_file(dir / "target.json", "old\n");
  // The link's target is relative, so it is resolved from the link's own folder, not the working
  // directory.
  std::filesystem::create_symlink("target.json", dir.path / "link.json");
  const kartpilot::Result<void> written = write_whole_file(dir / "link.json", "new\n");
  ASSERT_TRUE(written.ok()) << written.error;
  // Renaming the new file over the link's own path would have turned the link into a plain file
  // and left target.json old.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "link.json"));
  // Comparing the whole folder also catches a leftover temporary file, which would be a third
  // entry.
  EXPECT_EQ(folder_files(dir.path), (std::map<std::string, std::string>{
                                        {"link.json", "new\n"}, {"target.json", "new\n"}}));
  const kartpilot::Result<void> nowhere = write_whole_file(dir / "nowhere/file.json", "x");
  EXPECT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error, "cannot write " + (dir / "nowhere/file.json") + ": No such file or directory");
}

TEST(WholeFile, ASignalDuringTheWriteRemovesTheFileBesideAndKeepsTheEarlierOne) {
  TempDir dir;
  write_file(dir / "out.jsonl", "earlier\n");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const kartpilot::Result<AsideFile> aside = open_aside(dir / "out.jsonl");
    if (!aside.ok()) ::_exit(1);
    const AsideFile& file = aside.value;
    // Set up before the first byte is written and before the parent is told to go on, so the
    // signal cannot arrive ahead of it.
    remove_on_signal(file);
    std::fputs("half of it", file.stream);
    // Moves the text out of the stream's buffer, so a partly written file really is on disk when
    // the signal comes.
    std::fflush(file.stream);
    (void)::write(ready[1], "y", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The earlier file and the one beside it. Without this check the last one would also pass if no
  // file had ever been made beside.
  EXPECT_EQ(folder_files(dir.path).size(), 2u);
  ::kill(writer, SIGINT);
  int status = 0;
  ::waitpid(writer, &status, 0);
  // Removing the file must not swallow the signal: the writer still has to die of SIGINT, so that
  // its parent sees an interrupted process and not a normal exit.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(folder_files(dir.path), (std::map<std::string, std::string>{{"out.jsonl", "earlier\n"}}));
}

TEST(OutputKind, AnOutputOfAnotherKnownKindIsRefusedNamingBoth) {
  struct Case {
    const char* name;
    const char* text;
    FileKind own;
    const char* refusal;  // "" when allowed; else what follows "--out PATH is "
  };
  // A picture has no kind of its own: "<svg/>" is told as not_json, so that is the own kind given
  // for pictures. Only a file of another known kind is refused; other JSON and an empty file may
  // be overwritten by an explanation.
  const Case cases[] = {
      {"recording for an explanation", "{\"kartpilot_recording\": 1}\n", FileKind::explanation,
       "a recording, not an explanation; it is left as it is: give another --out"},
      {"replay for an explanation", "{\"kind\": \"header\"}\n", FileKind::explanation,
       "a replay, not an explanation; it is left as it is: give another --out"},
      {"track for an explanation", "{\n \"tiles\": []\n}\n", FileKind::explanation,
       "a track file, not an explanation; it is left as it is: give another --out"},
      {"ledger for an explanation", "{\"kartpilot_ledger\": 1}\n", FileKind::explanation,
       "a ledger, not an explanation; it is left as it is: give another --out"},
      {"welcome for a picture", "{\"id\": 1, \"map\": {}}\n", FileKind::not_json,
       "a welcome line, not a picture; it is left as it is: give another --out"},
      {"explanation for a picture", "{\"kartpilot_explanation\": 2}\n", FileKind::not_json,
       "an explanation, not a picture; it is left as it is: give another --out"},
      {"explanation for an explanation", "{\"kartpilot_explanation\": 2}\n", FileKind::explanation, ""},
      {"an earlier picture", "<svg/>\n", FileKind::not_json, ""},
      {"other JSON", "[1]\n", FileKind::explanation, ""},
      {"an empty file", "", FileKind::explanation, ""},
  };
  TempDir dir;
  const std::string path = dir / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    const char* own_name = c.own == FileKind::explanation ? "an explanation" : "a picture";
    const std::string refusal = kind_refusal("--out", path, c.own, own_name).error;
    // An empty refusal expects an empty error, which means the output is allowed; otherwise the
    // option and path are put in front of the row's text.
    EXPECT_EQ(refusal, *c.refusal == '\0' ? "" : "--out " + path + " is " + c.refusal);
  }
  // Nothing is there to lose, so a path that cannot be read as a file yet is allowed.
  EXPECT_EQ(kind_refusal("--out", dir / "missing", FileKind::explanation, "an explanation").error, "");
}

}  // namespace
}  // namespace kartpilot::files
