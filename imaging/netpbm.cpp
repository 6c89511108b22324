// netpbm's formats, read once through the byte source: the header field by
// field, then the rows, raw (P4, P5, P6, P7) or plain text (P1, P2, P3).
// Data that end early leave the rest white; a sample above maxval counts as
// maxval.
#include "imaging/netpbm.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace inktyper {
namespace {

constexpr std::uint32_t kLargest = 65535;

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// One byte at a time from the source, -1 at its end or after a failure.
class Cursor {
 public:
  explicit Cursor(ByteSource& source) : source_(source) {}

  int peek() {
    if (source_.unread().empty()) {
      if (source_.ended()) return -1;
      if (const Status status = source_.fill(1); status != Status::ok) {
        failed_ = status;
        return -1;
      }
      if (source_.unread().empty()) return -1;
    }
    return source_.unread()[0];
  }
  int next() {
    const int c = peek();
    if (c >= 0) source_.take(1);
    return c;
  }
  Status failed() const { return failed_; }

 private:
  ByteSource& source_;
  Status failed_ = Status::ok;
};

// Passes over a comment, from '#' to the end of its line; false when the
// file ends inside it.
bool skipComment(Cursor& in) {
  for (int c = in.next(); c != '\n' && c != '\r'; c = in.next()) {
    if (c < 0) return false;
  }
  return true;
}

// Passes over whitespace and comments before a header field.
bool skipBetweenFields(Cursor& in) {
  while (true) {
    const int c = in.peek();
    if (c == '#') {
      in.next();
      if (!skipComment(in)) return false;
    } else if (isSpace(c)) {
      in.next();
    } else {
      return c >= 0;
    }
  }
}

// A header field: decimal digits, at most kLargest; 0 when there is none or
// it is larger, which no field takes.
std::uint32_t headerNumber(Cursor& in) {
  if (!skipBetweenFields(in) || !isDigit(in.peek())) return 0;
  std::uint32_t value = 0;
  while (isDigit(in.peek())) {
    value = value * 10 + static_cast<std::uint32_t>(in.next() - '0');
    if (value > kLargest) return 0;
  }
  return value;
}

// The one whitespace byte after the last field; a comment stands for it.
bool endOfHeader(Cursor& in) {
  const int c = in.next();
  if (c == '#') return skipComment(in);
  return isSpace(c);
}

// A PAM header's word, up to the first whitespace; longer words than any
// keyword are cut, and match none.
std::size_t headerWord(Cursor& in, std::span<char> word) {
  std::size_t length = 0;
  while (in.peek() >= 0 && !isSpace(in.peek())) {
    const int c = in.next();
    if (length < word.size()) word[length] = static_cast<char>(c);
    ++length;
  }
  return length;
}

bool isWord(std::span<const char> word, std::size_t length, const char* keyword) {
  return length == std::strlen(keyword) && length <= word.size() &&
         std::memcmp(word.data(), keyword, length) == 0;
}

Status readPamHeader(Cursor& in, NetpbmHeader& format) {
  if (!isSpace(in.next())) return Status::notPcx;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::uint32_t maxval = 0;
  std::array<char, 8> word{};
  while (true) {
    if (!skipBetweenFields(in)) return Status::notPcx;
    const std::size_t length = headerWord(in, word);
    if (isWord(word, length, "ENDHDR")) break;
    if (isWord(word, length, "TUPLTYPE")) {
      // A name for the tuples; the depth alone says how they are read.
      if (!skipComment(in)) return Status::notPcx;
      continue;
    }
    std::uint32_t* field = nullptr;
    if (isWord(word, length, "WIDTH")) field = &width;
    if (isWord(word, length, "HEIGHT")) field = &height;
    if (isWord(word, length, "DEPTH")) field = &depth;
    if (isWord(word, length, "MAXVAL")) field = &maxval;
    if (field == nullptr) return Status::notPcx;
    *field = headerNumber(in);
    if (*field == 0) return Status::notPcx;
  }
  if (!endOfHeader(in) || width == 0 || height == 0 || maxval == 0 || depth == 0 || depth > 4)
    return Status::notPcx;
  format.width = static_cast<std::uint16_t>(width);
  format.height = static_cast<std::uint16_t>(height);
  format.maxval = static_cast<std::uint16_t>(maxval);
  format.samples = static_cast<std::uint8_t>(depth);
  format.blackAndWhite = maxval == 1 && depth <= 2;
  return Status::ok;
}

// The rows of a netpbm image, one pixel or one run of raw pixels at a time.
class NetpbmRows {
 public:
  NetpbmRows(ByteSource& source, const NetpbmHeader& format, std::span<std::uint8_t> levels,
             std::span<std::uint8_t> raw)
      : source_(source),
        in_(source),
        format_(format),
        plain_(format.magic >= '1' && format.magic <= '3'),
        bitmap_(format.magic == '1' || format.magic == '4'),
        sampleBytes_(format.maxval > 255 ? 2u : 1u),
        pixelBytes_(sampleBytes_ * format.samples),
        levels_(levels),
        raw_(raw) {
    // A level for each sample value, worked out once for the raw rows.
    if (levels_.size() > format.maxval) {
      for (std::uint32_t v = 0; v <= format.maxval; ++v)
        levels_[v] = static_cast<std::uint8_t>(levelByDivision(v));
    } else {
      levels_ = {};
    }
  }

  Status failed() const { return in_.failed() != Status::ok ? in_.failed() : failed_; }

  // Whether the data hold any more of the image: a byte of a raw row, or the
  // next plain sample.
  bool more() {
    if (ended_) return false;
    if (plain_) {
      while (isSpace(in_.peek())) in_.next();
      const int c = in_.peek();
      ended_ = format_.magic == '1' ? c != '0' && c != '1' : !isDigit(c);
    } else {
      ended_ = in_.peek() < 0;
    }
    return !ended_;
  }

  // Whether the rows are raw grey levels of maxval 255, read as they stand.
  bool rawLevels() const {
    return format_.magic != '4' && !plain_ && format_.samples == 1 && format_.maxval == 255;
  }

  // Reads one row of raw levels into `out`, `width` bytes; the pixels after
  // the end of the data are white.
  void readLevels(std::uint8_t* out) {
    const std::uint32_t width = format_.width;
    std::size_t got = 0;
    if (const Status status = source_.read({out, width}, got); status != Status::ok)
      failed_ = status;
    // Byte stores may alias `got`: the count is held apart.
    const std::size_t count = got;
    if (count < width) {
      ended_ = true;
      std::memset(out + count, 255, width - count);
    }
  }

  // Reads one row's darkness into `out`, `width` bytes; the pixels after the
  // end of the data are white.
  void readDarkness(std::uint8_t* out) {
    const std::uint32_t width = format_.width;
    std::uint32_t x = 0;
    if (format_.magic == '4') {
      readBitRow(out, width);
      return;
    }
    if (!plain_ && !levels_.empty()) x = readRawRun(out, width);
    for (; x < width; ++x) {
      if (!nextPixel(out[x])) break;
    }
    std::memset(out + x, 0, width - x);
  }

  // Reads one row of a black-and-white image as a PCX scan line: a set bit
  // is white. `room` holds `kept` bytes; those past the row's are white.
  void readBits(std::uint8_t* room, std::uint32_t kept) {
    const std::uint32_t width = format_.width;
    const std::uint32_t rowBytes = (width + 7) / 8;
    std::uint32_t done = 0;
    if (format_.magic == '4') {
      // Rows are padded to whole bytes, and 1 is black: the bytes inverted.
      std::uint32_t at = 0;
      while (at < rowBytes && in_.peek() >= 0) {
        const std::span<const std::uint8_t> bytes = source_.unread();
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), rowBytes - at));
        const std::size_t stored = std::min(piece, kept > at ? kept - at : 0);
        std::uint8_t* const to = room + at;
        const std::uint8_t* const from = bytes.data();
        for (std::size_t i = 0; i < stored; ++i) to[i] = static_cast<std::uint8_t>(~from[i]);
        source_.take(piece);
        at += piece;
      }
      done = std::min(at, kept);
    } else {
      std::uint8_t byte = 0xFF;
      std::uint32_t x = 0;
      for (; x < width; ++x) {
        std::uint8_t dark = 0;
        if (!nextPixel(dark)) break;
        if (dark >= 128) byte = static_cast<std::uint8_t>(byte & ~(0x80u >> (x & 7)));
        if ((x & 7) == 7) {
          if (x / 8 < kept) room[x / 8] = byte;
          byte = 0xFF;
        }
      }
      if ((x & 7) != 0 && x / 8 < kept) room[x / 8] = byte;
      done = std::min((x + 7) / 8, kept);
    }
    std::memset(room + done, 0xFF, kept - done);
  }

 private:
  std::uint32_t levelByDivision(std::uint32_t v) const {
    const std::uint32_t maxval = format_.maxval;
    return (std::min(v, maxval) * 255 + maxval / 2) / maxval;
  }
  std::uint32_t level(std::uint32_t v) const {
    v = std::min<std::uint32_t>(v, format_.maxval);
    return levels_.empty() ? levelByDivision(v) : levels_[v];
  }

  // A P4 row's darkness: 255 for a set bit.
  void readBitRow(std::uint8_t* out, std::uint32_t width) {
    std::uint32_t x = 0;
    for (; x < width; x += 8) {
      const int c = in_.next();
      if (c < 0) break;
      for (std::uint32_t bit = 0; bit < 8 && x + bit < width; ++bit)
        out[x + bit] = ((c << bit) & 0x80) != 0 ? 255 : 0;
    }
    if (x < width) std::memset(out + x, 0, width - x);
  }

  // Reads raw pixels straight from the source, in pieces as large as the raw
  // buffer, and converts them; returns the pixels done, fewer than `width`
  // only when the data end (a pixel they cut is dropped).
  std::uint32_t readRawRun(std::uint8_t* out, std::uint32_t width) {
    // Grey of maxval 255: the row's bytes read into place, then inverted.
    if (format_.samples == 1 && sampleBytes_ == 1 && format_.maxval == 255) {
      std::size_t got = 0;
      if (const Status status = source_.read({out, width}, got); status != Status::ok)
        failed_ = status;
      // Byte stores may alias `got`: the count is held apart.
      const std::size_t count = got;
      for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
      return static_cast<std::uint32_t>(count);
    }
    if (raw_.size() < pixelBytes_) return 0;
    const std::uint8_t* const levels = levels_.data();
    const std::size_t perPiece = raw_.size() / pixelBytes_;
    std::uint32_t x = 0;
    while (x < width) {
      const std::size_t wanted = std::min<std::size_t>(perPiece, width - x) * pixelBytes_;
      std::size_t got = 0;
      if (const Status status = source_.read(raw_.first(wanted), got); status != Status::ok)
        failed_ = status;
      // Locals throughout: a byte store may alias any field.
      const std::size_t whole = got / pixelBytes_;
      const std::uint32_t samples = format_.samples;
      const std::uint32_t maxval = format_.maxval;
      const bool twoBytes = sampleBytes_ == 2;
      const std::size_t step = pixelBytes_;
      const std::uint8_t* in = raw_.data();
      std::uint8_t* const to = out + x;
      for (std::size_t i = 0; i < whole; ++i, in += step) {
        std::array<std::uint32_t, 4> l{};
        for (std::uint32_t s = 0; s < samples; ++s) {
          const std::uint32_t v =
              twoBytes ? (std::uint32_t{in[std::size_t{2} * s]} << 8 | in[std::size_t{2} * s + 1])
                       : in[s];
          l[s] = levels[std::min(v, maxval)];
        }
        to[i] = darknessOfLevels(l.data(), samples);
      }
      x += static_cast<std::uint32_t>(whole);
      if (got < wanted) {
        ended_ = true;
        return x;
      }
    }
    return x;
  }

  // One plain sample: a digit 0 or 1 in P1, else a decimal number; false at
  // the first thing that is neither.
  bool plainSample(std::uint32_t& value) {
    if (!more()) return false;
    if (format_.magic == '1') {
      value = in_.next() == '1' ? 1u : 0u;
      return true;
    }
    value = 0;
    while (isDigit(in_.peek())) {
      value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(in_.next() - '0'),
                                      kLargest + 1);
    }
    return true;
  }

  bool rawSample(std::uint32_t& value) {
    const int high = in_.next();
    if (high < 0) return false;
    if (sampleBytes_ == 1) {
      value = static_cast<std::uint32_t>(high);
      return true;
    }
    const int low = in_.next();
    if (low < 0) return false;
    value = static_cast<std::uint32_t>(high) << 8 | static_cast<std::uint32_t>(low);
    return true;
  }

  // The darkness of the next pixel; false when the data end before it is whole.
  bool nextPixel(std::uint8_t& dark) {
    if (ended_) return false;
    std::array<std::uint32_t, 4> l{};
    for (std::uint32_t s = 0; s < format_.samples; ++s) {
      std::uint32_t v = 0;
      if (!(plain_ ? plainSample(v) : rawSample(v))) {
        ended_ = true;
        return false;
      }
      // In a PBM 1 is black; its maxval is 1.
      l[s] = bitmap_ ? (v != 0 ? 0u : 255u) : level(v);
    }
    dark = darknessOfLevels(l.data(), format_.samples);
    return true;
  }

  ByteSource& source_;
  Cursor in_;
  const NetpbmHeader& format_;
  const bool plain_;
  const bool bitmap_;
  const std::uint32_t sampleBytes_;
  const std::uint32_t pixelBytes_;
  std::span<std::uint8_t> levels_;
  const std::span<std::uint8_t> raw_;  // raw pixels read in pieces
  bool ended_ = false;
  Status failed_ = Status::ok;
};

// The format's name for messages, by its magic number.
const char* nameOf(char magic) {
  switch (magic) {
    case '1':
    case '4':
      return "PBM";
    case '2':
    case '5':
      return "PGM";
    case '3':
    case '6':
      return "PPM";
    default:
      return "PAM";
  }
}

class NetpbmReader final : public ImageReader {
 public:
  NetpbmReader(ByteSource& source, const NetpbmHeader& header) : source_(source), header_(header) {
    setInfo({header.width, header.height, header.blackAndWhite, nameOf(header.magic)});
  }

  // The rows of a black-and-white image as 1-bit lines.
  Status readLines(ScanLineShape shape, ScanLineSink& sink) override {
    if (!header_.blackAndWhite) return Status::notMonochrome;
    NetpbmRows rows(source_, header_, {}, {});
    const std::uint32_t lines = std::min<std::uint32_t>(shape.lines, header_.height);
    std::uint32_t line = 0;
    for (; line < lines && rows.more(); ++line) {
      std::uint8_t* const room = sink.lineStart(line);
      rows.readBits(room, shape.keptBytes);
      sink.lineEnd(line, shape.keptBytes);
    }
    setRowsReached(line);
    return rows.failed();
  }

  Status readDarkness(const DarknessBuffers& buffers, DarknessSink& sink) override {
    if (buffers.darkness.size() < header_.width) return Status::rowBufferTooSmall;
    NetpbmRows rows(source_, header_, buffers.levels, buffers.raw);
    const bool levels = rows.rawLevels();
    std::uint32_t line = 0;
    for (; line < header_.height && rows.more(); ++line) {
      if (levels) {
        rows.readLevels(buffers.darkness.data());
        sink.levelLine(line, buffers.darkness.first(header_.width));
      } else {
        rows.readDarkness(buffers.darkness.data());
        sink.darknessLine(line, buffers.darkness.first(header_.width));
      }
    }
    setRowsReached(line);
    return rows.failed();
  }

 private:
  ByteSource& source_;
  const NetpbmHeader header_;
};

}  // namespace

bool looksLikeNetpbm(std::span<const std::uint8_t> first) {
  return first.size() >= 2 && first[0] == 'P' && first[1] >= '1' && first[1] <= '7';
}

Status readNetpbmHeader(ByteSource& source, NetpbmHeader& format) {
  Cursor in(source);
  if (in.next() != 'P') return Status::notPcx;
  const int magic = in.next();
  if (magic < '1' || magic > '7') return Status::notPcx;
  format = NetpbmHeader{.magic = static_cast<char>(magic)};
  Status status = Status::ok;
  if (magic == '7') {
    status = readPamHeader(in, format);
  } else {
    const std::uint32_t width = headerNumber(in);
    const std::uint32_t height = width == 0 ? 0 : headerNumber(in);
    const bool bitmap = magic == '1' || magic == '4';
    const std::uint32_t maxval = height == 0 ? 0 : bitmap ? 1 : headerNumber(in);
    if (maxval == 0 || !endOfHeader(in)) {
      status = Status::notPcx;
    } else {
      format.width = static_cast<std::uint16_t>(width);
      format.height = static_cast<std::uint16_t>(height);
      format.maxval = static_cast<std::uint16_t>(maxval);
      format.samples = magic == '3' || magic == '6' ? 3 : 1;
      format.blackAndWhite = bitmap || (maxval == 1 && format.samples == 1);
    }
  }
  if (in.failed() != Status::ok) return in.failed();
  return status;
}

Status openNetpbmReader(ByteSource& source, ReaderSlot& reader) {
  NetpbmHeader header;
  if (const Status status = readNetpbmHeader(source, header); status != Status::ok) return status;
  reader.make<NetpbmReader>(source, header);
  return Status::ok;
}

}  // namespace inktyper
