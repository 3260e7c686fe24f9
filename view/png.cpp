// PNG pictures through an external SVG converter. The converter is started
// with an argument vector (posix_spawnp), never through a shell, so file
// names are passed as they stand and cannot add commands or options.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "view/render.h"

extern char** environ;

namespace kartpilot::view {

Result<void> convert_to_png(const std::string& svg_path, const std::string& png_path,
                           const std::string& converter) {
  // "--output=" keeps the PNG name a value even when it begins with '-', and
  // "--" ends the options before the SVG name.
  std::vector<std::string> args = {converter, "--format=png", "--output=" + png_path, "--",
                                   svg_path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The converter's standard output is not ours to share (the library also
  // runs inside programs whose stdout is an interface).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, converter.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == ENOENT)
    return failure_of("the SVG converter '" + converter +
                      "' was not found on PATH (install Debian's librsvg2-bin)");
  if (rc != 0) return failure_of("cannot start '" + converter + "': " + std::strerror(rc));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return failure_of("lost the converter '" + converter + "': " + std::strerror(errno));
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return failure_of("the SVG converter '" + converter + "' could not be run");
  return failure_of("the SVG converter '" + converter + "' failed on " + svg_path + " (status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
                    ")");
}

}  // namespace kartpilot::view
