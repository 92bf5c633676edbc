// Comparing a file's content with what it may hold, with a failure message
// that says how it differs: the file's name and size, and for each content
// it may hold, that content's size, the first byte that differs and a few
// bytes around it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mrak::testing {

// A content a file may hold, and what it is ("its old content").
struct PossibleContent {
  std::string what;
  std::string bytes;
};

// "" when `bytes`, the content of the file `name`, is one of `possible`;
// otherwise how it differs from each (or, with none possible, that the file
// should not exist).
std::string ContentMismatch(const std::string& name, const std::string& bytes,
                            const std::vector<PossibleContent>& possible);

// For EXPECT_TRUE: ContentMismatch as an assertion.
::testing::AssertionResult ContentIsOneOf(const std::string& name, const std::string& bytes,
                                          const std::vector<PossibleContent>& possible);

}  // namespace mrak::testing
