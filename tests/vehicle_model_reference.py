#!/usr/bin/env python3
"""An independent evaluation of the vehicle model, for the pinned trajectories
of tests/vehicle_test.cpp (AdvanceCar.PinnedTrajectories).

It shares no code with the driver: the motion, the lane test and the route
following are written here from their description, and every single-precision
operation is one Python double operation rounded to float32 at once. For a
single +, -, *, / or square root of float32 operands that rounding is exact
(the double result holds more than twice the float32 precision), so each value
is the correctly rounded float32 result, as the C++ code computes it with
-ffp-contract=off.

Ice draws come from glibc's rand(): this script has its own copy of glibc's
additive feedback generator (TYPE_3, seeded as srand does), and the test calls
srand(1) before an icy trajectory, which is also the sequence of a program that
never seeds.

    python3 tests/vehicle_model_reference.py            # the C++ tables
    python3 tests/vehicle_model_reference.py --verbose  # and the coverage of each case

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


def main():
    verbose = "--verbose" in sys.argv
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


if __name__ == "__main__":
    main()
