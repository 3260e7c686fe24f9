#!/usr/bin/env python3
"""Runs tests/independent_model.py in every mode and checks that the values it
computes are the values the C++ tests pin, in their order:

    trajectories  every state row and rand() value, in tests/vehicle_test.cpp
    scores        every candidate's score, in ScoreCandidate of tests/planner_test.cpp
    plans         every case's name, command bits, score and candidate, in
                  PlanCommand.ChoosesTheBestCandidate of tests/planner_test.cpp
    race          the pinned replies, in tests/game_test.cpp

    python3 tests/independent_model_check.py [MODE...]

Exits 1, naming the first value not found, when a pinned value has drifted
from what the independent model computes (or the other way round).
"""
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
BITS = {"throttle": 1, "reverse": 2, "steer_left": 4, "steer_right": 8, "drift": 16, "use_powerup": 32}


def normalised(text):
    return re.sub(r"\s+", " ", text)


def computed(mode):
    return subprocess.run([sys.executable, str(HERE / "independent_model.py"), mode], check=True,
                          capture_output=True, text=True).stdout


def source_from(file, marker):
    text = (HERE / file).read_text()
    start = text.find(marker)
    if start < 0:
        raise SystemExit(f"{file}: no {marker!r}")
    return text[start:]


def find_in_order(source, pins, file):
    """Each pin (a regular expression) matches after the previous one."""
    at = 0
    for pin in pins:
        found = re.compile(pin).search(source, at)
        if found is None:
            value = re.sub(r"\\(.)", r"\1", pin)
            print(f"{file}: the independent model computes {value!r}, which is not pinned there (in order)")
            return False
        at = found.end()
    return True


def trajectories():
    pins = []
    for line in computed("trajectories").splitlines():
        line = line.strip()
        # The rows and the rand() values; braces alone and names carry no value.
        if re.search(r"\d", line) and not line.startswith("//"):
            pins.append(re.escape(normalised(line.split("//")[0].strip())))
    return find_in_order(normalised(source_from("vehicle_test.cpp", "")), pins, "vehicle_test.cpp")


def scores():
    pins = [r"[ ,]" + re.escape(m.group(1)) + r"\}"
            for m in re.finditer(r": (-?[0-9.e+-]+f)$", computed("scores"), re.M)]
    return find_in_order(source_from("planner_test.cpp", "TEST(ScoreCandidate"), pins, "planner_test.cpp")


def plans():
    source = normalised(source_from("planner_test.cpp", "TEST(PlanCommand, ChoosesTheBestCandidate"))
    ok = True
    at = 0
    for m in re.finditer(r'\{"([^"]+)", \.\.\., (\d+), (-?[0-9.e+-]+f)\}, +// candidate (\d+)', computed("plans")):
        name, command, score, candidate = m.group(1), int(m.group(2)), m.group(3), m.group(4)
        case = re.compile(r'\{"' + re.escape(name) + r'", [^"]*?, ([a-z_| ]+|\d+), ' + re.escape(score) +
                          r"\}, // candidate " + candidate + r"\b").search(source, at)
        if case is None:
            print(f"planner_test.cpp: no case {name!r} with score {score}, candidate {candidate} (in order)")
            return False
        expression = case.group(1)
        pinned = int(expression) if expression.isdigit() else sum(BITS[w.strip()] for w in expression.split("|"))
        if pinned != command:
            print(f"planner_test.cpp: case {name!r} pins command {expression} ({pinned}); "
                  f"the independent model chooses {command}")
            ok = False
        at = case.end()
    return ok and at > 0


def race():
    pins = [re.escape(normalised(computed("race").strip()))]
    return find_in_order(normalised(source_from("game_test.cpp", "")), pins, "game_test.cpp")


def main():
    modes = {"trajectories": trajectories, "scores": scores, "plans": plans, "race": race}
    wanted = sys.argv[1:] or list(modes)
    failed = [mode for mode in wanted if not modes[mode]()]
    for mode in wanted:
        print(f"{mode}: {'drifted' if mode in failed else 'every value pinned'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
