#!/usr/bin/env python3
"""Prints the boundary cases of real_field_test.cpp: for each (w, d) of the program's G items,
the values of its format next to the three places where the form or the digit count changes
(0.1 after rounding to d digits, 10^d after rounding, 1 after rounding), both signs, with the
field each must give. Everything is computed with exact rationals. The form is chosen on the
probe's digits, rounded at 9, 17 or 35 places (binary32, binary64, binary128) and to at most w
digits; near the boundaries of binary128 items that second rounding decides.

Run:  python3 tests/output/make_field_cases.py
"""
from fractions import Fraction as F

FORMATS = {"binary32": (8, 23), "binary64": (11, 52), "binary128": (15, 112)}
ITEMS = [("binary32", 15, 6), ("binary64", 24, 15), ("binary32", 30, 19),
         ("binary128", 30, 24), ("binary64", 30, 16), ("binary128", 36, 30)]


def nearest_bits(q, kind):
    """The bits of the format's value nearest to the positive rational q (normal range)."""
    exponent_width, fraction_width = FORMATS[kind]
    bias = (1 << (exponent_width - 1)) - 1
    e = q.numerator.bit_length() - q.denominator.bit_length()
    while F(2) ** e > q:
        e -= 1
    while F(2) ** (e + 1) <= q:
        e += 1
    n = round_half_even(q / F(2) ** (e - fraction_width))
    if n == 1 << (fraction_width + 1):
        n >>= 1
        e += 1
    return ((e + bias) << fraction_width) | (n - (1 << fraction_width))


def value(bits, kind):
    exponent_width, fraction_width = FORMATS[kind]
    bias = (1 << (exponent_width - 1)) - 1
    field = (bits >> fraction_width) & ((1 << exponent_width) - 1)
    significand = (1 << fraction_width) | (bits & ((1 << fraction_width) - 1))
    return F(significand) * F(2) ** (field - bias - fraction_width)


def round_half_even(y):
    n = y.numerator // y.denominator
    r = y - n
    return n + 1 if r > F(1, 2) or (r == F(1, 2) and n % 2) else n


def decimal_exponent(x):
    """u with 10^(u-1) <= x < 10^u."""
    u = 0
    while F(10) ** u <= x:
        u += 1
    while F(10) ** (u - 1) > x:
        u -= 1
    return u


def probe_digits(x, kind, w, d):
    """The probe: x rounded at a fixed number of places after the point, at most w digits."""
    places = {"binary32": 9, "binary64": 17, "binary128": 35}[kind]
    places = d + 2 if d > places else places
    u = decimal_exponent(x)
    count = min(places + u, w)
    if count < 1:
        return "", u
    n = round_half_even(x * F(10) ** (count - u))
    if n == 10 ** count:
        u += 1
        if count < w:
            count += 1
        n = 10 ** (count - 1)
    return str(n), u


def field(x, negative, kind, w, d):
    # The form: the fixed one for 0.1 <= |x| < 10^d after rounding to d digits, that rounding
    # judged on the probe's digits.
    digits, u = probe_digits(x, kind, w, d)
    fixed = False
    if digits and -1 <= u <= d:
        if digits[:d] == "9" * d and len(digits) > d and digits[d] >= "5":
            fixed = u < d
            u += 1
        else:
            fixed = u != -1
    if fixed:
        f = d - u
        digits = str(round_half_even(x * F(10) ** f)).rjust(f + 1, "0")
        integer, fraction = digits[: len(digits) - f], digits[len(digits) - f:]
        body = ("" if integer == "0" else integer) + "." + fraction
        width = w - 4
        if integer == "0" and len(body) + negative < width:
            body = "0" + body
        body = ("-" if negative else "") + body
        return "*" * w if len(body) > width else body.rjust(width) + "    "
    u = decimal_exponent(x)
    n = round_half_even(x * F(10) ** (d + 1 - u))
    if n == 10 ** (d + 1):
        n //= 10
        u += 1
    digits, exponent = str(n), u - 1
    magnitude = str(abs(exponent))
    sign = "-" if exponent < 0 else "+"
    exponent_part = "E" + sign + magnitude.rjust(2, "0") if len(magnitude) <= 2 else sign + magnitude
    body = ("-" if negative else "") + digits[0] + "." + digits[1:] + exponent_part
    return "*" * w if len(body) > w else body.rjust(w)


def main():
    for kind, w, d in ITEMS:
        boundaries = [F(1, 10) - F(5, 10 ** (d + 2)), F(10) ** d - F(1, 2), 1 - F(5, 10 ** (d + 1))]
        sign_bit = 1 << (sum(FORMATS[kind]))
        for boundary in boundaries:
            nearest = nearest_bits(boundary, kind)
            for bits in (nearest - 1, nearest, nearest + 1):
                for negative in (False, True):
                    text = field(value(bits, kind), negative, kind, w, d)
                    pattern = bits | (sign_bit if negative else 0)
                    if kind == "binary128":
                        literal = "binary128(0x%016x, 0x%016x)" % (pattern >> 64, pattern % 2**64)
                    else:
                        literal = "%s(0x%0*x)" % (kind, 8 if kind == "binary32" else 16, pattern)
                    print('    {%s, %d, %d, "%s"},' % (literal, w, d, text))


if __name__ == "__main__":
    main()
