/*
 * Trims, joins, counts and compares short texts; each function builds its result anew and leaves
 * its arguments as they were.
 */
#include "util/text.h"

#include "platform/values.h"

namespace mrak {

namespace {

bool IsBlank(char c) { return c == ' '; }

}  // namespace

std::string TrimLeadingBlanks(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  // In a text of blanks alone, start equals the size, for which substr gives an empty text and
  // does not throw.
  return text.substr(start);
}

std::string TrimTrailingBlanks(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string TrimBlanks(const std::string& text) { return TrimLeadingBlanks(TrimTrailingBlanks(text)); }

std::string ListedWithAnd(const std::vector<std::string>& texts) {
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Of three texts, the second follows ", " and the last " and ".
    if (i > 0) text += i + 1 == texts.size() ? " and " : ", ";
    text += texts[i];
  }
  return text;
}

std::string Counted(const std::string& count, const std::string& word) {
  // The count is compared as text, so only exactly "1" gives the singular.
  return count + " " + word + (count == "1" ? "" : "s");
}

std::string Counted(long long count, const std::string& word) { return Counted(std::to_string(count), word); }

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ToUpperAscii(a) == ToUpperAscii(b);
}

}  // namespace mrak
