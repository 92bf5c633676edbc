/*
 * Explains in a test failure how a file's bytes differ from the contents it may hold.
 * ContentIsOneOf wraps ContentMismatch as a GoogleTest assertion; an empty string from
 * ContentMismatch means a match. For each candidate that fails, the text gains its length, the
 * first differing offset and a short escaped excerpt of both sides.
 */
#include "tests/support/file_contents.h"

#include <algorithm>
#include <cstdio>

namespace mrak::testing {

namespace {

constexpr std::size_t kContext = 8;  // bytes shown on each side of the first difference

std::string Byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Bytes from..to of the content as a C string: quoted, a quote, a backslash,
// CR and LF escaped, and every other byte that is not printable ASCII as \xNN.
std::string Excerpt(const std::string& bytes, std::size_t from, std::size_t to) {
  std::string text = from > 0 ? "..." : "";
  text += '"';
  for (std::size_t i = from; i < std::min(to, bytes.size()); ++i) {
    // Unsigned, since a negative char would be widened by %02X to eight digits and overrun what
    // escaped can hold.
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte == '\r' || byte == '\n') {
      text += byte == '\r' ? "\\r" : "\\n";
    } else if (byte >= 32 && byte < 127) {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text + '"' + (to < bytes.size() ? "..." : "");
}

// Expects unequal contents: equal ones would be reported as going on past their end. The search
// stops at the shorter length, so when one is a prefix of the other, at is that length. "abc"
// against "abcde" gives at 3 and "the file ends at byte 3".
std::string Difference(const std::string& bytes, const std::string& expected) {
  const std::size_t at =
      std::mismatch(bytes.begin(), bytes.begin() + std::min(bytes.size(), expected.size()), expected.begin()).first -
      bytes.begin();
  std::string text = std::to_string(expected.size()) + " bytes; ";
  if (at < bytes.size() && at < expected.size()) {
    text += "byte " + std::to_string(at) + " is " + Byte(bytes[at]) + " where " + Byte(expected[at]) + " is expected";
  } else if (at < expected.size()) {
    text += "the file ends at byte " + std::to_string(at);
  } else {
    text += "the file goes on past byte " + std::to_string(at);
  }
  // Clamped at 0 because the unsigned subtraction would wrap for a difference in the first bytes;
  // at 11 gives 3, at 5 gives 0.
  const std::size_t from = at > kContext ? at - kContext : 0;
  return text + ": " + Excerpt(bytes, from, at + kContext) + " where " + Excerpt(expected, from, at + kContext) +
         " is expected";
}

}  // namespace

std::string ContentMismatch(const std::string& name, const std::string& bytes,
                            const std::vector<PossibleContent>& possible) {
  if (possible.empty()) return name + " (" + std::to_string(bytes.size()) + " bytes) should not exist";
  std::string text = name + " (" + std::to_string(bytes.size()) + " bytes) is not ";
  for (std::size_t i = 0; i < possible.size(); ++i) {
    // A match with a later candidate discards the text gathered so far.
    if (bytes == possible[i].bytes) return "";
    text += (i == 0 ? "" : ", nor ") + possible[i].what + " (" + Difference(bytes, possible[i].bytes) + ")";
  }
  return text;
}

::testing::AssertionResult ContentIsOneOf(const std::string& name, const std::string& bytes,
                                          const std::vector<PossibleContent>& possible) {
  const std::string mismatch = ContentMismatch(name, bytes, possible);
  if (mismatch.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatch;
}

}  // namespace mrak::testing
