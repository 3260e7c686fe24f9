// How sure a season's result is: intervals for medians from order
// statistics, drivers compared race by race, and finishing places.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "season/season.h"

namespace kartpilot::season {

namespace {

// Turns the outcomes of a season into numbers along two separate paths. For laps, the races that
// ran are first reduced to one median per track, seed and program; each pair of programs is then
// matched by track and seed, and the differences yield a median and its order-statistics interval.
// For places, each race with two players or more is ranked by itself, and the ranks are tallied
// per program. Nothing is kept between calls, and the season is only read.
constexpr double tail = 0.025;  // each side of a 95 % interval

// A driver's median lap in the race of this track and seed (> 0 with a
// completed lap, 0 without one) and its laps; no entry when that race did
// not run.
struct RaceMedian {
  double ticks = 0.0;
  // Borrowed from the season's outcomes, so the season must stay alive and unchanged while the map
  // is in use.
  const std::vector<int32_t>* laps = nullptr;
};
using RaceMedians = std::map<std::tuple<size_t, uint32_t, size_t>, RaceMedian>;

RaceMedians race_medians(const Season& season) {
  RaceMedians medians;
  // Races and outcomes are matched by index alone; stopping at the shorter list keeps r valid in
  // both.
  for (size_t r = 0; r < season.races.size() && r < season.outcomes.size(); ++r) {
    const RaceOutcome& outcome = season.outcomes[r];
    if (!outcome.ran) continue;
    const RacePlan& plan = season.races[r];
    for (const PlayerOutcome& p : outcome.players) {
      medians[{plan.track, plan.seed, p.program}] = {median_of(p.lap_ticks), &p.lap_ticks};
    }
  }
  return medians;
}

void add_pair(PairedDifference& d, double a, double b, std::vector<double>& differences) {
  // A median of 0 stands for no completed lap, so a race where neither has one adds nothing. With
  // a at 510 ticks and b at 525 the value is -15: negative means a was quicker.
  if (a > 0.0 && b > 0.0) {
    differences.push_back(a - b);
  } else if (a > 0.0) {
    ++d.only_a;
  } else if (b > 0.0) {
    ++d.only_b;
  }
}

PairedDifference compare(const Season& season, const RaceMedians& medians, size_t a, size_t b) {
  PairedDifference d;
  d.a = a;
  d.b = b;
  std::vector<double> differences;
  for (size_t t = 0; t < season.tracks.size(); ++t) {
    // Where the seed changes nothing, alike races are one observation, as
    // the verdicts count them.
    const bool seedless = !season.tracks[t].seed_matters && !season.settings.realtime;
    // Begun anew for each track, so equal laps on two tracks still count as two observations.
    std::set<std::pair<std::vector<int32_t>, std::vector<int32_t>>> seen;
    for (int32_t s = 1; s <= season.settings.seeds; ++s) {
      const auto seed = static_cast<uint32_t>(s);
      const auto of_a = medians.find({t, seed, a});
      const auto of_b = medians.find({t, seed, b});
      // A missing entry is a race that did not run, unlike a median of 0; it must not count as a
      // lap by one driver only.
      if (of_a == medians.end() || of_b == medians.end()) continue;
      // Both drivers' full lap lists form the key, so a pair is dropped only if neither driver's
      // laps changed. This comes before add_pair, so repeats do not raise only_a or only_b either.
      if (seedless && !seen.insert({*of_a->second.laps, *of_b->second.laps}).second) continue;
      add_pair(d, of_a->second.ticks, of_b->second.ticks, differences);
    }
  }
  d.pairs = static_cast<int32_t>(differences.size());
  d.median_ticks = median_of(differences);
  // Moves the values away, so the count and the median have to be taken first.
  d.ci = median_interval(std::move(differences));
  return d;
}

std::string seconds_text(double ticks) { return decimal(ticks / ticks_per_second, 2); }

// Laps completed and their ticks added up, for ranking.
std::pair<size_t, int64_t> standing(const PlayerOutcome& p) {
  // 64 bits wide, since the sum of many int32 laps could overflow 32 bits.
  int64_t sum = 0;
  for (int32_t lap : p.lap_ticks) sum += lap;
  return {p.lap_ticks.size(), sum};
}

bool ahead(const std::pair<size_t, int64_t>& x, const std::pair<size_t, int64_t>& y) {
  return x.first != y.first ? x.first > y.first : x.second < y.second;
}

}  // namespace

size_t median_interval_rank(size_t n) {
  // P(B < k) summed in logarithms, so that 2^-n cannot underflow the first
  // terms away for large n.
  const double ln_half = std::log(0.5);
  double log_term = static_cast<double>(n) * ln_half;  // P(B = 0)
  double below = 0.0;                                   // P(B < k) for k = i + 1
  size_t k = 0;
  // For n = 6 the first term is 1/64 = 0.016, giving k = 1; adding 6/64 makes 0.109, above the
  // tail, so k stays 1. For n = 5 the first term, 1/32 = 0.031, is already too large and k stays
  // 0.
  for (size_t i = 0; 2 * i < n; ++i) {
    below += std::exp(log_term);
    if (below > tail) break;
    k = i + 1;
    // Steps from C(n, i) to C(n, i + 1) by the factor (n - i) / (i + 1).
    log_term += std::log(static_cast<double>(n - i)) - std::log(static_cast<double>(i + 1));
  }
  return k;
}

Interval median_interval(std::vector<double> values) {
  Interval interval;
  const size_t k = median_interval_rank(values.size());
  if (k == 0) return interval;
  std::sort(values.begin(), values.end());
  interval.known = true;
  interval.low = values[k - 1];
  // The mirror of low: with 10 values k is 2, so the interval runs from the second smallest,
  // values[1], to the second largest, values[8].
  interval.high = values[values.size() - k];
  return interval;
}

std::vector<PairedDifference> paired_differences(const Season& season) {
  const RaceMedians medians = race_medians(season);
  std::vector<PairedDifference> pairs;
  for (size_t a = 0; a < season.programs.size(); ++a) {
    for (size_t b = a + 1; b < season.programs.size(); ++b) {
      pairs.push_back(compare(season, medians, a, b));
    }
  }
  return pairs;
}

std::string lap_difference_text(const Season& season, const PairedDifference& d) {
  const std::string& a = season.programs[d.a].name;
  const std::string& b = season.programs[d.b].name;
  std::string out = "lap of " + a + " minus " + b + "'s: ";
  if (d.pairs == 0) {
    out += "no pair with a lap by both";
  } else {
    out += "median " + seconds_text(d.median_ticks) + " s";
    out += d.ci.known ? " (95 % CI " + seconds_text(d.ci.low) + " to " + seconds_text(d.ci.high) + ")"
                      : " (no interval: " + std::to_string(d.pairs) + " pairs, 6 needed)";
    out += " over " + std::to_string(d.pairs) + " pair" + (d.pairs == 1 ? "" : "s");
  }
  const auto only = [](const std::string& who, int32_t n) {
    return "; a lap by " + who + " only: " + std::to_string(n) + " race" + (n == 1 ? "" : "s");
  };
  if (d.only_a > 0) out += only(a, d.only_a);
  if (d.only_b > 0) out += only(b, d.only_b);
  return out;
}

std::vector<int32_t> finishing_places(const RaceOutcome& outcome) {
  std::vector<int32_t> places;
  for (const PlayerOutcome& p : outcome.players) {
    int32_t place = 1;
    for (const PlayerOutcome& other : outcome.players) {
      // The place is one more than the number of players ahead. Equal standings are not ahead of
      // each other, and so share a place.
      if (ahead(standing(other), standing(p))) ++place;
    }
    places.push_back(place);
  }
  return places;
}

std::vector<Placing> placings(const Season& season) {
  std::vector<Placing> all(season.programs.size());
  bool together = false;
  for (size_t p = 0; p < all.size(); ++p) {
    all[p].program = p;
    all[p].places.assign(all.size(), 0);
  }
  for (size_t r = 0; r < season.races.size() && r < season.outcomes.size(); ++r) {
    const RaceOutcome& outcome = season.outcomes[r];
    if (!outcome.ran || outcome.players.size() < 2) continue;
    together = true;
    const std::vector<int32_t> places = finishing_places(outcome);
    for (size_t k = 0; k < places.size(); ++k) {
      const size_t program = outcome.players[k].program;
      const auto place = static_cast<size_t>(places[k]);
      // Both numbers become indices below, so a player outside the program list or the places
      // table is left out.
      if (program >= all.size() || place < 1 || place > all.size()) continue;
      Placing& placing = all[program];
      ++placing.races;
      ++placing.places[place - 1];
    }
  }
  if (!together) return {};
  for (Placing& placing : all) {
    double sum = 0.0;
    for (size_t k = 0; k < placing.places.size(); ++k) {
      // Places of {2, 0, 1} give (1 x 2 + 3 x 1) / 3 = 1.67.
      sum += static_cast<double>(k + 1) * placing.places[k];
    }
    placing.mean_place = placing.races > 0 ? sum / placing.races : 0.0;
  }
  return all;
}

}  // namespace kartpilot::season
