// Who is faster, in words a reader cannot misread: pair outcomes, an exact
// sign test without the ties, Holm's correction, a scale-free effect.
//
// Index
//   - Tests       sign_test_p, holm_adjusted, pairs_needed
//   - Outcomes    pair_result, the pairs of a season, counted once when alike
//   - Verdicts    comparisons, verdict
//   - Sequential  sequential_state, sequential_test_problem
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#include "season/season.h"

namespace kartpilot::season {

//-----------------------------------------------------------------------------
// Tests
//-----------------------------------------------------------------------------

double sign_test_p(int64_t wins, int64_t losses) {
  // The result is two-sided: twice the chance that a fair coin gives the rarer side k times or
  // fewer in n throws. For 7 wins and 1 loss that is 2 x (1 + 8) / 256 = 0.0703. Ties are left to
  // the caller, and no decided pair at all gives 1.
  if (wins < 0 || losses < 0) return 1.0;
  const int64_t n = wins + losses;
  const int64_t k = std::min(wins, losses);
  if (n <= 1000) {
    // Each term C(n, i) / 2^n from the one before: exact while the terms fit
    // 53 bits, as they do for the n of most seasons; 2^-1000 is no underflow.
    double term = std::ldexp(1.0, -static_cast<int>(n));
    double below = 0.0;
    for (int64_t i = 0; i <= k; ++i) {
      below += term;
      // Uses C(n, i + 1) = C(n, i) x (n - i) / (i + 1), which avoids factorials that would
      // overflow.
      term = term * static_cast<double>(n - i) / static_cast<double>(i + 1);
    }
    // Doubling counts the middle term twice when the sides are even: 1 against 1 gives 2 x 0.75 =
    // 1.5, hence the cap at 1.
    return std::min(1.0, 2.0 * below);
  }
  // Beyond, summed in logarithms, so that 2^-n cannot underflow the first
  // terms away.
  const double ln_half = std::log(0.5);
  double log_term = static_cast<double>(n) * ln_half;  // P(B = 0)
  double below = 0.0;
  for (int64_t i = 0; i <= k; ++i) {
    below += std::exp(log_term);
    // k is at most n / 2, so n - i stays above zero and the logarithm is finite.
    log_term += std::log(static_cast<double>(n - i)) - std::log(static_cast<double>(i + 1));
  }
  return std::min(1.0, 2.0 * below);
}

std::vector<double> holm_adjusted(const std::vector<double>& p) {
  std::vector<size_t> order(p.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indices and not the values, so that each result can be put back where its p came from.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return p[x] < p[y]; });
  std::vector<double> adjusted(p.size(), 1.0);
  double running = 0.0;
  for (size_t i = 0; i < order.size(); ++i) {
    const double scaled = static_cast<double>(p.size() - i) * p[order[i]];
    // The running maximum keeps a larger p from ending up with a smaller corrected one: 0.03 x 2 =
    // 0.06 followed by 0.04 x 1 = 0.04 gives 0.06 for both.
    running = std::max(running, std::min(1.0, scaled));
    adjusted[order[i]] = running;
  }
  return adjusted;
}

// The smallest p that n pairs can give is 2 / 2^n, when one side wins them all. At 0.05 five pairs
// reach only 0.0625 and six reach 0.03125, so the answer is 6.
int32_t pairs_needed(double level) {
  int32_t n = 1;
  double smallest = 1.0;  // 2^(1 - n)
  // The limit on n ends the loop for a level of zero or below, which halving would not reach in
  // reasonable time or at all.
  while (smallest > level && n < 1000) {
    ++n;
    smallest /= 2.0;
  }
  return n;
}

//-----------------------------------------------------------------------------
// Outcomes
//-----------------------------------------------------------------------------

namespace {

int64_t total_ticks(const PlayerOutcome& p) {
  int64_t sum = 0;
  for (int32_t lap : p.lap_ticks) sum += lap;
  return sum;
}

bool finished_race(const PlayerOutcome& p) {
  // Requiring a positive total also keeps count_pair() from dividing by zero.
  return p.id >= 0 && p.finished && !crashed(p) && total_ticks(p) > 0;
}

// Every driver's race on a track and seed, for the races that ran.
using Entries = std::map<std::tuple<size_t, uint32_t, size_t>, const PlayerOutcome*>;

// The map points into season.outcomes, so the season must outlive it and its outcomes must not be
// changed meanwhile.
Entries entries_of(const Season& season) {
  Entries entries;
  // races and outcomes belong together by index; stopping at the shorter one covers a season with
  // fewer outcomes than planned races.
  for (size_t r = 0; r < season.races.size() && r < season.outcomes.size(); ++r) {
    const RaceOutcome& outcome = season.outcomes[r];
    if (!outcome.ran) continue;
    for (const PlayerOutcome& p : outcome.players) {
      entries[{season.races[r].track, season.races[r].seed, p.program}] = &p;
    }
  }
  return entries;
}

// What makes two races the same observation: every lap and how it ended.
using RaceKey = std::tuple<std::vector<int32_t>, bool, int32_t, int32_t>;

// The laps are compared one by one and not as a sum: 500 + 510 and 510 + 500 tie in pair_result()
// but are different observations here.
RaceKey race_key(const PlayerOutcome& p) { return {p.lap_ticks, p.finished, p.exit_status, p.signal}; }

void count_pair(Comparison& c, const PlayerOutcome& a, const PlayerOutcome& b,
                std::vector<double>& percents) {
  const int result = pair_result(a, b);
  if (result > 0) ++c.wins;
  if (result < 0) ++c.losses;
  if (result == 0) ++c.ties;
  if (!finished_race(a)) ++c.unfinished_a;
  if (!finished_race(b)) ++c.unfinished_b;
  // A tie adds no percentage, in keeping with a sign test that ignores ties. Otherwise many ties
  // would pull the median to zero while the test still found a difference.
  if (result != 0 && finished_race(a) && finished_race(b)) {
    const auto ta = static_cast<double>(total_ticks(a));
    const auto tb = static_cast<double>(total_ticks(b));
    // Relative to a's time, positive when a is faster: 500 against 505 ticks gives +1. That lets
    // short and long tracks be pooled.
    percents.push_back((tb - ta) / ta * 100.0);
  }
}

// The pairs of drivers a and b on one track, a repeat of an identical pair
// counted once where the seed changes nothing.
void add_track(const Season& season, const Entries& entries, size_t t, Comparison& c,
               std::vector<double>& percents) {
  // Both drivers' races form the key, so a pair is a repeat only if neither of them did anything
  // new.
  std::set<std::pair<RaceKey, RaceKey>> seen;
  // In a realtime season equal races still count one by one, even where the seed changes nothing.
  const bool seedless = !season.tracks[t].seed_matters && !season.settings.realtime;
  // Seeds are numbered from 1.
  for (int32_t s = 1; s <= season.settings.seeds; ++s) {
    const auto seed = static_cast<uint32_t>(s);
    const auto of_a = entries.find({t, seed, c.a});
    const auto of_b = entries.find({t, seed, c.b});
    // A pair needs both races; if either did not run, the seed counts for neither driver.
    if (of_a == entries.end() || of_b == entries.end()) continue;
    if (seedless && !seen.insert({race_key(*of_a->second), race_key(*of_b->second)}).second) {
      ++c.repeats;
      continue;
    }
    count_pair(c, *of_a->second, *of_b->second, percents);
  }
}

void settle(Comparison& c, std::vector<double> percents) {
  c.p = sign_test_p(c.wins, c.losses);
  // Holds the plain p until correct() replaces it.
  c.p_corrected = c.p;
  c.timed = static_cast<int32_t>(percents.size());
  c.effect_percent = median_of(percents);
  // percents is moved away here, so this has to stay the last use of it.
  c.effect_ci = median_interval(std::move(percents));
}

void decide(Comparison& c) {
  // Ties count towards the number of pairs. Eight ties are therefore "no difference shown" and not
  // "too few races".
  if (c.wins + c.losses + c.ties < pairs_needed(verdict_level)) {
    c.decision = Decision::too_few;
  } else if (c.p_corrected <= verdict_level) {
    // Equal wins and losses cannot get here, because their p is 1.
    c.decision = c.wins > c.losses ? Decision::faster : Decision::slower;
  } else {
    c.decision = Decision::no_difference;
  }
}

// Holm's correction over one family: the comparisons whose index is listed.
void correct(std::vector<Comparison>& all, const std::vector<size_t>& family) {
  std::vector<double> p;
  for (size_t i : family) p.push_back(all[i].p);
  const std::vector<double> adjusted = holm_adjusted(p);
  // Written back through the family's indices, in the order in which the p values were collected.
  for (size_t k = 0; k < family.size(); ++k) all[family[k]].p_corrected = adjusted[k];
}

}  // namespace

// A finisher beats a driver that did not finish, however slow it was. Two that did not finish tie,
// even if one of them drove further.
int pair_result(const PlayerOutcome& a, const PlayerOutcome& b) {
  const bool fa = finished_race(a);
  const bool fb = finished_race(b);
  if (fa != fb) return fa ? 1 : -1;
  if (!fa) return 0;
  const int64_t ta = total_ticks(a);
  const int64_t tb = total_ticks(b);
  return ta < tb ? 1 : ta > tb ? -1 : 0;
}

//-----------------------------------------------------------------------------
// Verdicts
//-----------------------------------------------------------------------------

std::vector<Comparison> comparisons(const Season& season) {
  const Entries entries = entries_of(season);
  std::vector<Comparison> all;
  // Families are kept as indices because all grows while they are collected, and pointers into it
  // would become invalid.
  std::vector<size_t> pooled;
  std::vector<std::vector<size_t>> per_track(season.tracks.size());
  for (size_t a = 0; a < season.programs.size(); ++a) {
    for (size_t b = a + 1; b < season.programs.size(); ++b) {
      Comparison whole;
      whole.a = a;
      whole.b = b;
      std::vector<double> every_percent;
      std::vector<Comparison> tracks;
      for (size_t t = 0; t < season.tracks.size(); ++t) {
        Comparison one;
        one.a = a;
        one.b = b;
        one.pooled = false;
        one.track = t;
        std::vector<double> percents;
        add_track(season, entries, t, one, percents);
        // Copied for the pooled comparison before settle() is given percents for good.
        every_percent.insert(every_percent.end(), percents.begin(), percents.end());
        // Counts can be added up over the tracks, but a median cannot, so the pooled effect is
        // worked out anew from every_percent.
        for (auto [sum, part] : {std::pair{&whole.wins, one.wins}, {&whole.losses, one.losses},
                                 {&whole.ties, one.ties}, {&whole.repeats, one.repeats},
                                 {&whole.unfinished_a, one.unfinished_a},
                                 {&whole.unfinished_b, one.unfinished_b}}) {
          *sum += part;
        }
        settle(one, std::move(percents));
        tracks.push_back(one);
      }
      settle(whole, std::move(every_percent));
      // The size before the push is the index the new element will have. The order that results is
      // a pair's pooled verdict, then its tracks, then the next pair.
      pooled.push_back(all.size());
      all.push_back(whole);
      for (size_t t = 0; t < tracks.size(); ++t) {
        per_track[t].push_back(all.size());
        all.push_back(tracks[t]);
      }
    }
  }
  // The pooled verdicts form one family and each track another. Three drivers on two tracks thus
  // give three families of three, and each smallest p is multiplied by 3, not by 9.
  correct(all, pooled);
  for (const std::vector<size_t>& family : per_track) correct(all, family);
  // Decisions come last, since decide() reads the corrected p.
  for (Comparison& c : all) decide(c);
  return all;
}

namespace {

std::string number(double value, const char* format) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string percent(double value) { return number(value, "%.2f"); }

// "60 pairs: A won 10, B won 0, 50 ties; 2 not finished by B; sign test
// without the ties p = 0.00195 (Holm-corrected 0.0039)".
std::string counts(const Season& season, const Comparison& c, const std::string& a, const std::string& b) {
  const int32_t pairs = c.wins + c.losses + c.ties;
  std::string out = std::to_string(pairs) + " pair" + (pairs == 1 ? "" : "s") + ": " + a + " won " +
                    std::to_string(c.wins) + ", " + b + " won " + std::to_string(c.losses) + ", " +
                    std::to_string(c.ties) + " tie" + (c.ties == 1 ? "" : "s");
  if (c.repeats > 0) {
    out += "; " + std::to_string(c.repeats) + " more alike to an earlier seed's, counted once";
  }
  if (c.unfinished_a > 0) out += "; " + a + " did not finish " + std::to_string(c.unfinished_a);
  if (c.unfinished_b > 0) out += "; " + b + " did not finish " + std::to_string(c.unfinished_b);
  out += "; exact sign test without the ties p = " + number(c.p, "%.3g");
  // With two drivers each family has a single member and the corrected p equals the plain one, so
  // it is left out.
  if (season.programs.size() > 2) out += " (Holm-corrected " + number(c.p_corrected, "%.3g") + ")";
  return out;
}

// "by 3.10 % of A's time (95 % CI 2.80 to 3.40)", the figures turned so
// that they are positive in the direction the verdict names.
std::string effect(const Comparison& c, const std::string& a, bool a_faster) {
  if (c.timed == 0) return " (no pair both finished apart from ties, so no time to compare)";
  // The stored effect is positive when a is faster. For "slower" it is negated, so that the words
  // carry the direction: -3.50 reads "slower by 3.50".
  const double sign = a_faster ? 1.0 : -1.0;
  std::string out = " by " + percent(sign * c.effect_percent) + " % of " + a + "'s time";
  if (!c.effect_ci.known) {
    return out + " (no interval: " + std::to_string(c.timed) + " timed pairs, " +
           std::to_string(pairs_needed(verdict_level)) + " needed)";
  }
  // Negating an interval also swaps its ends: -6.00 to -1.00 becomes 1.00 to 6.00.
  const double low = a_faster ? c.effect_ci.low : -c.effect_ci.high;
  const double high = a_faster ? c.effect_ci.high : -c.effect_ci.low;
  return out + " (95 % CI " + percent(low) + " to " + percent(high) + ")";
}

}  // namespace

std::string verdict(const Season& season, const Comparison& c) {
  const std::string& a = season.programs[c.a].name;
  const std::string& b = season.programs[c.b].name;
  const std::string where = c.pooled ? "" : " on " + season.tracks[c.track].label;
  const int32_t pairs = c.wins + c.losses + c.ties;
  const std::string plural = pairs == 1 ? "" : "s";
  switch (c.decision) {
    case Decision::faster:
    case Decision::slower: {
      const bool a_faster = c.decision == Decision::faster;
      return a + " is " + (a_faster ? "faster" : "slower") + " than " + b + where +
             effect(c, a, a_faster) + "; " + counts(season, c, a, b);
    }
    case Decision::no_difference: {
      // No direction is claimed here, so the interval keeps its signs, as in "-2.00 to 4.00".
      std::string interval = c.effect_ci.known
                                 ? "the interval of " + b + "'s time minus " + a + "'s " +
                                       percent(c.effect_ci.low) + " to " + percent(c.effect_ci.high) +
                                       " % of " + a + "'s"
                                 : "no interval: " + std::to_string(c.timed) + " timed pairs";
      return "no difference shown between " + a + " and " + b + where + " (" + std::to_string(pairs) +
             " pair" + plural + ", " + interval + "); " + counts(season, c, a, b);
    }
    // Leaves the switch for the return below it.
    case Decision::too_few:
      break;
  }
  return "too few races to decide between " + a + " and " + b + where + " (" + std::to_string(pairs) +
         " pair" + plural + "; " + std::to_string(pairs_needed(verdict_level)) + " needed); " +
         counts(season, c, a, b);
}

//-----------------------------------------------------------------------------
// Sequential
//-----------------------------------------------------------------------------

SequentialState sequential_state(const SequentialTest& test, int64_t wins, int64_t losses, int64_t ties) {
  SequentialState state;
  // The two limits on the log likelihood ratio. With alpha and beta at 0.05 they are ln(0.05 /
  // 0.95) = -2.94 and ln(0.95 / 0.05) = 2.94.
  state.lower = std::log(test.beta / (1.0 - test.alpha));
  state.upper = std::log((1.0 - test.beta) / test.alpha);
  const double for_win = std::log(test.p1 / test.p0);
  const double for_loss = std::log((1.0 - test.p1) / (1.0 - test.p0));
  // A tie counts as half a win and half a loss. With p0 0.5 and p1 0.6 a win weighs 0.182 and a
  // loss -0.223, so a tie weighs about -0.02 and ties slowly lead to "not better".
  const double half_ties = static_cast<double>(ties) / 2.0;
  state.llr = (static_cast<double>(wins) + half_ties) * for_win +
              (static_cast<double>(losses) + half_ties) * for_loss;
  // For options that pass sequential_test_problem() lower is below zero and upper above it, so at
  // most one of these two conditions holds. If neither does, the decision keeps its initial value.
  if (state.llr >= state.upper) state.decision = Sequential::better;
  if (state.llr <= state.lower) state.decision = Sequential::not_better;
  return state;
}

Result<void> sequential_test_problem(const SequentialTest& test) {
  // Both ends are excluded, and NaN fails as well, since it compares false.
  const auto inside = [](double x, double low, double high) { return x > low && x < high; };
  if (!inside(test.alpha, 0.0, 0.5)) return failure_of("--alpha wants a chance above 0 and below 0.5");
  if (!inside(test.beta, 0.0, 0.5)) return failure_of("--beta wants a chance above 0 and below 0.5");
  // With p0 below p1 a win raises the ratio and a loss lowers it. Keeping both strictly between 0
  // and 1 keeps the logarithms finite.
  if (!inside(test.p0, 0.0, 1.0) || !inside(test.p1, 0.0, 1.0) || !(test.p0 < test.p1)) {
    return failure_of("--p0 and --p1 want chances above 0 and below 1, --p0 below --p1");
  }
  return {};
}

}  // namespace kartpilot::season
