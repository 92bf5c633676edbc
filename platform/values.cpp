// Number texts, the upper case of file names, and the random sequence.
#include "platform/values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace mrak {

namespace {

// The random sequence: x = (x * 0xFD43FD + 0xC39EC3) mod 2^24, r = x / 2^24.
// The multiplier is 1 mod 4 and the increment odd, so every one of the 2^24
// states comes round once per period.
constexpr std::uint32_t kRandomMultiplier = 0xFD43FD;
constexpr std::uint32_t kRandomIncrement = 0xC39EC3;
constexpr std::uint32_t kRandomMask = 0xFFFFFF;
constexpr std::uint32_t kRandomStart = 0x2A6F31;
std::uint32_t randomState = kRandomStart;

bool IsBlank(char c) { return c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string NumberToText(double value, Precision precision) {
  if (precision == Precision::Single) value = static_cast<double>(static_cast<float>(value));
  if (std::isnan(value)) return " nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : " inf";
  if (value == 0) return " 0";

  // The significant digits, correctly rounded, and the power of ten of the first.
  const int significant = precision == Precision::Single ? 7 : 16;
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::scientific, significant - 1);
  const char* end = result.ptr;
  const char* e = static_cast<const char*>(std::memchr(buffer, 'e', end - buffer));
  int exponent = 0;
  std::from_chars(e + 2, end, exponent);
  if (e[1] == '-') exponent = -exponent;
  std::string digits;
  for (const char* p = buffer; p < e; ++p) {
    if (IsDigit(*p)) digits += *p;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text(1, value < 0 ? '-' : ' ');
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    text += '.';
    text.append(static_cast<size_t>(-exponent - 1), '0');
    text += digits;
  } else if (exponent + 1 >= count) {
    text += digits;
    text.append(static_cast<size_t>(exponent + 1 - count), '0');
  } else {
    text += digits.substr(0, static_cast<size_t>(exponent + 1));
    text += '.';
    text += digits.substr(static_cast<size_t>(exponent + 1));
  }
  return text;
}

double TextToNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // The number as from_chars takes it: digits with at most one point.
  std::string number;
  bool point = false;
  bool anyDigit = false;
  bool wholePart = false;  // a digit other than 0 before the point
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (IsDigit(c)) {
      anyDigit = true;
      if (!point && c != '0') wholePart = true;
      number += c;
    } else if (c == '.' && !point) {
      point = true;
      number += c;
    } else {
      break;
    }
  }
  if (!anyDigit) return 0;
  double value = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    value = wholePart ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (value == 0) return 0;  // never a negative zero
  return negative ? -value : value;
}

std::string ToUpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}


double RandomFraction() {
  randomState = (randomState * kRandomMultiplier + kRandomIncrement) & kRandomMask;
  return static_cast<double>(randomState) / static_cast<double>(kRandomMask + 1);
}

void SeedRandom(double seed) {
  // Every bit of the seed's value takes part, so seeds a tick apart differ.
  std::uint64_t bits = 0;
  if (seed == 0) seed = 0;  // a negative zero seeds as zero
  std::memcpy(&bits, &seed, sizeof bits);
  bits ^= bits >> 24;
  bits ^= bits >> 48;
  randomState = static_cast<std::uint32_t>(bits) & kRandomMask;
}

}  // namespace mrak
