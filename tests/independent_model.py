#!/usr/bin/env python3
"""An independent evaluation of the driver's model, planner and game handling,
for the values that the tests pin:

    python3 tests/independent_model.py trajectories [--verbose]
        vehicle_test.cpp, AdvanceCar.PinnedTrajectories (--verbose: what each covers)
    python3 tests/independent_model.py scores
        planner_test.cpp, ScoreCandidate.ReversingFromStandstillLosesOne
    python3 tests/independent_model.py plans
        planner_test.cpp, PlanCommand.ChoosesTheBestCandidate (a few seconds)
    python3 tests/independent_model.py race
        game_test.cpp, ScriptedRace.OneReplyPerTickAsThePlannerDecides (about 20 s)

It shares no code with the driver: the motion, the lane test, the route
following, the candidates, the scoring, the racing line and the game handling
are written here from their description, and every single-precision operation
is one Python double operation rounded to float32 at once. For a single +, -,
*, / or square root of float32 operands that rounding is exact (the double
result holds more than twice the float32 precision), so each value is the
correctly rounded float32 result, as the C++ code computes it with
-ffp-contract=off.

Ice draws come from glibc's rand(): this script has its own copy of glibc's
additive feedback generator (TYPE_3, seeded as srand does), and the tests call
srand(1) before an icy trajectory, which is also the sequence of a program that
never seeds.

No third-party modules: struct and math only.
"""
import math
import struct
import sys

_F32 = struct.Struct("<f")
_U32 = struct.Struct("<I")


def f32(x):
    """x rounded to the nearest float32."""
    return _F32.unpack(_F32.pack(x))[0]


def bits(x):
    return _U32.unpack(_F32.pack(x))[0]


def add(a, b):
    return f32(a + b)


def sub(a, b):
    return f32(a - b)


def mul(a, b):
    return f32(a * b)


def div(a, b):
    return f32(a / b)


def sqrt(a):
    return f32(math.sqrt(a))


# The model's constants: the float32 nearest to each decimal.
TICK = f32(0.0333333351)
MASS = f32(20.0)
THRUST = f32(2500.0)
STEER_COS = f32(0.99862951)
STEER_SIN = f32(0.0523359589)
ICE_COS = f32(0.997564077)
ICE_SIN = f32(0.0697564706)
DRAG = {  # (linear, quadratic) by (mud, inside the lane)
    (False, True): (f32(3.0), f32(0.1)),
    (False, False): (f32(30.0), f32(1.0)),
    (True, True): (f32(21.0), f32(0.7)),
    (True, False): (f32(210.0), f32(7.0)),
}
BOOSTER = f32(1.2)
BANANA = f32(0.1)
BOOST = f32(1.05)
BOOST_SECONDS = f32(2.5)
GRIP = f32(0.9)
DRIFT_GRIP = f32(0.97)
RIGHT_ANGLE_COS = f32(-4.37113883e-8)
MARGIN = f32(20.0)
INNER_SQ = f32(400.0)

THROTTLE, REVERSE, LEFT, RIGHT, DRIFT = 1, 2, 4, 8, 16


class GlibcRand:
    """glibc's rand() after srand(seed): r[i] = r[i-31] + r[i-3] mod 2^32,
    output r[k + 344] >> 1, the first 34 words from the seed by 16807 * x mod
    (2^31 - 1) (Schrage's method, as glibc writes it)."""

    def __init__(self, seed=1):
        r = [seed if seed != 0 else 1]
        for _ in range(1, 31):
            hi, lo = divmod(r[-1], 127773)
            word = 16807 * lo - 2836 * hi
            if word < 0:
                word += 2147483647
            r.append(word)
        r += r[0:3]
        self.r = [w & 0xFFFFFFFF for w in r]
        self.draws = 0
        for _ in range(310):
            self._next()

    def _next(self):
        r = self.r
        word = (r[-31] + r[-3]) & 0xFFFFFFFF
        r.append(word)
        del r[0]
        return word >> 1

    def rand(self):
        self.draws += 1
        return self._next()


class Track:
    def __init__(self, tile_width, tile_height, tiles, passages, modifiers):
        self.w = tile_width
        self.h = tile_height
        self.tiles = tiles          # route tiles (x, y)
        self.passages = passages    # passage code per route index
        self.modifiers = modifiers  # (kind, x, y, width, height), in list order


def side_toward(a, b):
    if b[0] < a[0]:
        return 0
    if b[0] > a[0]:
        return 1
    if b[1] < a[1]:
        return 2
    return 3


def straight_track(length, modifiers=()):
    """A west-to-east row of 128-pixel tiles, every tile of code 1."""
    return Track(128, 128, [(i, 0) for i in range(length)], [1] * length, list(modifiers))


def ring_track(columns, rows, modifiers=()):
    """A ring of 128-pixel tiles driven clockwise from its north-west corner."""
    tiles = [(x, 0) for x in range(columns - 1)]
    tiles += [(columns - 1, y) for y in range(rows - 1)]
    tiles += [(x, rows - 1) for x in range(columns - 1, 0, -1)]
    tiles += [(0, y) for y in range(rows - 1, 0, -1)]
    n = len(tiles)
    passages = [4 * side_toward(tiles[i], tiles[i - 1]) + side_toward(tiles[i], tiles[(i + 1) % n])
                for i in range(n)]
    return Track(128, 128, tiles, passages, list(modifiers))


def centres(track):
    """Aim points at the tile centres, as the test fixtures lay them."""
    return [(f32(x * track.w + track.w // 2), f32(y * track.h + track.h // 2)) for (x, y) in track.tiles]


def tile_of(track, px, py):
    return (math.trunc(div(px, f32(track.w))), math.trunc(div(py, f32(track.h))))


def in_ring(ax, ay, outer_sq):
    r2 = add(mul(ax, ax), mul(ay, ay))
    return INNER_SQ < r2 < outer_sq


def in_lane(track, px, py, e):
    tx, ty = track.tiles[e]
    code = track.passages[e]
    w = f32(track.w)
    h = f32(track.h)
    lx = sub(px, mul(f32(tx), w))
    ly = sub(py, mul(f32(ty), h))
    outer = sub(w, MARGIN)
    outer_sq = mul(outer, outer)
    if code in (1, 4):
        return MARGIN < ly < sub(h, MARGIN)
    if code in (11, 14):
        return MARGIN < lx < sub(w, MARGIN)
    if code in (2, 8):
        return in_ring(lx, ly, outer_sq)
    if code in (6, 9):
        return in_ring(sub(w, lx), ly, outer_sq)
    if code in (3, 12):
        return in_ring(lx, sub(h, ly), outer_sq)
    if code in (7, 13):
        return in_ring(sub(w, lx), sub(h, ly), outer_sq)
    return False


def on_lane(track, px, py, p, tile):
    n = len(track.tiles)
    for e in ((p - 1) % n, p % n, (p + 1) % n):
        if track.tiles[e] == tile and in_lane(track, px, py, e):
            return True
    return False


def turn(car, c, s):
    dx, dy = car["dx"], car["dy"]
    car["dx"] = sub(mul(dx, c), mul(dy, s))
    car["dy"] = add(mul(s, dx), mul(c, dy))


def integrate(force, v, sp, k, q):
    return add(mul(div(sub(sub(force, mul(mul(q, v), sp)), mul(k, v)), MASS), TICK), v)


def advance_car(car, p, command, offset, track, route_tick, rng, seen):
    px, py = car["px"], car["py"]
    tile = tile_of(track, px, py)
    inside = on_lane(track, px, py, p, tile)
    k, q = DRAG[(False, inside)]
    kind = None
    for (m_kind, mx, my, mw, mh) in track.modifiers:
        if f32(mx) < px and f32(my) < py and px < add(f32(mx), f32(mw)) and py < add(f32(my), f32(mh)):
            kind = m_kind
            break
    if kind == "booster":
        car["vx"] = mul(car["vx"], BOOSTER)
        car["vy"] = mul(car["vy"], BOOSTER)
        k, q = f32(0.0), f32(0.0)
    elif kind == "mud":
        k, q = DRAG[(True, inside)]
    elif kind == "banana":
        car["vx"] = mul(car["vx"], BANANA)
        car["vy"] = mul(car["vy"], BANANA)
    elif kind == "oil":
        turn(car, STEER_COS, STEER_SIN)
    elif kind == "ice":
        turn(car, ICE_COS, ICE_SIN if rng.rand() % 2 == 1 else -ICE_SIN)
    seen.add((kind or "plain") + (" inside the lane" if inside else " outside the lane"))

    fx = fy = f32(0.0)
    if command & THROTTLE:
        fx, fy = mul(THRUST, car["dx"]), mul(THRUST, car["dy"])
    if command & REVERSE:
        fx, fy = sub(fx, mul(THRUST, car["dx"])), sub(fy, mul(THRUST, car["dy"]))
    if command & LEFT:
        turn(car, STEER_COS, -STEER_SIN)
    if command & RIGHT:
        turn(car, STEER_COS, STEER_SIN)
    if command & DRIFT:
        car["drift"] = 1

    vx, vy = car["vx"], car["vy"]
    sp = sqrt(add(mul(vx, vx), mul(vy, vy)))
    car["vx"] = integrate(fx, vx, sp, k, q)
    car["vy"] = integrate(fy, vy, sp, k, q)

    t = mul(f32(route_tick + offset), TICK)
    if add(mul(f32(car["boost_tick"]), TICK), BOOST_SECONDS) > t:
        car["vx"] = mul(car["vx"], BOOST)
        car["vy"] = mul(car["vy"], BOOST)
        seen.add("boost")

    g = DRIFT_GRIP if car["drift"] == 1 else GRIP
    if car["drift"] == 1:
        seen.add("drift grip")
    car["drift"] = 0

    dx, dy = car["dx"], car["dy"]
    length = sqrt(add(mul(dx, dx), mul(dy, dy)))
    ux, uy = div(dx, length), div(dy, length)
    nx = sub(mul(RIGHT_ANGLE_COS, ux), uy)
    ny = add(mul(RIGHT_ANGLE_COS, uy), ux)
    vx, vy = car["vx"], car["vy"]
    along = add(mul(ux, vx), mul(uy, vy))
    across = add(mul(vx, nx), mul(vy, ny))
    car["vx"] = add(mul(ux, along), mul(mul(nx, across), g))
    car["vy"] = add(mul(uy, along), mul(mul(ny, across), g))

    car["px"] = add(mul(car["vx"], TICK), car["px"])
    car["py"] = add(mul(car["vy"], TICK), car["py"])


def follow_route(car, p, track):
    n = len(track.tiles)
    m = p + 1
    return m if track.tiles[m % n] == tile_of(track, car["px"], car["py"]) else p


def make_car(pos, direction=(1.0, 0.0), velocity=(0.0, 0.0), drift=0, boost_tick=-9999):
    return {"px": f32(pos[0]), "py": f32(pos[1]), "dx": f32(direction[0]), "dy": f32(direction[1]),
            "vx": f32(velocity[0]), "vy": f32(velocity[1]), "drift": drift, "boost_tick": boost_tick}



# ---------------------------------------------------------------------------
# Candidates and the planner
# ---------------------------------------------------------------------------

OFF, ON, AFTER, BEFORE = 0, 1, 2, 3
# Modes of throttle, reverse, steer_left, steer_right and drift per row.
ACTION_PATTERNS = [
    (BEFORE, AFTER, OFF, OFF, OFF),
    (AFTER, OFF, ON, OFF, OFF),
    (AFTER, OFF, OFF, ON, OFF),
    (OFF, AFTER, ON, OFF, OFF),
    (OFF, AFTER, OFF, ON, OFF),
    (ON, OFF, ON, OFF, BEFORE),
    (ON, OFF, OFF, ON, BEFORE),
    (ON, OFF, BEFORE, OFF, BEFORE),
    (ON, OFF, OFF, BEFORE, BEFORE),
    (AFTER, BEFORE, AFTER, OFF, OFF),
    (AFTER, BEFORE, OFF, AFTER, OFF),
    (AFTER, BEFORE, ON, OFF, OFF),
    (AFTER, BEFORE, OFF, ON, OFF),
    (ON, OFF, BEFORE, OFF, OFF),
    (ON, OFF, OFF, BEFORE, OFF),
    (ON, OFF, BEFORE, AFTER, OFF),
    (ON, OFF, AFTER, BEFORE, OFF),
]
CANDIDATES = 17 * 61
LOOK_AHEAD = 60
STARTING_BEST = f32(-1e11)


def decode_candidate(c, i):
    row, s = ACTION_PATTERNS[c // 61], c % 61
    command = 0
    for bit, mode in zip((THROTTLE, REVERSE, LEFT, RIGHT, DRIFT), row):
        if mode == ON or (mode == AFTER and 60 - i - s <= 0) or (mode == BEFORE and 60 - i - s > 0):
            command += bit
    return command


def exchanged(command, backwards):
    drive = command & (THROTTLE | REVERSE)
    if backwards and drive in (THROTTLE, REVERSE):
        return command ^ (THROTTLE | REVERSE)
    return command


def distance(px, py, point):
    ex, ey = sub(px, point[0]), sub(py, point[1])
    return sqrt(add(mul(ex, ex), mul(ey, ey)))


def ieee_div(a, b):
    if b == 0.0:
        if a == 0.0 or a != a:
            return float("nan")
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return div(a, b)


def route_progress(points, px, py, b):
    n = len(points)
    prev, cur, nxt = points[(b - 1) % n], points[b % n], points[(b + 1) % n]
    r = distance(px, py, cur)
    u = distance(px, py, nxt)
    ddx = sub(add(sub(nxt[0], prev[0]), cur[0]), cur[0])
    ddy = sub(add(sub(nxt[1], prev[1]), cur[1]), cur[1])
    proj = ieee_div(add(mul(sub(px, cur[0]), ddx), mul(sub(py, cur[1]), ddy)),
                    add(mul(ddx, ddx), mul(ddy, ddy)))
    if proj < 0.0:
        return sub(mul(f32(b), f32(128.0)), r)
    return sub(mul(f32(b + 1), f32(128.0)), u)


def score_candidate(track, points, route_tick, p0, backwards, c, start, rng):
    car = dict(start)
    before = route_progress(points, car["px"], car["py"], p0)
    penalty = f32(0.0)
    speed_sq = add(mul(car["vx"], car["vx"]), mul(car["vy"], car["vy"]))
    if exchanged(decode_candidate(c, 0), backwards) & REVERSE and speed_sq < 2.0:
        penalty = f32(-1.0)
    p = p0
    seen = set()
    for i in range(LOOK_AHEAD):
        advance_car(car, p, exchanged(decode_candidate(c, i), backwards), i, track, route_tick, rng, seen)
        p = follow_route(car, p, track)
    return add(sub(route_progress(points, car["px"], car["py"], p), before), penalty)


def plan_command(track, points, route_tick, progress, car, backwards, rng):
    """The command and the score of the second run of the chosen candidate."""
    best, chosen = STARTING_BEST, 0
    for c in range(CANDIDATES):
        s = score_candidate(track, points, route_tick, progress, backwards, c, car, rng)
        if s > best:
            best, chosen = s, c
    score = score_candidate(track, points, route_tick, progress, backwards, chosen, car, rng)
    return exchanged(decode_candidate(chosen, 0), backwards), score, chosen



# ---------------------------------------------------------------------------
# Aim points and the game handling, for the scripted race of game_test.cpp
# ---------------------------------------------------------------------------

# Per passage code: turn sense, aim offset and line shift offset, in tiles.
Q, H = 0.25, 0.0859375
TURN_SENSE = [-9999, 0, -1, 1, 0, -9999, 1, -1, 1, -1, -9999, 0, -1, 1, 0, -9999]
AIM = [(0, 0), (Q, 0), (-Q, -Q), (-Q, Q), (-Q, 0), (0, 0), (Q, -Q), (Q, Q),
       (-Q, -Q), (Q, -Q), (0, 0), (0, Q), (-Q, Q), (Q, Q), (0, -Q), (0, 0)]
SHIFT = [(0, 0), (0, H), (H, H), (-H, H), (0, -H), (0, 0), (H, -H), (-H, -H),
         (-H, -H), (-H, H), (0, 0), (-H, 0), (H, -H), (H, H), (H, 0), (0, 0)]
# Rows a b, columns c d, each in the order left, straight, right.
SHIFT_PATTERN = [
    -1, +1, -1, -1, -1, -1, +1, -1, -1,
    +1, +1, -1, 0, 0, 0, +1, 0, -1,
    +1, +1, 0, +1, +1, -1, -1, -1, -1,
    +1, +1, +1, -1, -1, -1, +1, -1, -1,
    +1, +1, -1, +1, 0, -1, -1, -1, +1,
    +1, +1, -1, +1, +1, +1, -1, -1, -1,
    +1, -1, -1, +1, -1, -1, 0, -1, -1,
    +1, 0, -1, 0, 0, 0, -1, -1, -1,
    +1, +1, +1, +1, +1, +1, -1, -1, +1,
]


def full_line(track):
    """The racing line at skill 3 and above; every code of the route in 0..15."""
    n = len(track.tiles)
    sense = [TURN_SENSE[code] for code in track.passages]
    points = []
    for i, ((x, y), code) in enumerate(zip(track.tiles, track.passages)):
        number = (27 * (sense[i - 1] + 1) + 9 * (sense[i] + 1) + 3 * (sense[(i + 1) % n] + 1)
                  + (sense[(i + 2) % n] + 1))
        shift = f32(SHIFT_PATTERN[number]) if 0 <= number <= 80 else f32(0.0)
        aim, off = AIM[code], SHIFT[code]
        px = add(add(add(f32(x), f32(0.5)), f32(aim[0])), mul(f32(off[0]), shift))
        py = add(add(add(f32(y), f32(0.5)), f32(aim[1])), mul(f32(off[1]), shift))
        points.append((mul(px, f32(track.w)), mul(py, f32(track.h))))
    return points


def moving_backwards(car):
    a = math.atan2(car["dy"], car["dx"])
    b = math.atan2(car["vy"], car["vx"])
    d = sub(f32(b), f32(a))
    s = abs(d) + 3.1415927410125732
    w = f32(math.fmod(s, 6.2831854820251465) - 3.1415927410125732)
    return abs(w) > f32(1.5707963705062866)


BOOSTING = ("mushroom", "bigmushroom", "star")


def race_ticks(route):
    """The ticks of ScriptedRace.OneReplyPerTickAsThePlannerDecides: the own
    car moved 1/16 of the way from one route tile centre toward the next per
    tick, at 160 px/s, a rival standing on (3, 2) listed first."""
    n = len(route)
    for t in range(300):
        (fx, fy), (tx, ty) = route[(t // 16) % n], route[(t // 16 + 1) % n]
        f = div(f32(t % 16), f32(16.0))
        dx, dy = f32(tx - fx), f32(ty - fy)
        x = add(add(mul(f32(fx), f32(128.0)), f32(64.0)), mul(mul(dx, f32(128.0)), f))
        y = add(add(mul(f32(fy), f32(128.0)), f32(64.0)), mul(mul(dy, f32(128.0)), f))
        powerup = "banana" if 100 <= t < 120 else "mushroom" if 150 <= t < 160 else "none"
        rival = dict(make_car((3 * 128 + 64, 2 * 128 + 64)), powerup="none")
        own = dict(make_car((x, y), direction=(dx, dy), velocity=(mul(dx, f32(160.0)), mul(dy, f32(160.0)))),
                   powerup=powerup)
        yield [rival, own]


def race_replies(wanted):
    """The replies to the ticks listed in wanted, as the game handling answers
    them on the 7 x 3 ring of 128-pixel tiles (the route and its passages as
    the ring is drawn: clockwise from (0, 0))."""
    track = ring_track(7, 3)
    points = full_line(track)
    rng = GlibcRand(1)
    progress, tick, previous, replies = -1, 0, None, {}
    for t, cars in enumerate(race_ticks(track.tiles)):
        own = cars[1]
        if track.tiles[(progress + 1) % len(track.tiles)] == tile_of(track, own["px"], own["py"]):
            progress += 1
        tick += 1
        if previous is not None:
            for now, before in zip(cars, previous):
                now["boost_tick"] = before["boost_tick"]
                if before["powerup"] in BOOSTING and now["powerup"] != before["powerup"]:
                    now["boost_tick"] = tick
        if t in wanted:
            command = plan_command(track, points, tick, progress, own, moving_backwards(own), rng)[0]
            replies[t] = command | (32 if own["powerup"] != "none" else 0)
        previous = cars
    return replies


def everywhere(kind):
    return (kind, -100000, -100000, 1000000, 1000000)


# Each trajectory: a name, the track, the car, the start route index, the
# route's tick count, and the commands as (command, ticks) runs.
TRAJECTORIES = [
    ("in and out of the lane: throttle, steering, drift, coasting, reverse",
     straight_track(16), make_car((200, 64)), 1, 1,
     [(THROTTLE, 12), (THROTTLE | LEFT, 16), (THROTTLE | RIGHT | DRIFT, 24), (0, 6),
      (REVERSE, 8), (THROTTLE | REVERSE | LEFT, 4)]),
    ("mud inside the lane",
     straight_track(16, [everywhere("mud")]), make_car((200, 64), velocity=(140, 0)), 1, 1,
     [(THROTTLE, 20), (THROTTLE | LEFT | DRIFT, 10), (THROTTLE, 10)]),
    ("mud outside the lane",
     straight_track(16, [everywhere("mud")]), make_car((200, 14), velocity=(60, 10)), 1, 1,
     [(THROTTLE | RIGHT, 10), (THROTTLE, 20), (REVERSE | LEFT, 10)]),
    ("booster, then the lane drag",
     straight_track(32, [("booster", 150, 0, 25, 128)]), make_car((140, 64), velocity=(100, 0)), 1, 1,
     [(THROTTLE, 25), (0, 10), (THROTTLE | RIGHT, 10)]),
    ("banana, crawled through",
     straight_track(16, [("banana", 200, 0, 8, 128)]), make_car((190, 64), velocity=(140, 5)), 1, 1,
     [(THROTTLE, 40)]),
    ("oil: the heading turns while on it",
     straight_track(16, [("oil", 300, 0, 100, 128)]), make_car((200, 64), velocity=(120, 0)), 1, 1,
     [(THROTTLE, 30), (THROTTLE | LEFT, 15)]),
    ("ice: a draw of rand() per tick on it",
     straight_track(16, [("ice", 250, 0, 200, 128)]), make_car((200, 64), velocity=(110, 0)), 1, 1,
     [(THROTTLE, 20), (THROTTLE | DRIFT, 10), (THROTTLE | LEFT, 15)]),
    ("boost ending on the way round a corner, and the turn lanes",
     ring_track(6, 4), make_car((460, 64), velocity=(90, 0), boost_tick=80), 3, 100,
     [(THROTTLE, 20), (THROTTLE | RIGHT, 14), (RIGHT | DRIFT, 6), (THROTTLE | RIGHT, 10), (THROTTLE, 10)]),
]

# Planner cases on the 6 x 4 ring with its aim points at the tile centres:
# a name, the car, the route's progress and the moving-backwards flag.
PLANS = [
    ("approaching the north-east corner", make_car((560, 64), velocity=(120, 0)), 3, False),
    ("in the north-east corner", make_car((704, 70), velocity=(80, 10)), 5, False),
    ("facing the wrong way", make_car((300, 64), direction=(-1, 0)), 2, False),
    ("rolling backwards", make_car((300, 64), direction=(-1, 0), velocity=(50, 0)), 2, True),
]

# The states pinned: after these ticks (counted from 1) and after the last.
PINNED_EVERY = 10


def run(trajectory):
    name, track, car, p, route_tick, runs = trajectory
    rng = GlibcRand(1)
    seen = set()
    rows = []
    commands = [c for (c, ticks) in runs for _ in range(ticks)]
    for i, command in enumerate(commands):
        advance_car(car, p, command, i, track, route_tick, rng, seen)
        p = follow_route(car, p, track)
        if (i + 1) % PINNED_EVERY == 0 or i + 1 == len(commands):
            rows.append((i + 1, dict(car), p))
    return rows, rng, seen


def literal(x):
    text = "%.9g" % x
    if "." not in text and "e" not in text and "inf" not in text and "nan" not in text:
        text += ".0"
    return text + "f"


def print_trajectories(verbose):
    for trajectory in TRAJECTORIES:
        rows, rng, seen = run(trajectory)
        print("        // %s" % trajectory[0])
        if verbose:
            print("        //   covers: %s" % ", ".join(sorted(seen)))
        print("        %d,  // the next rand() from srand(1), after %d draws" % (rng.rand(), rng.draws - 1))
        print("        {")
        for tick, car, p in rows:
            print("            {%d, {%s, %s}, {%s, %s}, {%s, %s}, %d}," % (
                tick, literal(car["px"]), literal(car["py"]), literal(car["dx"]), literal(car["dy"]),
                literal(car["vx"]), literal(car["vy"]), p))
        print("        },")


def print_plans():
    track = ring_track(6, 4)
    points = centres(track)
    for name, car, progress, backwards in PLANS:
        command, score, chosen = plan_command(track, points, 0, progress, car, backwards, GlibcRand(1))
        print('      {"%s", ..., %d, %s},  // candidate %d' % (name, command, literal(score), chosen))


def print_race():
    wanted = (0, 1, 15, 16, 100, 159, 160, 161, 230, 299)
    replies = race_replies(wanted)
    print("      " + ", ".join("{%d, %d}" % (t, replies[t]) for t in wanted))


# Scores of single candidates on a straight of 12 tiles from (330, 64) at
# route index 2: the velocity, the moving-backwards flag and the candidate.
SCORES = [((0, 0), False, 60), ((0, 0), False, 0), ((0, 0), False, 9 * 61), ((0, 0), False, 11 * 61),
          ((0, 0), False, 61), ((0, 0), False, 3 * 61), ((0, 0), True, 0), ((0, 0), True, 60),
          ((0, 0), True, 305), ((0, 0), True, 61), ((1.4, 0.1), False, 60), ((1.0, 1.0), False, 60),
          ((10, 0), False, 60), ((-10, 0), True, 0)]


def print_scores():
    track = straight_track(12)
    for velocity, backwards, c in SCORES:
        car = make_car((330, 64), velocity=velocity)
        score = score_candidate(track, centres(track), 0, 2, backwards, c, car, GlibcRand(1))
        print("      velocity (%g, %g), %s, candidate %d: %s" % (
            velocity[0], velocity[1], "backwards" if backwards else "forwards", c, literal(score)))


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "trajectories"
    if what == "scores":
        print_scores()
    elif what == "plans":
        print_plans()
    elif what == "race":
        print_race()
    else:
        print_trajectories("--verbose" in sys.argv)


if __name__ == "__main__":
    main()
