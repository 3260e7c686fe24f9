// The server's sockets send each line at once. With Nagle's algorithm a
// small write waits while an earlier one is unacknowledged, and a player that
// sends nothing acknowledges late (40 ms on Linux): ticks that follow each
// other without an answer in between, as in a lockstep race with a short
// tick timeout, would then stall for the acknowledgement.
#include <gtest/gtest.h>

#include <algorithm>

#include "arena/tests/scripted.h"

namespace kartpilot::arena {
namespace {

using namespace scripted;
using Clock = std::chrono::steady_clock;

// The longest wait between two tick messages for a player that never answers.
double longest_gap_ms(const Track& track) {
  ServerSettings settings;
  settings.tick_limit = 60;
  settings.tick_timeout = 0.005;
  ServerRun run;
  start_server(run, track, settings);
  Client c = connect_client(run.listener.port);
  EXPECT_EQ(log_in(c, "quiet"), 0);
  double longest = 0.0;
  std::optional<Clock::time_point> last;
  int32_t ticks = 0;
  while (next_line(c)) {
    auto now = Clock::now();
    if (last) longest = std::max(longest, std::chrono::duration<double, std::milli>(now - *last).count());
    last = now;
    ++ticks;
  }
  close_client(c);
  finish_server(run);
  EXPECT_EQ(ticks, 60);
  return longest;
}

TEST(ArenaNoDelay, TicksWithoutAnAnswerBetweenThemGoOutAtOnce) {
  Track track = oval();
  // A held tick stalls on every try; a busy machine may delay one try.
  double best = 1e9;
  for (int attempt = 0; attempt < 3 && best >= 25.0; ++attempt) best = std::min(best, longest_gap_ms(track));
  EXPECT_LT(best, 25.0) << "tick messages 5 ms apart waited for the player's acknowledgement";
}

}  // namespace
}  // namespace kartpilot::arena
