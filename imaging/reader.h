// The one way into an image of any format. A reader reads and checks its
// header once and says what the image is; then it hands its scan lines to a
// consumer in the one form the consumer asks for: whole 1-bit lines, lines of
// darkness, or (imaging/runs.h) spans and runs. Readers are chosen by the
// file's first bytes in openReader alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "imaging/imaging.h"
#include "imaging/status.h"

namespace inktyper {

// What a reader found in the header.
struct ImageInfo {
  std::uint16_t width = 0;    // pixels, 1 to 65535
  std::uint16_t height = 0;   // rows, 1 to 65535
  bool blackAndWhite = true;  // two colours: read as 1-bit lines; else only as darkness
  const char* format = "";    // what messages call it: "PCX", "PBM", "PGM", "PPM", "PAM",
                              // "PNG", "JPEG", "TIFF"
  // Grey and colour images of this format convert only when mixing is asked
  // for, as PCX always had them; those of other formats are dithered unasked.
  bool shadesOnlyMixed = false;
  // Data that end early are not reported: the rows after them are white, as
  // a 1-bit PCX has always printed in silence.
  bool silentWhenCut = false;
};

// The shape of the 1-bit lines a sink takes.
struct ScanLineShape {
  std::uint32_t lines = 0;      // scan lines wanted, from the top
  std::uint32_t keptBytes = 0;  // bytes of each line that reach the sink; the
                                // rest of a longer line is dropped
};

// Takes an image's 1-bit lines as they are read, from the top, a set bit a
// white pixel: the reader asks where each line's kept bytes go, writes them
// there, and then says how many it wrote.
class ScanLineSink {
 public:
  // Room for the kept bytes of line `line` (0 is the top line).
  virtual std::uint8_t* lineStart(std::uint32_t line) = 0;
  // Line `line` is done: `written` of its kept bytes hold image data, fewer
  // than were kept only when the data end inside the line or a scan line
  // holds fewer bytes. The bytes after them are as the sink left them.
  virtual void lineEnd(std::uint32_t line, std::uint32_t written) = 0;

 protected:
  ScanLineSink() = default;
  ScanLineSink(const ScanLineSink&) = default;
  ScanLineSink& operator=(const ScanLineSink&) = default;
  ~ScanLineSink() = default;
};

// Takes an image's lines of darkness, one byte a pixel from 0 (white) to 255
// (black), from the top; lines the data never reach are never given, a line
// they end inside is given whole, its unreached pixels white.
class DarknessSink {
 public:
  virtual void darknessLine(std::uint32_t line, std::span<const std::uint8_t> darkness) = 0;
  // A line of grey levels, 255 white, each pixel's darkness 255 - its level,
  // given as it was read. The line is the sink's to change: unless the sink
  // takes levels itself, it is turned into darkness in place and given on.
  virtual void levelLine(std::uint32_t line, std::span<std::uint8_t> levels) {
    for (std::uint8_t& level : levels) level = static_cast<std::uint8_t>(~level);
    darknessLine(line, levels);
  }
  // An image of one-byte indices into a table of 256 darknesses may be handed
  // over as its indices: a sink that takes them says so here, once, before
  // any line, and is then given indexLine in place of darknessLine.
  virtual bool takesIndices(const std::array<std::uint8_t, 256>& /*darkness*/) { return false; }
  // A line of indices, of which the first `reached` hold data; the pixels
  // past them are white.
  virtual void indexLine(std::uint32_t /*line*/, const std::uint8_t* /*indices*/,
                         std::uint32_t /*reached*/) {}

 protected:
  DarknessSink() = default;
  DarknessSink(const DarknessSink&) = default;
  DarknessSink& operator=(const DarknessSink&) = default;
  ~DarknessSink() = default;
};

// One line of darkness of the widest image.
inline constexpr std::size_t kDarknessLineBytes = 65536;
// One scan line of the deepest PCX (four planes of 65535 bytes), or one row
// of raw netpbm samples (4 samples of 2 bytes) read in pieces.
inline constexpr std::size_t kDepthLineBytes = std::size_t{4} * 65536;
// A level for each sample value of a maxval, or the darkness of each index.
inline constexpr std::size_t kLevelTableBytes = 65536;

// The storage the readers of darkness work in, lent by the caller.
struct DarknessBuffers {
  std::span<std::uint8_t> darkness;  // kDarknessLineBytes
  std::span<std::uint8_t> raw;       // kDepthLineBytes
  std::span<std::uint8_t> levels;    // kLevelTableBytes
};

// Scan lines run-length coded as a 1-bit PCX codes them, starting at the
// first unread byte of `source`: readSpans (imaging/runs.h) decodes them
// inline into its sink.
struct CodedLines {
  ByteSource* source = nullptr;
  std::uint16_t bytesPerLine = 0;
  bool coded = true;  // run-length coded, else stored as they stand
};

// An image whose header has been read and checked, its data next in the
// byte source. Each image is read once: one of the read calls, once.
class ImageReader {
 public:
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  const ImageInfo& info() const { return info_; }

  // Reads the image as 1-bit lines into `sink`: lines the data never reach
  // are never started, a line they end inside is ended with what it got.
  // notMonochrome for an image that is not black and white.
  virtual Status readLines(ScanLineShape shape, ScanLineSink& sink) = 0;
  // Reads every pixel of the image as darkness into `sink`.
  virtual Status readDarkness(const DarknessBuffers& buffers, DarknessSink& sink) = 0;
  // Reads a black-and-white image into the live `bitmap` as loadBitmap
  // says: its lines through BitmapLines (imaging/runs.h), unless the reader
  // has a faster way to the same bytes.
  virtual Status readBitmap(MonoBitmap& bitmap);
  // Whether the lines are PCX run-length tokens a span consumer may decode
  // itself; fills `lines` if so.
  virtual bool codedLines(CodedLines& /*lines*/) { return false; }

  // Rows, from the top, that the data reached, the last perhaps in part;
  // after a read, the image's height when the data hold every row.
  std::uint32_t rowsReached() const { return rowsReached_; }
  // Set by whoever read the rows: the reader, or readSpans for coded lines.
  void setRowsReached(std::uint32_t rows) { rowsReached_ = rows; }

 protected:
  ImageReader() = default;
  // Ended by the ReaderSlot that holds it, as what it is.
  ~ImageReader() = default;
  // What the reader found in the header, said once, as it is made.
  void setInfo(const ImageInfo& info) { info_ = info; }

 private:
  ImageInfo info_;
  std::uint32_t rowsReached_ = 0;
};

// Room for the reader of any format, in the caller's storage: openReader
// makes the reader in it, and the slot ends the reader when it goes or
// another is made in it. Nothing is taken from the heap. Code built with
// type information (the tests, the fuzzers) reaches the reader through the
// slot's calls alone, which are made where the readers are built.
class ReaderSlot {
 public:
  static constexpr std::size_t kBytes = 2048;

  ReaderSlot() = default;
  ~ReaderSlot() { reset(); }
  ReaderSlot(const ReaderSlot&) = delete;
  ReaderSlot& operator=(const ReaderSlot&) = delete;

  // Makes a `Reader` of `arguments` in the slot, ending the one it held.
  template <class Reader, class... Arguments>
  Reader& make(Arguments&&... arguments) {
    static_assert(sizeof(Reader) <= kBytes && alignof(Reader) <= alignof(std::max_align_t),
                  "a reader fits the slot");
    reset();
    Reader* const made = ::new (static_cast<void*>(room_)) Reader(arguments...);
    reader_ = made;
    end_ = [](ImageReader* reader) { static_cast<Reader*>(reader)->~Reader(); };
    return *made;
  }
  void reset() {
    if (reader_ != nullptr) end_(reader_);
    reader_ = nullptr;
  }

  explicit operator bool() const { return reader_ != nullptr; }
  // The reader made last; only while there is one.
  ImageReader& get() const;
  const ImageInfo& info() const;
  Status readLines(ScanLineShape shape, ScanLineSink& sink) const;
  Status readDarkness(const DarknessBuffers& buffers, DarknessSink& sink) const;
  std::uint32_t rowsReached() const;

 private:
  alignas(std::max_align_t) unsigned char room_[kBytes];
  ImageReader* reader_ = nullptr;
  void (*end_)(ImageReader*) = nullptr;
};

// A reader of a format that gives nothing but rows of pixels, one after
// another: it implements nextRow, and the forms come from it (spans through
// readSpans, from its lines). Its 1-bit lines end a line the data never
// reach with nothing written, and stop there.
class RowReader : public ImageReader {
 public:
  Status readLines(ScanLineShape shape, ScanLineSink& sink) override;
  Status readDarkness(const DarknessBuffers& buffers, DarknessSink& sink) override;

 protected:
  enum class RowForm : std::uint8_t {
    bits,      // (width + 7) / 8 bytes, a set bit a white pixel (black-and-white images)
    darkness,  // width bytes, 0 white to 255 black
  };
  // Reads the next row in `form` into `row`, which holds just its bytes;
  // `reached` false when the data end before it (the row then untouched),
  // and a row they end inside is whole, its unread pixels white. A status
  // other than ok ends the reading.
  virtual Status nextRow(RowForm form, std::span<std::uint8_t> row, bool& reached) = 0;
};

// Reads the header that starts the unread bytes of `source` and makes the
// reader of its format, chosen by its first bytes: netpbm's magic numbers,
// PNG's signature, JPEG's start of image, TIFF's byte order and 42; a file
// that no reader knows is taken for a PCX. A PCX fails with truncatedHeader, notPcx,
// invalidBounds (sizes outside 1 to 65535) or notMonochrome (a depth no
// reader knows), in that order; a netpbm header with notPcx; and any with
// cannotReadFile, or noFileBuffer when the lent buffer is shorter than a
// PCX header.
Status openReader(ByteSource& source, ReaderSlot& reader);
// The same, saying in `format` which format the first bytes chose (as
// ImageInfo names it), whether or not its reader could be made. A PNG, JPEG
// or TIFF fails with libraryMissing when its library cannot be loaded (or
// the build has no reader for it), notPcx for a header its library refuses,
// imageTooLarge for a width or height above 65535, and outOfMemory when it
// must be held whole and that would take more than 1 GiB.
Status openReader(ByteSource& source, ReaderSlot& reader, const char*& format);

// Whether this build has a reader for the format of that name (its library
// may still be missing where it runs).
bool readerBuiltIn(const char* format);

// Reads a black-and-white image into `bitmap` from row 0 down: once loaded,
// every byte the data never reach is white (the rows after the data end, the
// rest of the row they end in, a row's bytes past a shorter scan line), so
// the bitmap may be made black.
Status loadBitmap(ImageReader& reader, MonoBitmap& bitmap);

// The darkness of a colour of 8-bit components, and of one laid over white
// by an 8-bit alpha.
constexpr std::uint8_t darknessOf(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return static_cast<std::uint8_t>(255 -
                                   ((19595 * red + 38470 * green + 7471 * blue + 32768) >> 16));
}
constexpr std::uint32_t overWhite(std::uint32_t component, std::uint32_t alpha) {
  return (component * alpha + 255 * (255 - alpha) + 127) / 255;
}

// The darkness of a pixel of 8-bit levels: grey, grey and alpha, RGB, RGB
// and alpha, alpha laid over white.
constexpr std::uint8_t darknessOfLevels(const std::uint32_t* l, std::uint32_t samples) {
  switch (samples) {
    case 1:
      return static_cast<std::uint8_t>(255 - l[0]);
    case 2:
      return static_cast<std::uint8_t>(255 - overWhite(l[0], l[1]));
    case 3:
      return darknessOf(l[0], l[1], l[2]);
    default:
      return darknessOf(overWhite(l[0], l[3]), overWhite(l[1], l[3]), overWhite(l[2], l[3]));
  }
}

}  // namespace inktyper
