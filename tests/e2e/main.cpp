// The main of the end-to-end programs. ctest runs each program whole, so a
// program whose tests passed but for some that were skipped (a tool such as
// tmux missing) ends with 77, which ctest counts as skipped, not as passed.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return result;
}
