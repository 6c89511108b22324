// Compares large outputs, such as pictures of many thousands of lines, byte for
// byte. On a difference it reports both sizes, both line counts and the first
// line that differs, with its number: a few lines, in little memory.
// GoogleTest's own diff of two strings grows with the square of their lines.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace inktyper::testing {

// A predicate-formatter: EXPECT_PRED_FORMAT2(sameText, actual, expected).
::testing::AssertionResult sameText(const char* actualExpression, const char* expectedExpression,
                                    std::string_view actual, std::string_view expected);

}  // namespace inktyper::testing
