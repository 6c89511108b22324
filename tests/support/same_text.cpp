#include "tests/support/same_text.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace inktyper::testing {
namespace {

// Lines as the picture counts them: each ended by a newline, and a last one
// without a newline counted too.
std::size_t lineCount(std::string_view text) {
  const auto ended = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return ended + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The line of `text` that starts at `start`, cut to `width` characters from
// `from` within it, quoted and escaped; or a note where the text has ended.
std::string shownLine(std::string_view text, std::size_t start, std::size_t from,
                      std::size_t width) {
  if (start >= text.size()) return "(the text has ended)";
  const std::size_t end = std::min(text.find('\n', start), text.size());
  const std::string_view line = text.substr(start, end - start);
  const std::string_view shown = line.substr(std::min(from, line.size()), width);
  std::string quoted = ::testing::PrintToString(std::string(shown));
  if (from > 0) quoted = "..." + quoted;
  if (from + width < line.size()) quoted += "...";
  const bool ended = end < text.size();
  return quoted + " (length " + std::to_string(line.size()) +
         (ended ? ")" : ", no newline after it)");
}

}  // namespace

::testing::AssertionResult sameText(const char* actualExpression, const char* expectedExpression,
                                    std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();

  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto offset = static_cast<std::size_t>(differ.first - actual.begin());
  const std::string_view before = actual.substr(0, offset);
  const std::size_t lineStart =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  const auto line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t column = offset - lineStart + 1;
  // Long lines are shown from a little before the first differing character.
  constexpr std::size_t kWidth = 72;
  const std::size_t at = column - 1;
  const std::size_t from = at > kWidth / 2 ? at - kWidth / 2 : 0;

  return ::testing::AssertionFailure()
         << actualExpression << " differs from " << expectedExpression << "\n"
         << "  size:  " << actual.size() << " bytes, expected " << expected.size() << "\n"
         << "  lines: " << lineCount(actual) << ", expected " << lineCount(expected) << "\n"
         << "  first difference: line " << line << ", column " << column << "\n"
         << "    actual:   " << shownLine(actual, lineStart, from, kWidth) << "\n"
         << "    expected: " << shownLine(expected, lineStart, from, kWidth);
}

}  // namespace inktyper::testing
