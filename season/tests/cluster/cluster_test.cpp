// A season's plan run by real cluster engines, GNU parallel on this machine
// and a job array on a one-node Slurm that the test starts (with-slurm
// beside this file), summed up and compared with the same season run in one
// process, value for value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "season/tests/support/processes.h"

namespace {

namespace fs = std::filesystem;
using namespace season_test;

// Missing packages skip the test, saying why; where CI sets
// KARTPILOT_CLUSTER_REQUIRED they fail it, so that CI cannot pass by skipping.
#define CLUSTER_MISSING(why)                                                      \
  do {                                                                            \
    if (std::getenv("KARTPILOT_CLUSTER_REQUIRED") != nullptr) FAIL() << why;      \
    GTEST_SKIP() << why;                                                          \
  } while (false)

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The small season in one process into dir/whole, and its plan into
// dir/planned, the lines into dir/plan.txt; their number.
size_t prepare(const fs::path& dir) {
  Finished whole = season(dir, small_season(dir / "whole"));
  EXPECT_EQ(whole.status, 0) << whole.err;
  Finished plan = season(dir, small_plan(dir / "planned"));
  EXPECT_EQ(plan.status, 0) << plan.err;
  std::ofstream(dir / "plan.txt") << plan.out;
  size_t lines = 0;
  for (char ch : plan.out) lines += ch == '\n' ? 1 : 0;
  return lines;
}

void expect_summary_of_whole(const fs::path& dir) {
  Finished summary = season(dir, {"summary", (dir / "planned").string()});
  EXPECT_EQ(summary.status, 0) << summary.err << summary.out;
  EXPECT_EQ(comparable_season(dir / "planned"), comparable_season(dir / "whole"));
}

TEST(SeasonCluster, GnuParallelRunsThePlan) {
  if (!on_path("parallel")) CLUSTER_MISSING("GNU parallel is missing: scripts/bootstrap installs Debian's parallel");
  const fs::path dir = scratch("gnu-parallel");
  ASSERT_EQ(prepare(dir), 8u);
  const std::string command = "parallel --will-cite --halt never --jobs 4 < '" + (dir / "plan.txt").string() +
                              "' > '" + (dir / "parallel.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << file_text(dir / "parallel.log");
  expect_summary_of_whole(dir);
}

TEST(SeasonCluster, SlurmJobArrayRunsThePlan) {
  for (const char* program : {"sbatch", "slurmctld", "slurmd", "munged", "sinfo"}) {
    if (!on_path(program)) CLUSTER_MISSING(program << " is missing: scripts/bootstrap installs slurm-wlm and munge");
  }
  if (::geteuid() != 0) CLUSTER_MISSING("the one-node Slurm runs its daemons as root");
  const fs::path dir = scratch("slurm");
  const size_t lines = prepare(dir);
  ASSERT_EQ(lines, 8u);
  // The array's task N runs line N of the plan, as the README's recipe does.
  const fs::path task = dir / "task.sh";
  std::ofstream(task) << "#!/bin/sh\nexec sh -c \"$(sed -n \"${SLURM_ARRAY_TASK_ID}p\" '"
                      << (dir / "plan.txt").string() << "')\"\n";
  fs::permissions(task, fs::perms::owner_all);
  const std::string submit = "sbatch --wait --array=1-" + std::to_string(lines) + " --output='" +
                             (dir / "task-%a.txt").string() + "' '" + task.string() + "'";
  // The daemons' files in a short path of their own: a socket's path has
  // room for about a hundred bytes.
  char node[] = "/tmp/kartpilot-slurm-XXXXXX";
  ASSERT_NE(::mkdtemp(node), nullptr);
  // Bounded: timeout ends with-slurm, whose trap stops the daemons.
  const std::string command = "timeout -k 10 240 '" + std::string(KARTPILOT_SEASON_TESTS) +
                              "/cluster/with-slurm' '" + node + "' sh -c \"" +
                              submit + "\" > '" + (dir / "slurm.log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string log = file_text(dir / "slurm.log");
  if (status == 0) fs::remove_all(node);
  ASSERT_EQ(status, 0) << log << "(the daemons' logs are in " << node << "/log)";
  expect_summary_of_whole(dir);
}

}  // namespace
