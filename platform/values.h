// Number texts, text helpers and the random sequence.
#pragma once

#include <string>

namespace mrak {

enum class Precision { Single, Double };

// A minus sign or a blank, then the digits; no point for a whole value, no
// trailing zeros, no zero before the point below 1. At most 7 significant
// digits for Single, 16 for Double. 29 -> " 29", -1 -> "-1", 0.5 -> " .5".
std::string NumberToText(double value, Precision precision = Precision::Single);

// Blanks skipped, an optional sign, digits with at most one point; reading stops
// at the first byte that cannot continue the number. No digits gives 0.
// "12-" -> 12, " 7" -> 7, "abc" -> 0, "3.5x" -> 3.5. No exponent form.
double TextToNumber(const std::string& text);

// Blanks (byte 32) removed at the start, at the end, or both.
std::string TrimLeadingBlanks(const std::string& text);
std::string TrimTrailingBlanks(const std::string& text);
std::string TrimBlanks(const std::string& text);

std::string ToUpperAscii(std::string text);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

// A repeatable sequence of fractions 0 <= r < 1, restarted by SeedRandom.
double RandomFraction();
void SeedRandom(double seed);

}  // namespace mrak
