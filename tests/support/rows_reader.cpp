// Built without type information, as the readers are: the reader's type is
// then the same to every part of the program that calls it.
#include "tests/support/rows_reader.h"

#include <algorithm>

namespace inktyper::testing {
namespace {

class DrawnRows final : public RowReader {
 public:
  DrawnRows(const std::vector<std::string>& drawing, std::uint32_t given)
      : drawing_(drawing), given_(given) {
    setInfo({static_cast<std::uint16_t>(drawing.front().size()),
             static_cast<std::uint16_t>(drawing.size()), true, "ROWS"});
  }

 protected:
  Status nextRow(RowForm form, std::span<std::uint8_t> row, bool& reached) override {
    reached = next_ < given_ && next_ < drawing_.size();
    if (!reached) return Status::ok;
    const std::string& line = drawing_[next_++];
    if (form == RowForm::bits) {
      std::fill(row.begin(), row.end(), std::uint8_t{0xFF});
      for (std::size_t x = 0; x < line.size(); ++x)
        if (line[x] == '*') row[x / 8] = static_cast<std::uint8_t>(row[x / 8] & ~(0x80u >> x % 8));
    } else {
      for (std::size_t x = 0; x < line.size(); ++x) row[x] = line[x] == '*' ? 255 : 0;
    }
    return Status::ok;
  }

 private:
  std::vector<std::string> drawing_;
  std::uint32_t given_;
  std::uint32_t next_ = 0;
};

}  // namespace

void makeDrawnRows(ReaderSlot& slot, const std::vector<std::string>& drawing, std::uint32_t given) {
  slot.make<DrawnRows>(drawing, given);
}

}  // namespace inktyper::testing
