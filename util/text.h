// Small helpers for the texts the night tells and reads.
#pragma once

#include <string>
#include <vector>

namespace mrak {

// Blanks (byte 32) removed at the start, at the end, or both.
std::string TrimLeadingBlanks(const std::string& text);
std::string TrimTrailingBlanks(const std::string& text);
std::string TrimBlanks(const std::string& text);

// The texts joined as a sentence lists them: "a", "a and b", "a, b and c".
std::string ListedWithAnd(const std::vector<std::string>& texts);
// A count and its word, the word plural unless the count is one: "1 day",
// "11 days", "0 days". The count is given as the night tells it.
std::string Counted(const std::string& count, const std::string& word);
std::string Counted(long long count, const std::string& word);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace mrak
