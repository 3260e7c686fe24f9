// The benchmark's check that a kernel plans as the reference does, and its
// command line, run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "bench/agreement.h"
#include "recording/recording.h"

namespace kartpilot::bench {
namespace {

// Copies the bytes, since reading an integer through a float pointer is undefined. It lets a case
// name a score exactly, without rounding from decimal.
float from_bits(uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Scores must be compared by their bits for these cases to hold: as floats, -0 equals 0 and a NaN
// differs from itself. The last-bit case uses neighbouring floats, 2^-16 apart between 128 and
// 256, which still print differently with nine digits. Several differences are joined by "; " in
// the order command, score, next draw.
TEST(KernelAgreement, NamesEveryDifferenceToTheBit) {
  const PlanOutcome reference{Plan{9, 178.63513f}, 4242};
  struct Case {
    const char* name;
    PlanOutcome got;
    PlanOutcome want;  // the reference for the case
    const char* said;  // "" for agreement
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"the same", reference, reference, ""},
      {"another command", {Plan{5, 178.63513f}, 4242}, reference, "command 5, the reference's 9"},
      {"the last bit of the score", {Plan{9, from_bits(0x4332a25bu)}, 4242},
       {Plan{9, from_bits(0x4332a25au)}, 4242},
       "score 178.634201 (bits 4332a25b), the reference's 178.634186 (bits 4332a25a)"},
      {"zero against minus zero", {Plan{9, -0.0f}, 4242}, {Plan{9, 0.0f}, 4242},
       "score -0 (bits 80000000), the reference's 0 (bits 00000000)"},
      {"the same NaN", {Plan{9, nan}, 4242}, {Plan{9, nan}, 4242}, ""},
      {"rand() left elsewhere", {Plan{9, 178.63513f}, 17}, reference,
       "rand() left elsewhere: next draw 17, after the reference 4242"},
      {"all at once", {Plan{1, 1.0f}, 17}, {Plan{3, 2.0f}, 18},
       "command 1, the reference's 3; score 1 (bits 3f800000), the reference's 2 (bits 40000000); "
       "rand() left elsewhere: next draw 17, after the reference 18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference goes first; swapping the two would exchange the values in the message.
    EXPECT_EQ(disagreement(c.want, c.got), c.said);
  }
}

struct BenchRun {
  // Stays -1 when the pipe cannot be opened, a value no exit status can equal.
  int status = -1;
  std::string out;
};

BenchRun run_bench(const std::string& arguments) {
  BenchRun run;
  // The shell splits the arguments at spaces, so one string can carry several options. Standard
  // error joins the output because the cases look for error messages there too.
  const std::string command = std::string(KARTPILOT_BENCH_BINARY) + " " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads until the end of the output before closing; closing early could end the program by a
  // broken pipe and change its status.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose gives a wait status, not an exit status, so 2 has to be unpacked from it.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(BenchCommandLine, StatusesVersionAndHelp) {
  struct Case {
    const char* name;
    const char* arguments;
    int status;
    // Sought as a part of the output, so surrounding text may change while the status must match
    // exactly. A std::string, because the version case is joined at run time.
    std::string said;
  };
  const Case cases[] = {
      {"version", "--version", 0, std::string("kartpilot_bench ") + driver_version + "\n"},
      {"help names the own options", "--help", 0, "--kernel=best|portable|avx2|avx512|all"},
      {"help names the library's", "--help", 0, "benchmark_filter"},
      {"an unknown kernel", "--kernel=fastest", 2, "--kernel=fastest: expected best, portable"},
      {"an unknown option", "--benchmark_filtr=x", 2, "benchmark_filtr"},
      {"a race that cannot be read", "--race=/nonexistent/race.jsonl --benchmark_filter=none", 3,
       "/nonexistent/race.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BenchRun run = run_bench(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace kartpilot::bench
