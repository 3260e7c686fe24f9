// Folder locks, whole files written aside, and the refusal of an output of
// another kind.
//
// Index
//   - Folder locks   holder_of, holder_command, lock_folder, unlock_folder
//   - Whole files    open_aside, put_in_place, discard_aside, write_whole_file
//   - Signals        on_signal, remove_on_signal, keep_on_signal
//   - Output kinds   kind_refusal
#include "files/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kartpilot::files {

namespace {

// Reads errno, so it has to run before any cleanup call such as close or unlink that could
// overwrite it.
std::string reason() { return std::strerror(errno); }

// Compares device and inode, so it is false when the path was removed, or removed and created
// again, after fd was opened.
bool same_inode(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

//-----------------------------------------------------------------------------
// Folder locks
//-----------------------------------------------------------------------------

// The process id the lock file names. The holder writes it just after it won
// the lock, so an empty file is waited for a little.
pid_t holder_of(int fd) {
  // Up to 200 tries 5 ms apart, about one second in all; after that 0 stands for an unknown
  // holder.
  for (int attempt = 0; attempt < 200; ++attempt) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    // The newline is written last, so a number without it is not taken as complete.
    if (n > 0 && text[n - 1] == '\n') return static_cast<pid_t>(std::atol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// The holder's command line for the message, shortened: "kartpilot-season race ...".
std::string holder_command(pid_t pid) {
  // The kernel separates the arguments with NUL bytes, which become blanks below. If the process
  // is gone, nothing is read and the result is empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream raw;
  raw << in.rdbuf();
  std::string words = raw.str();
  while (!words.empty() && words.back() == '\0') words.pop_back();
  for (char& c : words) {
    if (c == '\0') c = ' ';
  }
  // The search for a slash runs backwards from the first blank, so only the program's folder is
  // cut and slashes in arguments stay: "/usr/bin/tool a/b" becomes "tool a/b".
  const std::size_t slash = words.find_last_of('/', words.find(' '));
  if (slash != std::string::npos) words.erase(0, slash + 1);
  // 57 characters and three dots make exactly 60.
  if (words.size() > 60) words = words.substr(0, 57) + "...";
  return words;
}

std::string in_use(const std::string& folder, pid_t holder) {
  // holder_of gives 0 when it could not read an id, so the message names no process.
  if (holder <= 0) return folder + " is in use by another process; wait for it to end or give another folder";
  const std::string command = holder_command(holder);
  return folder + " is in use by process " + std::to_string(holder) +
         (command.empty() ? "" : " (" + command + ")") +
         "; wait for it to end or give another folder";
}

}  // namespace

FolderLock lock_folder(const std::string& folder) {
  FolderLock lock;
  const std::string path = folder + "/" + lock_file_name;
  for (;;) {
    // O_CREAT without O_TRUNC: opening must not erase the id a current holder has written.
    // O_CLOEXEC keeps the descriptor out of programs this process starts, which would otherwise
    // keep the lock alive after it ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      lock.error = "cannot lock " + folder + ": " + reason();
      return lock;
    }
    int result = 0;
    // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting; only an interrupted call
    // is repeated.
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0 && errno != EWOULDBLOCK) {
      lock.error = "cannot lock " + folder + ": " + reason();
      ::close(fd);
      return lock;
    }
    if (result != 0) {
      const pid_t holder = holder_of(fd);
      ::close(fd);
      // flock belongs to the open file, so a second open in this same process conflicts as well;
      // that is how getpid can turn up as the holder. A borrowed lock keeps fd at -1.
      if (holder > 0 && (holder == ::getppid() || holder == ::getpid())) {
        lock.held = lock.borrowed = true;
      } else {
        lock.error = in_use(folder, holder);
      }
      return lock;
    }
    // Won on a file that an earlier holder removed on its way out: try the one there now.
    if (!same_inode(fd, path)) {
      ::close(fd);
      // The lock just won is on a file that no longer has the name, so another process could lock
      // the new file at the same time. Looping opens the path afresh.
      continue;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, because a longer id left by an earlier holder would otherwise leave digits
    // behind the new one.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      lock.error = "cannot lock " + folder + ": " + reason();
      ::close(fd);
      return lock;
    }
    lock.fd = fd;
    lock.path = path;
    lock.held = true;
    return lock;
  }
}

void unlock_folder(FolderLock& lock) {
  // A borrowed lock has fd -1 and skips this, so the real holder's file and lock stay.
  if (lock.fd >= 0) {
    // The name is removed while the lock is still held. After the close another process could
    // already have won this file, and the unlink would take away its lock file. The inode check
    // spares a file that someone else has put at the path.
    if (same_inode(lock.fd, lock.path)) ::unlink(lock.path.c_str());
    ::close(lock.fd);
  }
  lock.fd = -1;
  lock.held = lock.borrowed = false;
}

//-----------------------------------------------------------------------------
// Whole files
//-----------------------------------------------------------------------------

Result<AsideFile> open_aside(const std::string& path) {
  AsideFile file;
  file.path = path;
  std::error_code ignored;
  // Resolving links first places the temporary file in the target's own folder, so the later
  // rename stays within one folder and replaces the target, not the link. On an error the result
  // is empty and the path is used as given.
  file.final_path = std::filesystem::weakly_canonical(path, ignored).string();
  if (file.final_path.empty()) file.final_path = path;
  std::string pattern = file.final_path + ".partial-XXXXXX";
  // mkstemp replaces the six X in pattern itself, so pattern holds the real name from here on.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return failure<AsideFile>("cannot write " + path + ": " + reason());
  // mkstemp makes the file private; the final file gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd, 0666 & ~mask);
  file.temp_path = pattern;
  file.stream = ::fdopen(fd, "wb");
  // fdopen takes over the descriptor only when it succeeds, so on failure it is closed by hand and
  // the file removed.
  if (file.stream == nullptr) {
    std::string error = "cannot write " + path + ": " + reason();
    ::close(fd);
    ::unlink(file.temp_path.c_str());
    return failure<AsideFile>(std::move(error));
  }
  return Result<AsideFile>{file, {}};
}

Result<void> put_in_place(AsideFile& file) {
  bool written = true;
  int why = 0;
  if (file.stream != nullptr) {
    // ferror catches a write that failed earlier, even if this flush succeeds. The fsync comes
    // before the rename so that the final name does not come to stand for data not yet on the
    // disk.
    written = std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0 &&
              ::fsync(::fileno(file.stream)) == 0;
    // Saved now because fclose may change errno. The stream is closed even after a failure, and a
    // close error counts only when nothing failed before it.
    why = errno;
    if (std::fclose(file.stream) != 0 && written) {
      written = false;
      why = errno;
    }
    file.stream = nullptr;
  }
  // The rename is tried only after a complete write, so a failure leaves the earlier file under
  // the final name.
  if (written && std::rename(file.temp_path.c_str(), file.final_path.c_str()) == 0) return {};
  if (written) why = errno;
  ::unlink(file.temp_path.c_str());
  return failure_of("cannot write " + file.path + ": " + std::strerror(why));
}

void discard_aside(AsideFile& file) {
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
  // An AsideFile that was never opened has an empty temp_path and nothing to remove.
  if (!file.temp_path.empty()) ::unlink(file.temp_path.c_str());
}

Result<void> write_whole_file(const std::string& path, std::string_view text) {
  Result<AsideFile> file = open_aside(path);
  if (!file.ok()) return failure_of(std::move(file.error));
  // The count is not checked here: a short write sets the stream's error flag, which put_in_place
  // tests before renaming.
  std::fwrite(text.data(), 1, text.size(), file.value.stream);
  return put_in_place(file.value);
}

//-----------------------------------------------------------------------------
// Signals: the handler's state is the path of the one file to remove.
//-----------------------------------------------------------------------------

namespace {

// A fixed buffer, since a handler may not safely use std::string or allocate.
char signal_path[4096];
volatile sig_atomic_t signal_armed = 0;

// unlink, signal and raise may all be called from a handler. With the default action restored, the
// raised signal ends the process, so its parent sees a death by that signal.
void on_signal(int number) {
  if (signal_armed != 0) ::unlink(signal_path);
  ::signal(number, SIG_DFL);
  ::raise(number);
}

}  // namespace

void remove_on_signal(const AsideFile& file) {
  // A path that does not fit with its final NUL is not registered, and the signal handling stays
  // as it was.
  if (file.temp_path.size() >= sizeof signal_path) return;
  std::memcpy(signal_path, file.temp_path.c_str(), file.temp_path.size() + 1);
  // Armed only after the path is copied, and before the handlers are installed.
  signal_armed = 1;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

// Only disarms: the handlers stay installed, and a later signal still ends the process but removes
// nothing. Called after put_in_place, it stops the old temporary name from being unlinked.
void keep_on_signal() { signal_armed = 0; }

//-----------------------------------------------------------------------------
// Output kinds
//-----------------------------------------------------------------------------

Result<void> kind_refusal(const std::string& option, const std::string& path, FileKind own,
                          const char* own_name) {
  const FileKind found = file_kind(path);
  // The first group goes on to the comparison with own; the second may be written over whatever
  // own is.
  switch (found) {
    case FileKind::track:
    case FileKind::welcome:
    case FileKind::recording:
    case FileKind::replay:
    case FileKind::explanation:
    case FileKind::ledger:
      break;
    case FileKind::other_json:
    case FileKind::not_json:
    case FileKind::empty:
    case FileKind::folder:
    case FileKind::unreadable:
      return {};
  }
  if (found == own) return {};
  return failure_of(option + " " + path + " is " + file_kind_name(found) + ", not " + own_name +
                    "; it is left as it is: give another " + option);
}

}  // namespace kartpilot::files
