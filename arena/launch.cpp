// Driver programs started by the server: fork and exec with the address and
// the port appended, their output in a log file, and a bounded wait at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "arena/server.h"

namespace kartpilot::arena {

namespace {

// Waits for pid until the deadline; true with the status once it exited.
bool reap(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Driver launch_driver(const std::vector<std::string>& command, uint16_t port,
                     const std::string& log_file) {
  Driver driver;
  driver.log_file = log_file;
  if (command.empty()) {
    driver.error = "no program given";
    return driver;
  }
  std::vector<std::string> args = command;
  args.push_back("127.0.0.1");
  args.push_back(std::to_string(port));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) {
    driver.error = "cannot write " + log_file + ": " + std::strerror(errno);
    return driver;
  }
  // A pipe closed on exec tells the parent whether exec worked, and if not,
  // the child's errno comes through it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    driver.error = std::string("pipe: ") + std::strerror(errno);
    ::close(log);
    return driver;
  }
  const pid_t server = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own: Ctrl-C reaches the server alone, which then ends
    // the race and closes the connection, so the driver ends its match as
    // it would against any server.
    ::setpgid(0, 0);
    // A server that dies (SIGKILL included) takes its drivers along, so that
    // nothing writes into its folder once it no longer holds the lock.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != server) ::_exit(127);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execvp(argv[0], argv.data());
    int e = errno;
    ssize_t ignored = ::write(report[1], &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }
  int fork_error = errno;
  ::close(report[1]);
  ::close(log);
  if (pid < 0) {
    ::close(report[0]);
    driver.error = std::string("fork: ") + std::strerror(fork_error);
    return driver;
  }
  int e = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    driver.error = std::strerror(e);
    return driver;
  }
  driver.pid = pid;
  return driver;
}

std::vector<DriverEnd> wait_drivers(const std::vector<Driver>& drivers, double grace_seconds) {
  std::vector<DriverEnd> statuses;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(grace_seconds));
  for (const Driver& d : drivers) {
    DriverEnd end;
    if (d.pid > 0) {
      int status = 0;
      if (reap(d.pid, deadline, status)) {
        if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
      } else {
        ::kill(d.pid, SIGTERM);
        if (!reap(d.pid, std::chrono::steady_clock::now() + std::chrono::seconds(2), status)) {
          ::kill(d.pid, SIGKILL);
          ::waitpid(d.pid, &status, 0);
        }
      }
    }
    statuses.push_back(end);
  }
  return statuses;
}

}  // namespace kartpilot::arena
