#!/usr/bin/env python3
"""The season's verdicts worked out independently, in exact arithmetic
(fractions and whole numbers), to check its code against.

  verdicts.py sign N            "w l p" for every w, l <= N: the exact two-sided
                                sign test 2 P(B <= min(w, l)), B binomial (w + l, 1/2)
  verdicts.py holm P...         Holm's adjusted p-values, in the order given
  verdicts.py needed LEVEL      the fewest pairs for which a sign test can reach LEVEL
  verdicts.py sprt A B P0 P1 N  "w l t decision" for every w + l + t <= N: the
                                sequential probability ratio test's decision
                                (better, not_better, continue)
  verdicts.py simulate          the sequential test's error rates by simulation;
                                exit status 1 when one is out of its bound

The sequential test: each pair is a win, a loss or a tie for the candidate.
Its chance of winning a pair that is not a tie is P0 when it is not better,
P1 when it is; a tie counts half a win and half a loss. With W wins, L losses
and T ties the log-likelihood ratio is

    (W + T/2) ln(P1/P0) + (L + T/2) ln((1 - P1)/(1 - P0)),

"better" once it reaches ln((1 - B)/A), "not better" once it falls to
ln(B/(1 - A)) (Wald's bounds; A and B the chances of the two errors). Here it
is decided without logarithms: doubled and exponentiated, both sides are
fractions.
"""
import functools
import random
import sys
from fractions import Fraction


def sign_p(w, l):
    n = w + l
    k = min(w, l)
    below = sum(comb(n, i) for i in range(0, k + 1))
    return min(Fraction(1), Fraction(2 * below, 2 ** n))


def comb(n, k):
    out = 1
    for i in range(k):
        out = out * (n - i) // (i + 1)
    return out


def holm(ps):
    m = len(ps)
    order = sorted(range(m), key=lambda i: ps[i])
    adjusted = [Fraction(1)] * m
    running = Fraction(0)
    for rank, i in enumerate(order):
        running = max(running, min(Fraction(1), (m - rank) * ps[i]))
        adjusted[i] = running
    return adjusted


def needed(level):
    n = 1
    while Fraction(2, 2 ** n) > level:
        n += 1
    return n


@functools.lru_cache(maxsize=None)
def sprt(w, l, t, alpha, beta, p0, p1):
    ratio = (p1 / p0) ** (2 * w + t) * ((1 - p1) / (1 - p0)) ** (2 * l + t)
    if ratio >= ((1 - beta) / alpha) ** 2:
        return "better"
    if ratio <= (beta / (1 - alpha)) ** 2:
        return "not_better"
    return "continue"


def run_compare(rng, chances, batch, limit, settings):
    """One compare: batches of pairs until the test decides or the limit;
    (decision, pairs)."""
    win, loss = chances
    w = l = t = 0
    while w + l + t < limit:
        for _ in range(batch):
            u = rng.random()
            if u < win:
                w += 1
            elif u < win + loss:
                l += 1
            else:
                t += 1
        decision = sprt(w, l, t, *settings)
        if decision != "continue":
            return decision, w + l + t
    return "undecided", w + l + t


def simulate():
    """The error rates of compare's defaults (alpha = beta = 0.05, P0 = 0.5,
    P1 = 0.6, a batch of 6 pairs: one seed on each bundled track, at most 600
    pairs) with known chances."""
    settings = (Fraction(1, 20), Fraction(1, 20), Fraction(1, 2), Fraction(3, 5))
    rng = random.Random(26)
    runs = 2000
    failures = []

    def rate(chances, what):
        results = [run_compare(rng, chances, 6, 600, settings) for _ in range(runs)]
        return sum(1 for d, _ in results if d == what) / runs, results

    # No effect: as many wins as losses, some ties. "better" at most about
    # alpha: alpha plus three standard errors of the simulated rate.
    bound = 0.05 + 3 * (0.05 * 0.95 / runs) ** 0.5
    for chances in [(0.5, 0.5), (0.4, 0.4), (0.1, 0.1)]:
        better, _ = rate(chances, "better")
        print(f"no effect {chances}: better {better:.4f} (bound {bound:.4f})")
        if better > bound:
            failures.append(f"no effect {chances}: better in {better:.4f} of the runs")
    # Exactly the effect of P1 (0.6 of the pairs that are not ties): "not
    # better" at most about beta.
    not_better, _ = rate((0.6, 0.4), "not_better")
    print(f"effect P1: not better {not_better:.4f} (bound {bound:.4f})")
    if not_better > bound:
        failures.append(f"effect P1: not better in {not_better:.4f} of the runs")
    # A large effect, as the driver against the arena's bot: "better" in every
    # run, within 48 pairs (eight batches).
    better, results = rate((0.95, 0.05), "better")
    longest = max(p for _, p in results)
    print(f"large effect: better {better:.4f}, at most {longest} pairs")
    if better < 1.0 or longest > 48:
        failures.append(f"large effect: better in {better:.4f}, up to {longest} pairs")
    # Nothing but ties, as a lockstep driver against itself: "not better"
    # within the limit.
    decision, pairs = run_compare(rng, (0.0, 0.0), 6, 600, settings)
    print(f"only ties: {decision} after {pairs} pairs")
    if decision != "not_better":
        failures.append(f"only ties: {decision} after {pairs} pairs")
    for f in failures:
        print("out of bound:", f)
    return 1 if failures else 0


def main(args):
    if len(args) == 2 and args[0] == "sign":
        n = int(args[1])
        for w in range(n + 1):
            for l in range(n + 1):
                print(w, l, repr(float(sign_p(w, l))))
    elif len(args) >= 2 and args[0] == "holm":
        print(" ".join(repr(float(p)) for p in holm([Fraction(a) for a in args[1:]])))
    elif len(args) == 2 and args[0] == "needed":
        print(needed(Fraction(args[1])))
    elif len(args) == 6 and args[0] == "sprt":
        alpha, beta, p0, p1 = (Fraction(a) for a in args[1:5])
        n = int(args[5])
        for w in range(n + 1):
            for l in range(n + 1 - w):
                for t in range(n + 1 - w - l):
                    print(w, l, t, sprt(w, l, t, alpha, beta, p0, p1))
    elif args == ["simulate"]:
        sys.exit(simulate())
    else:
        sys.exit(__doc__)


main(sys.argv[1:])
