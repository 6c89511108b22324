// The test support's own checks where a fault would hide others: the large-text
// comparison must fail on any difference and say where, and the tool checks
// must tell a present command from a missing one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/requires.h"
#include "tests/support/same_text.h"

namespace inktyper::testing {
namespace {

// Each case pairs two differing texts with pieces the failure message must contain. In "no newline
// at the end" both line counts are 2, as the unfinished last line counts too, so the message has
// to point at the missing newline itself.
TEST(SameText, FailsOnAnyDifferenceNamingSizesLinesAndTheFirstDifferingLine) {
  const std::string wide = std::string(200, '*') + "\n";
  std::string wideChanged = wide;
  // Index 150 is column 151. The shown part starts 36 characters before it, at index 114, and
  // takes 72 characters, so 36 stars come before the space and both ends are cut with "...".
  wideChanged[150] = ' ';
  const struct {
    const char* what;
    std::string actual;
    std::string expected;
    std::vector<std::string> said;  // each in the failure message
  } cases[] = {
      {"a line changed",
       "*\n*\n**\n*\n",
       "*\n*\n*\n*\n",
       {"size:  9 bytes, expected 8", "lines: 4, expected 4", "line 3, column 2",
        "actual:   \"**\" (length 2)", "expected: \"*\" (length 1)"}},
      {"a line missing",
       "*\n*\n",
       "*\n*\n*\n",
       {"lines: 2, expected 3", "line 3, column 1", "actual:   (the text has ended)"}},
      {"no newline at the end",
       "*\n*",
       "*\n*\n",
       {"lines: 2, expected 2", "line 2, column 2", "(length 1, no newline after it)"}},
      {"empty", "", "\n", {"size:  0 bytes, expected 1", "line 1, column 1"}},
      {"far along a wide line",
       wideChanged,
       wide,
       {"line 1, column 151", "...\"" + std::string(36, '*') + " ", "\"... (length 200)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ::testing::AssertionResult result = sameText("out", "picture", c.actual, c.expected);
    // A wrong success ends the test here, since it would carry no message to check.
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_EQ(message.rfind("out differs from picture\n", 0), 0u) << message;
    for (const std::string& text : c.said)
      EXPECT_NE(message.find(text), std::string::npos) << text << "\n" << message;
  }
  // Guards against a comparison that reports a difference for equal texts, empty ones included.
  EXPECT_TRUE(sameText("out", "picture", wide, wide));
  EXPECT_TRUE(sameText("out", "picture", "", ""));
}

TEST(Requires, TellsACommandOnThePathFromAMissingOneNamingItsPackage) {
  EXPECT_EQ(missingCommand({"sh"}, "dash"), "");
  // `sh` comes first and is found, so the message has to name the second command.
  const std::string missing = missingCommand({"sh", "no-such-command-here"}, "some-package");
  EXPECT_EQ(missing.rfind("no-such-command-here is not on the PATH", 0), 0u) << missing;
  EXPECT_NE(missing.find("Debian package some-package"), std::string::npos) << missing;
  // Holds with or without python3 installed, as a missing interpreter gives a reason too.
  EXPECT_NE(missingPythonModule("no_such_module_here", "python3-x"), "");
}

}  // namespace
}  // namespace inktyper::testing
