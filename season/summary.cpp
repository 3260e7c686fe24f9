// What a season amounts to: per driver and track, as a table and as JSON.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "season/season.h"
#include "text/text.h"

namespace kartpilot::season {

namespace {

// Widths in characters, so that names beyond ASCII keep the columns in line.
std::string pad(std::string text, size_t width) {
  // A text already wider than the column stays whole and pushes the rest of its row to the right;
  // the comparison also keeps the unsigned subtraction from wrapping. The space added on return
  // parts the columns, so "kp" at width 6 gets four spaces and then one more.
  const size_t shown = characters(text);
  if (shown < width) text.append(width - shown, ' ');
  return text + ' ';
}

// Zero ticks mean "no lap" here, because the median of no values comes out as 0.0; a dash is shown
// rather than a time of 0.00 s.
std::string seconds_cell(double ticks) {
  if (ticks <= 0.0) return "-";
  return decimal(ticks / ticks_per_second, 2) + " s";
}

// Seconds to the millisecond, so that the JSON shows 16.233 rather than
// every digit of 487 / 30.
double rounded_seconds(double ticks) {
  // Scaling by 1000 before rounding and back afterwards keeps three decimals: 490 / 30 is
  // 16.3333..., which becomes 16333 and then 16.333.
  return std::round(ticks / ticks_per_second * 1000.0) / 1000.0;
}

// The array has no owner until the caller adds it to an object, which then frees it with the rest
// of the tree. An empty list gives [] and not null.
cJSON* int_array(const std::vector<int32_t>& values) {
  cJSON* array = cJSON_CreateArray();
  for (int32_t v : values) cJSON_AddItemToArray(array, cJSON_CreateNumber(v));
  return array;
}

// A lap time in ticks and seconds, or null for both without a lap.
void add_time(cJSON* object, const std::string& key, double ticks) {
  // One test decides both keys, so a reader finds either two numbers or two nulls. The key strings
  // built here are temporaries; cJSON copies them, so they need to last just for the call.
  if (ticks <= 0.0) {
    cJSON_AddNullToObject(object, (key + "_ticks").c_str());
    cJSON_AddNullToObject(object, (key + "_seconds").c_str());
    return;
  }
  cJSON_AddNumberToObject(object, (key + "_ticks").c_str(), ticks);
  cJSON_AddNumberToObject(object, (key + "_seconds").c_str(), rounded_seconds(ticks));
}

// An interval in ticks and seconds, or null when there is none.
void add_interval(cJSON* object, const char* key, const Interval& interval) {
  if (!interval.known) {
    cJSON_AddNullToObject(object, key);
    return;
  }
  // The new object already belongs to its parent, so it is filled through this pointer and must
  // not be added a second time.
  cJSON* ci = cJSON_AddObjectToObject(object, key);
  cJSON_AddNumberToObject(ci, "low_ticks", interval.low);
  cJSON_AddNumberToObject(ci, "high_ticks", interval.high);
  cJSON_AddNumberToObject(ci, "low_seconds", rounded_seconds(interval.low));
  cJSON_AddNumberToObject(ci, "high_seconds", rounded_seconds(interval.high));
}

// The median race's lap and its interval: "17.40 s (15.03 to 18.93)".
// Without an interval the cell says why: "17.40 s (no CI: 5 races, 6
// needed)"; alike races counted once say so: "(... 1 race, 9 alike)".
std::string race_median_cell(const DriverTrack& s) {
  if (s.race_median_ticks <= 0.0) return "-";
  std::string cell = seconds_cell(s.race_median_ticks);
  const std::string alike = s.alike_races > 0 ? ", " + std::to_string(s.alike_races) + " alike" : "";
  // Five races are too few for 95 %: even the span from the smallest to the largest value misses
  // the median with probability 2 / 2^5 = 6.25 %, while six give 2 / 2^6 = 3.125 %. Alike races
  // are not in lapped_races, so ten races with the same laps count as 1 and still get no interval.
  if (!s.race_median_ci.known) {
    return cell + " (no CI: " + std::to_string(s.lapped_races) + " race" +
           (s.lapped_races == 1 ? "" : "s") + alike + ", " +
           std::to_string(pairs_needed(verdict_level)) + " needed)";
  }
  return cell + " (" + decimal(s.race_median_ci.low / ticks_per_second, 2) + " to " +
         decimal(s.race_median_ci.high / ticks_per_second, 2) + alike + ")";
}

std::string crashed_cell(const DriverTrack& s) {
  return s.crashed == 0 ? "0" : std::to_string(s.crashed) + " (" + s.crash + ")";
}

cJSON* pair_json(const Season& season, const PairedDifference& d) {
  cJSON* pair = cJSON_CreateObject();
  cJSON_AddNumberToObject(pair, "a", static_cast<double>(d.a));
  cJSON_AddNumberToObject(pair, "b", static_cast<double>(d.b));
  cJSON_AddNumberToObject(pair, "pairs", d.pairs);
  cJSON_AddNumberToObject(pair, "only_a", d.only_a);
  cJSON_AddNumberToObject(pair, "only_b", d.only_b);
  // A median difference of 0 is a real result, so its absence is decided by the number of pairs
  // and not by the value.
  if (d.pairs > 0) {
    cJSON_AddNumberToObject(pair, "median_difference_ticks", d.median_ticks);
    cJSON_AddNumberToObject(pair, "median_difference_seconds", rounded_seconds(d.median_ticks));
  } else {
    cJSON_AddNullToObject(pair, "median_difference_ticks");
    cJSON_AddNullToObject(pair, "median_difference_seconds");
  }
  add_interval(pair, "ci", d.ci);
  add_text(pair, "text", lap_difference_text(season, d));
  return pair;
}

const char* decision_word(Decision d) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a decision is added. The return after the switch serves too_few and also gives a value
  // outside the enumerators a word.
  switch (d) {
    case Decision::faster: return "faster";
    case Decision::slower: return "slower";
    case Decision::no_difference: return "no difference shown";
    case Decision::too_few: break;
  }
  return "too few races";
}

// The scale is a power of ten that sets the decimals kept: with 1e4, 2.04082 becomes 20408 and
// then 2.0408.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

cJSON* comparison_json(const Season& season, const Comparison& c) {
  cJSON* entry = cJSON_CreateObject();
  cJSON_AddNumberToObject(entry, "a", static_cast<double>(c.a));
  cJSON_AddNumberToObject(entry, "b", static_cast<double>(c.b));
  // A pooled comparison is not tied to one track, so c.track is left unread here; the null is how
  // a reader of the JSON tells it from the comparisons per track.
  if (c.pooled) {
    cJSON_AddNullToObject(entry, "track");
  } else {
    add_text(entry, "track", season.tracks[c.track].label);
  }
  // These figures are written whatever the outcome, zeros included, so one loop does for them. The
  // p values stay unrounded, which keeps a very small one from turning into 0.
  const std::pair<const char*, double> figures[] = {
      {"wins", c.wins},           {"losses", c.losses},
      {"ties", c.ties},           {"alike_counted_once", c.repeats},
      {"unfinished_a", c.unfinished_a}, {"unfinished_b", c.unfinished_b},
      {"sign_test_p", c.p},       {"corrected_p", c.p_corrected},
      {"timed_pairs", c.timed}};
  for (const auto& [key, value] : figures) cJSON_AddNumberToObject(entry, key, value);
  // The effect and its interval are tested apart, because a few timed pairs are enough for a
  // median but not for an interval around it.
  if (c.timed > 0) {
    cJSON_AddNumberToObject(entry, "effect_percent", rounded(c.effect_percent, 1e4));
  } else {
    cJSON_AddNullToObject(entry, "effect_percent");
  }
  if (c.effect_ci.known) {
    cJSON* ci = cJSON_AddObjectToObject(entry, "effect_ci_percent");
    cJSON_AddNumberToObject(ci, "low", rounded(c.effect_ci.low, 1e4));
    cJSON_AddNumberToObject(ci, "high", rounded(c.effect_ci.high, 1e4));
  } else {
    cJSON_AddNullToObject(entry, "effect_ci_percent");
  }
  cJSON_AddStringToObject(entry, "decision", decision_word(c.decision));
  add_text(entry, "verdict", verdict(season, c));
  return entry;
}

cJSON* placing_json(const Placing& placing) {
  cJSON* entry = cJSON_CreateObject();
  cJSON_AddNumberToObject(entry, "driver", static_cast<double>(placing.program));
  cJSON_AddNumberToObject(entry, "races", placing.races);
  // Element k counts the finishes at place k + 1, the same reading that statistics_lines gives the
  // list.
  cJSON_AddItemToObject(entry, "places", int_array(placing.places));
  cJSON_AddNumberToObject(entry, "mean_place", std::round(placing.mean_place * 1000.0) / 1000.0);
  return entry;
}

cJSON* statistics_json(const Season& season) {
  cJSON* statistics = cJSON_CreateObject();
  // The two methods described here have opposite signs. With a median lap of 500 ticks for a and
  // 490 for b, the pair's difference is +10 ticks but the effect is (490 - 500) / 500 = -2 %; both
  // say that a is slower. The texts are fixed, so a change in the calculation has to be repeated
  // in them.
  cJSON_AddStringToObject(statistics, "method",
                          "95 % intervals for medians from order statistics (binomial, p = 1/2); "
                          "pairs: per track and seed, driver a's median lap minus driver b's");
  cJSON_AddStringToObject(statistics, "verdict_method",
                          "per pair (track and seed) a win, loss or tie, a non-finisher losing to a "
                          "finisher; exact two-sided sign test without the ties at 5 %; effect: "
                          "median of (b - a) / a in per cent over the pairs both finished and not "
                          "alike, with its 95 % order-statistics interval");
  // Two drivers form a single pair, which leaves nothing to correct; three form three pairs. The
  // heading in statistics_lines makes the same test, and the two must stay in step.
  cJSON_AddStringToObject(statistics, "correction", season.programs.size() > 2 ? "holm" : "none");
  cJSON* verdicts = cJSON_AddArrayToObject(statistics, "verdicts");
  for (const Comparison& c : comparisons(season)) cJSON_AddItemToArray(verdicts, comparison_json(season, c));
  cJSON* pairs = cJSON_AddArrayToObject(statistics, "pairs");
  for (const PairedDifference& d : paired_differences(season)) cJSON_AddItemToArray(pairs, pair_json(season, d));
  cJSON* places = cJSON_AddArrayToObject(statistics, "placings");
  for (const Placing& p : placings(season)) cJSON_AddItemToArray(places, placing_json(p));
  return statistics;
}

// 1st, 2nd, 3rd, 4th ... 11th, 12th, 13th, 21st.
std::string ordinal(size_t n) {
  const size_t last = n % 10;
  // The teens are judged by the last two digits, so 112 gives 12 and "th", while 121 gives 21 and
  // falls through to its last digit, "st".
  const bool teen = n % 100 >= 11 && n % 100 <= 13;
  std::string out = std::to_string(n);
  // The conditions are tried from left to right: "th" has to come first, or 11 would become
  // "11st". What is left at the end can only be a 3, hence "rd".
  out.append(teen || last == 0 || last > 3 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : "rd");
  return out;
}

// Below the table: a verdict per pair of drivers, then where they finished.
std::string statistics_lines(const Season& season) {
  std::string out;
  const std::vector<Comparison> all = comparisons(season);
  if (!all.empty()) {
    out += "\ndrivers compared (a pair is one track and seed; exact sign test without the ties, 5 %";
    out += season.programs.size() > 2 ? ", Holm's correction over the pairs of drivers):\n" : "):\n";
  }
  const size_t drivers = season.programs.size();
  // When races are run together, the drivers share the front slot evenly only if the seeds divide
  // by their number. With 5 seeds and 2 drivers the remainder is 1, so one driver starts ahead
  // three times and the other twice, and the note is printed. The cast keeps the remainder signed
  // like the seeds.
  if (!all.empty() && season.settings.together && season.settings.seeds % static_cast<int32_t>(drivers) != 0) {
    out += "  (start slots turn with the seed, but " + std::to_string(season.settings.seeds) +
           " seeds are no multiple of " + std::to_string(drivers) +
           " drivers: some start ahead more often; give --seeds a multiple of " +
           std::to_string(drivers) + ")\n";
  }
  const std::vector<PairedDifference> laps = paired_differences(season);
  // Index into laps, moved on once per pair of drivers. It relies on comparisons and
  // paired_differences going through the pairs in the same order; otherwise a lap line would land
  // below the wrong pair.
  size_t pair_of_drivers = 0;
  for (const Comparison& c : all) {
    out += (c.pooled ? "  " : "    ") + plain_text(verdict(season, c)) + "\n";
    // The lap difference belongs under the last of a pair's lines per track, so it waits for the
    // track with the highest index. Pooled comparisons are ruled out first, as their track says
    // nothing.
    const bool last_track = !c.pooled && c.track + 1 == season.tracks.size();
    if (last_track && pair_of_drivers < laps.size()) {
      out += "    " + plain_text(lap_difference_text(season, laps[pair_of_drivers++])) + "\n";
    }
  }
  const std::vector<Placing> places = placings(season);
  if (!places.empty()) out += "\nfinishing places (races together):\n";
  for (const Placing& p : places) {
    out += "  " + plain_text(season.programs[p.program].name) + ": mean place " +
           decimal(p.mean_place, 2) + " over " + std::to_string(p.races) + " races;";
    // With places {3, 1} this appends " 1st 3 2nd 1".
    for (size_t k = 0; k < p.places.size(); ++k) {
      out.append(" ").append(ordinal(k + 1)).append(" ").append(std::to_string(p.places[k]));
    }
    out += "\n";
  }
  return out;
}

cJSON* race_json(const Season& season, size_t r) {
  // Plans and outcomes are matched by index alone, so season.outcomes needs an entry for each
  // race, including those that did not run.
  const RacePlan& plan = season.races[r];
  const RaceOutcome& outcome = season.outcomes[r];
  cJSON* race = cJSON_CreateObject();
  add_text(race, "folder", plan.folder);
  add_text(race, "track", season.tracks[plan.track].label);
  cJSON_AddNumberToObject(race, "seed", plan.seed);
  cJSON_AddBoolToObject(race, "ran", outcome.ran);
  if (outcome.ran) {
    cJSON_AddNullToObject(race, "error");
  } else {
    add_text(race, "error", outcome.error);
  }
  cJSON_AddNumberToObject(race, "seconds", std::round(outcome.seconds * 1000.0) / 1000.0);
  cJSON* players = cJSON_AddArrayToObject(race, "players");
  for (const PlayerOutcome& p : outcome.players) {
    cJSON* player = cJSON_CreateObject();
    cJSON_AddNumberToObject(player, "driver", static_cast<double>(p.program));
    // A negative id marks a driver without a player in the result, and its name is then null as
    // well.
    if (p.id >= 0) {
      cJSON_AddNumberToObject(player, "id", p.id);
      add_text(player, "name", p.name);
    } else {
      cJSON_AddNullToObject(player, "id");
      cJSON_AddNullToObject(player, "name");
    }
    cJSON_AddBoolToObject(player, "finished", p.finished);
    cJSON_AddItemToObject(player, "lap_ticks", int_array(p.lap_ticks));
    add_time(player, "best_lap", p.best_lap_ticks);
    cJSON_AddNumberToObject(player, "missed_answers", p.missed_answers);
    // Here 0 is a proper exit status and is written as a number, whereas for the signal below 0
    // means that there was none.
    if (p.exit_status >= 0) {
      cJSON_AddNumberToObject(player, "exit_status", p.exit_status);
    } else {
      cJSON_AddNullToObject(player, "exit_status");
    }
    if (p.signal > 0) {
      cJSON_AddNumberToObject(player, "signal", p.signal);
    } else {
      cJSON_AddNullToObject(player, "signal");
    }
    cJSON_AddItemToArray(players, player);
  }
  return race;
}

cJSON* summary_json(const Season& season, const DriverTrack& s) {
  cJSON* entry = cJSON_CreateObject();
  cJSON_AddNumberToObject(entry, "driver", static_cast<double>(s.program));
  add_text(entry, "driver_name", season.programs[s.program].name);
  add_text(entry, "track", season.tracks[s.track].label);
  cJSON_AddNumberToObject(entry, "races", s.races);
  cJSON_AddNumberToObject(entry, "ran", s.ran);
  cJSON_AddNumberToObject(entry, "finished", s.finished);
  cJSON_AddNumberToObject(entry, "laps", s.laps);
  add_time(entry, "best_lap", s.best_lap_ticks);
  add_time(entry, "median_lap", s.median_lap_ticks);
  // The spread is tested by laps and not by its own value, because a single race with laps has a
  // true spread of 0.
  if (s.laps > 0) {
    cJSON_AddNumberToObject(entry, "spread_ticks", s.spread_ticks);
    cJSON_AddNumberToObject(entry, "spread_seconds", rounded_seconds(s.spread_ticks));
  } else {
    cJSON_AddNullToObject(entry, "spread_ticks");
    cJSON_AddNullToObject(entry, "spread_seconds");
  }
  cJSON_AddNumberToObject(entry, "missed_answers", s.missed_answers);
  cJSON_AddNumberToObject(entry, "crashed", s.crashed);
  if (s.crashed > 0) {
    add_text(entry, "crash", s.crash);
  } else {
    cJSON_AddNullToObject(entry, "crash");
  }
  cJSON_AddNumberToObject(entry, "lapped_races", s.lapped_races);
  cJSON_AddNumberToObject(entry, "alike_races", s.alike_races);
  add_time(entry, "race_median_lap", s.race_median_ticks);
  add_interval(entry, "race_median_lap_ci", s.race_median_ci);
  return entry;
}

}  // namespace

namespace {

// The vector is taken by value, so sorting leaves the caller's laps in the order they were driven.
// No values give 0.0, which the cells and the JSON then show as no lap.
template <typename T>
double middle(std::vector<T> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  if (values.size() % 2 == 1) return static_cast<double>(values[mid]);
  // For an even count the two middle values are averaged: {500, 490} sorts to 490, 500 and gives
  // 495. Both are converted before the addition, so the sum cannot overflow int32_t.
  return (static_cast<double>(values[mid - 1]) + static_cast<double>(values[mid])) / 2.0;
}

}  // namespace

double median_of(std::vector<int32_t> values) { return middle(std::move(values)); }

double median_of(std::vector<double> values) { return middle(std::move(values)); }

// Builds one row for each track and driver, grouped by track, even where no race ran. For each row
// it goes through the races once and gathers two views: the laps pooled together, and one best and
// one median per race. The second view feeds the spread and the interval, where a race counts as
// one observation however many laps it had.
std::vector<DriverTrack> summarise(const Season& season) {
  std::vector<DriverTrack> summary;
  for (size_t t = 0; t < season.tracks.size(); ++t) {
    for (size_t p = 0; p < season.programs.size(); ++p) {
      DriverTrack s;
      s.program = p;
      s.track = t;
      std::vector<int32_t> laps;
      std::vector<int32_t> race_bests;
      std::vector<double> race_medians;
      std::set<std::vector<int32_t>> seen;
      // Where the seed changes nothing and the timing is not real time, races with the same laps
      // are repeats and not new evidence. Three races of {500, 490} give 6 laps and a median lap
      // of 495, but one lapped race and two alike ones.
      const bool seedless = !season.tracks[t].seed_matters && !season.settings.realtime;
      for (size_t r = 0; r < season.races.size(); ++r) {
        const RacePlan& plan = season.races[r];
        if (plan.track != t) continue;
        // A race need not include this driver. One that was planned but did not run still counts
        // in races, which is the denominator of the "finished" column.
        if (std::find(plan.programs.begin(), plan.programs.end(), p) == plan.programs.end()) continue;
        ++s.races;
        const RaceOutcome& outcome = season.outcomes[r];
        if (!outcome.ran) continue;
        ++s.ran;
        for (const PlayerOutcome& player : outcome.players) {
          if (player.program != p) continue;
          if (player.finished) ++s.finished;
          s.missed_answers += player.missed_answers;
          // The increment happens only for a crash, and its old value is 0 just once, so the text
          // kept is that of the first crash.
          if (crashed(player) && s.crashed++ == 0) s.crash = crash_text(player);
          laps.insert(laps.end(), player.lap_ticks.begin(), player.lap_ticks.end());
          // The order of the tests matters: insert is reached only for a race with laps on a
          // seedless track, and it both looks the laps up and remembers them. A race without laps
          // enters neither branch. The pooled laps, finishes and missed answers above still
          // include the alike races.
          if (!player.lap_ticks.empty() && seedless && !seen.insert(player.lap_ticks).second) {
            ++s.alike_races;
          } else if (!player.lap_ticks.empty()) {
            race_bests.push_back(*std::min_element(player.lap_ticks.begin(), player.lap_ticks.end()));
            race_medians.push_back(median_of(player.lap_ticks));
          }
        }
      }
      s.laps = static_cast<int32_t>(laps.size());
      if (!laps.empty()) {
        s.best_lap_ticks = *std::min_element(laps.begin(), laps.end());
        s.median_lap_ticks = median_of(laps);
        // race_bests cannot be empty here: the first race with laps is never alike, so it has left
        // its best. Race bests of 490, 500 and 487 give a spread of 13 ticks.
        auto [low, high] = std::minmax_element(race_bests.begin(), race_bests.end());
        s.spread_ticks = *high - *low;
      }
      s.lapped_races = static_cast<int32_t>(race_medians.size());
      s.race_median_ticks = median_of(race_medians);
      // The medians are moved away here, so their count and their own median have to be taken
      // first.
      s.race_median_ci = median_interval(std::move(race_medians));
      summary.push_back(s);
    }
  }
  return summary;
}

std::string season_table(const Season& season, const std::vector<DriverTrack>& summary) {
  // The least widths are the lengths of the headings "driver" and "track", and 21 below is that of
  // "median race (95 % CI)". Names and labels are turned into plain text before they are measured,
  // so the width fits what is printed.
  size_t driver_width = 6;
  size_t track_width = 5;
  std::vector<std::string> drivers;
  std::vector<std::string> tracks;
  for (const Program& p : season.programs) drivers.push_back(plain_text(p.name));
  for (const TrackEntry& t : season.tracks) tracks.push_back(plain_text(t.label));
  for (const std::string& d : drivers) driver_width = std::max(driver_width, characters(d));
  for (const std::string& t : tracks) track_width = std::max(track_width, characters(t));
  size_t race_width = 21;
  for (const DriverTrack& s : summary) race_width = std::max(race_width, characters(race_median_cell(s)));
  std::string out = pad("track", track_width) + pad("driver", driver_width) + pad("finished", 9) +
                    pad("laps", 6) + pad("best lap", 10) + pad("median lap", 11) +
                    pad("median race (95 % CI)", race_width) + pad("spread", 9) + pad("missed", 7) +
                    "crashed\n";
  for (const DriverTrack& s : summary) {
    std::string finished = std::to_string(s.finished) + "/" + std::to_string(s.races);
    out += pad(tracks[s.track], track_width) + pad(drivers[s.program], driver_width) + pad(finished, 9) +
           pad(std::to_string(s.laps), 6) + pad(seconds_cell(s.best_lap_ticks), 10) +
           pad(seconds_cell(s.median_lap_ticks), 11) + pad(race_median_cell(s), race_width) +
           pad(s.laps > 0 ? decimal(s.spread_ticks / ticks_per_second, 2) + " s" : "-", 9) +
           pad(std::to_string(s.missed_answers), 7) + crashed_cell(s) + "\n";
  }
  out += statistics_lines(season);
  // Races without a result are listed one by one with their reason, since in the rows above they
  // show up merely as a gap between finished and races.
  for (size_t r = 0; r < season.races.size(); ++r) {
    if (season.outcomes[r].ran) continue;
    out += "not run: " + season.races[r].folder + ": " + plain_text(season.outcomes[r].error) + "\n";
  }
  for (const DriverTrack& s : summary) {
    if (s.crashed == 0) continue;
    out += "crashed: " + drivers[s.program] + " on " + tracks[s.track] + " in " + std::to_string(s.crashed) +
           " of " + std::to_string(s.ran) + " races (first: " + plain_text(s.crash) + ")\n";
  }
  return out;
}

std::string season_json(const Season& season, const std::vector<DriverTrack>& summary) {
  // Everything below is attached to this root, directly or through a parent, and is freed with it;
  // the raw pointers are valid only as long as it lives.
  Json root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "version", season_json_version);
  cJSON* settings = cJSON_AddObjectToObject(root.get(), "settings");
  cJSON_AddNumberToObject(settings, "seeds", season.settings.seeds);
  cJSON_AddBoolToObject(settings, "together", season.settings.together);
  if (season.settings.laps > 0) {
    cJSON_AddNumberToObject(settings, "laps", season.settings.laps);
  } else {
    cJSON_AddNullToObject(settings, "laps");
  }
  cJSON_AddStringToObject(settings, "mode", season.settings.realtime ? "realtime" : "lockstep");
  cJSON_AddNumberToObject(settings, "jobs", season.settings.jobs);
  add_text(settings, "arena", season.settings.arena);
  cJSON_AddBoolToObject(root.get(), "interrupted", season.interrupted);
  // A summary of folders (jobs 0) saw no wall time: null rather than a
  // figure that means something else.
  if (season.settings.jobs > 0) {
    cJSON_AddNumberToObject(root.get(), "seconds", std::round(season.seconds * 1000.0) / 1000.0);
  } else {
    cJSON_AddNullToObject(root.get(), "seconds");
  }
  // The sum of the races' own durations. With several jobs at once it can exceed the wall time
  // above: two races of 10 s side by side add up to 20.
  double own = 0.0;
  for (const RaceOutcome& o : season.outcomes) own += o.seconds;
  cJSON_AddNumberToObject(root.get(), "race_seconds", std::round(own * 1000.0) / 1000.0);

  cJSON* drivers = cJSON_AddArrayToObject(root.get(), "drivers");
  for (size_t i = 0; i < season.programs.size(); ++i) {
    cJSON* d = cJSON_CreateObject();
    cJSON_AddNumberToObject(d, "index", static_cast<double>(i));
    add_text(d, "name", season.programs[i].name);
    cJSON_AddItemToObject(d, "command", string_array(season.programs[i].command));
    cJSON_AddItemToArray(drivers, d);
  }
  cJSON* tracks = cJSON_AddArrayToObject(root.get(), "tracks");
  for (size_t t = 0; t < season.tracks.size(); ++t) {
    cJSON* track = cJSON_CreateObject();
    add_text(track, "label", season.tracks[t].label);
    add_text(track, "file", season.tracks[t].file);
    // The arena's name of the track, from the first race that ran on it.
    std::string name;
    // The search ends at the first name that is not empty. If no race ran on the track, the name
    // stays an empty string and does not become null.
    for (size_t r = 0; r < season.races.size() && name.empty(); ++r) {
      if (season.races[r].track == t && season.outcomes[r].ran) name = season.outcomes[r].track_name;
    }
    add_text(track, "name", name);
    cJSON_AddItemToArray(tracks, track);
  }
  cJSON* races = cJSON_AddArrayToObject(root.get(), "races");
  for (size_t r = 0; r < season.races.size(); ++r) cJSON_AddItemToArray(races, race_json(season, r));
  cJSON* results = cJSON_AddArrayToObject(root.get(), "summary");
  for (const DriverTrack& s : summary) cJSON_AddItemToArray(results, summary_json(season, s));
  cJSON_AddItemToObject(root.get(), "statistics", statistics_json(season));

  // cJSON_Print allocates the text apart from the tree, so it needs its own release through
  // cJSON_free. It returns null when it fails, and the caller then gets an empty string without
  // the closing newline.
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(root.get()), cJSON_free);
  return text ? std::string(text.get()) + "\n" : std::string();
}

}  // namespace kartpilot::season
