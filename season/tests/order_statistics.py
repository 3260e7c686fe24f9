#!/usr/bin/env python3
"""Distribution-free 95 % intervals for a median, in exact integer arithmetic,
to check the season's statistics against.

  order_statistics.py ranks N        one line "n k" for n = 0..N
  order_statistics.py interval V...  "low high" of the values, or "none"

With n values sorted, x(k) .. x(n + 1 - k) (1-based) holds the median with
probability 1 - 2 P(B < k), B binomial (n, 1/2); k is the largest rank with
P(B < k) <= 1/40, 0 when even k = 1 is too wide a claim.
"""
import sys


def rank(n):
    k = 0
    whole = 2 ** n
    term = 1   # C(n, i)
    below = 0  # 2^n P(B < i + 1), summed as whole numbers
    for i in range(0, (n + 1) // 2):
        below += term
        if 40 * below > whole:
            break
        k = i + 1
        term = term * (n - i) // (i + 1)
    return k


def main(args):
    if len(args) == 2 and args[0] == "ranks":
        for n in range(0, int(args[1]) + 1):
            print(n, rank(n))
    elif len(args) >= 1 and args[0] == "interval":
        values = sorted(float(v) for v in args[1:])
        k = rank(len(values))
        print("none" if k == 0 else f"{values[k - 1]:g} {values[len(values) - k]:g}")
    else:
        sys.exit(__doc__)


main(sys.argv[1:])
