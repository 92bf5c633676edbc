// Number texts, the upper case of file names, and the random sequence.
#pragma once

#include <string>
#include <vector>

namespace mrak {

enum class Precision { Single, Double };

// A minus sign or a blank, then the digits; no point for a whole value, no
// trailing zeros, no zero before the point below 1. At most 7 significant
// digits for Single (the value is first rounded to single precision), 16 for
// Double. 29 -> " 29", -1 -> "-1", 0.5 -> " .5". There is no exponent form:
// large values are written out with zeros after their significant digits
// (1e8 -> " 100000000") and small ones with zeros after the point, so that
// TextToNumber reads every number text back. Infinities and NaN give " inf",
// "-inf" and " nan" (a single value beyond the single range is an infinity).
std::string NumberToText(double value, Precision precision = Precision::Single);

// Blanks skipped, an optional sign, digits with at most one point; reading stops
// at the first byte that cannot continue the number. No digits gives 0.
// "12-" -> 12, " 7" -> 7, "abc" -> 0, "3.5x" -> 3.5. No exponent form. Digits
// beyond the double range give an infinity, below it 0.
double TextToNumber(const std::string& text);

// ASCII letters in upper case, as DOS stores file names.
std::string ToUpperAscii(std::string text);

// A repeatable sequence of fractions 0 <= r < 1, restarted by SeedRandom:
// x = (x * 0xFD43FD + 0xC39EC3) mod 2^24, r = x / 2^24, of period 2^24. The
// seed's bits are folded into the 24-bit state, so equal seeds give equal
// sequences and seeds a clock tick apart give different ones.
double RandomFraction();
void SeedRandom(double seed);

}  // namespace mrak
