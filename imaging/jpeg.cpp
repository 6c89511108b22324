// JPEG through libjpeg's API with the library's defaults (the accurate
// integer transform, fancy upsampling): grey, YCbCr and CMYK or YCCK as
// scanlines of grey levels, RGB or the stored inks. The library's errors come
// back to the call that made them, and none of its messages is printed.
#include "imaging/readers.h"

#if INKTYPER_READS_JPEG
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <new>

#include "imaging/libraries.h"
#include "imaging/luma.h"

namespace inktyper {
namespace {

constexpr std::size_t kInputBytes = std::size_t{1} << 16;

struct JpegState {
  const JpegLibrary* library = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowsRead = 0;  // rows given, from the top
  bool endedEarly = false;     // the data ended, or were refused, before the last row
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf failed{};
  jpeg_source_mgr input{};
  ByteSource* source = nullptr;
  std::array<std::uint8_t, kInputBytes> bytes{};
  bool created = false;
  bool dataEnded = false;     // the file ended: the library was given an end marker
  std::uint32_t endedAt = 0;  // the rows given before the file ended
  bool started = false;
  std::uint8_t* row = nullptr;  // one scanline of output components
};

JpegState& stateOf(j_common_ptr info) {
  // The error and source managers are members of the state, as is `info`:
  // the client field leads back to it.
  return *static_cast<JpegState*>(info->client_data);
}

[[noreturn]] void failAndReturn(j_common_ptr info) { std::longjmp(stateOf(info).failed, 1); }
void sayNothing(j_common_ptr /*info*/) {}
void sayNothingAt(j_common_ptr /*info*/, int /*level*/) {}

void startInput(j_decompress_ptr /*info*/) {}
void endInput(j_decompress_ptr /*info*/) {}

// Refills the library's input from the byte source; at the file's end it
// is given an end-of-image marker, as the library asks, and the row it had
// reached is kept: the rows from it on are left white.
boolean fillInput(j_decompress_ptr info) {
  JpegState& jpeg = stateOf(reinterpret_cast<j_common_ptr>(info));
  std::size_t got = 0;
  if (!jpeg.dataEnded && jpeg.source->read(jpeg.bytes, got) != Status::ok) got = 0;
  if (got == 0) {
    if (!jpeg.dataEnded) jpeg.endedAt = info->output_scanline;
    jpeg.dataEnded = true;
    jpeg.bytes[0] = 0xFF;
    jpeg.bytes[1] = JPEG_EOI;
    got = 2;
  }
  info->src->next_input_byte = jpeg.bytes.data();
  info->src->bytes_in_buffer = got;
  return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  auto left = static_cast<std::size_t>(count);
  while (left > info->src->bytes_in_buffer) {
    left -= info->src->bytes_in_buffer;
    fillInput(info);
  }
  info->src->next_input_byte += left;
  info->src->bytes_in_buffer -= left;
}

// Runs one call into the library, which returns here when it fails; false then.
template <typename Call>
bool guarded(JpegState& jpeg, const Call& call) {
  if (setjmp(jpeg.failed) != 0) return false;
  call();
  return true;
}

// The coefficients the library keeps of an image it must hold whole (a
// progressive or multi-scan file): 64 samples of 2 bytes a block, each
// component's blocks over its share of the image, rounded up.
std::uint64_t wholeImageBytes(const jpeg_decompress_struct& info) {
  std::uint64_t bytes = 0;
  int widest = 1;
  int tallest = 1;
  for (int c = 0; c < info.num_components; ++c) {
    widest = std::max(widest, info.comp_info[c].h_samp_factor);
    tallest = std::max(tallest, info.comp_info[c].v_samp_factor);
  }
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const std::uint64_t across =
        (std::uint64_t{info.image_width} * static_cast<std::uint64_t>(component.h_samp_factor) /
             static_cast<std::uint64_t>(widest) +
         15) /
            8 +
        2;
    const std::uint64_t down =
        (std::uint64_t{info.image_height} * static_cast<std::uint64_t>(component.v_samp_factor) /
             static_cast<std::uint64_t>(tallest) +
         15) /
            8 +
        2;
    bytes += across * down * 128;
  }
  return bytes;
}

Status start(JpegState& jpeg) {
  if (jpeg.started) return Status::ok;
  jpeg.started = true;
  const std::size_t rowBytes = std::size_t{jpeg.width} * 4;
  jpeg.row = static_cast<std::uint8_t*>(std::malloc(rowBytes));
  if (jpeg.row == nullptr) return Status::outOfMemory;
  if (!guarded(jpeg, [&] { jpeg.library->startDecompress(&jpeg.info); })) jpeg.endedEarly = true;
  return Status::ok;
}

// The next scanline from the top, or null once the data end or fail.
const std::uint8_t* decodedRow(JpegState& jpeg) {
  if (jpeg.endedEarly || jpeg.rowsRead >= jpeg.height) return nullptr;
  JSAMPROW rows[1] = {jpeg.row};
  JDIMENSION got = 0;
  const bool read = guarded(jpeg, [&] { got = jpeg.library->readScanlines(&jpeg.info, rows, 1); });
  if (!read || got != 1 || (jpeg.dataEnded && jpeg.rowsRead >= jpeg.endedAt)) {
    jpeg.endedEarly = true;
    return nullptr;
  }
  ++jpeg.rowsRead;
  return jpeg.row;
}

void closeState(JpegState* jpeg) {
  if (jpeg == nullptr) return;
  if (jpeg->created) jpeg->library->destroyDecompress(&jpeg->info);
  std::free(jpeg->row);
  jpeg->~JpegState();
  std::free(jpeg);
}

// Reads the markers up to the first scan into `jpeg`, and picks the colours
// the scanlines come in.
Status readHeader(JpegState& jpeg) {
  const JpegLibrary& library = *jpeg.library;
  jpeg_decompress_struct& info = jpeg.info;
  info.err = library.stdError(&jpeg.errors);
  jpeg.errors.error_exit = failAndReturn;
  jpeg.errors.output_message = sayNothing;
  jpeg.errors.emit_message = sayNothingAt;
  info.client_data = &jpeg;
  if (!guarded(jpeg, [&] { library.createDecompress(&info, JPEG_LIB_VERSION, sizeof info); }))
    return Status::outOfMemory;
  jpeg.created = true;
  jpeg.input.init_source = startInput;
  jpeg.input.fill_input_buffer = fillInput;
  jpeg.input.skip_input_data = skipInput;
  jpeg.input.resync_to_restart = library.resyncToRestart;
  jpeg.input.term_source = endInput;
  info.src = &jpeg.input;
  int header = 0;
  if (!guarded(jpeg, [&] { header = library.readHeader(&info, TRUE); }) ||
      header != JPEG_HEADER_OK || jpeg.dataEnded)
    return Status::notPcx;
  jpeg.width = info.image_width;
  jpeg.height = info.image_height;
  if (jpeg.width == 0 || jpeg.height == 0) return Status::notPcx;
  if (jpeg.width > 65535 || jpeg.height > 65535) return Status::imageTooLarge;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      break;
    default:
      info.out_color_space = JCS_RGB;
      break;
  }
  info.mem->max_memory_to_use = static_cast<long>(kWholeImageBytes);
  if (library.hasMultipleScans(&info) != 0 && wholeImageBytes(info) > kWholeImageBytes)
    return Status::outOfMemory;
  return Status::ok;
}

// A row of scanline components as darkness.
void rowDarkness(const JpegState& jpeg, const std::uint8_t* row, std::uint8_t* out) {
  const std::size_t width = jpeg.width;
  switch (jpeg.info.out_color_space) {
    case JCS_GRAYSCALE:
      for (std::size_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(255 - row[x]);
      return;
    case JCS_RGB: {
      // A stretch of pixels at a time put into planes, which the vector ways
      // of working out darkness take; the pixels they leave, one at a time.
      constexpr std::size_t kStretch = 256;
      std::array<std::uint8_t, 3 * kStretch> planes;
      std::uint8_t* const red = planes.data();
      std::uint8_t* const green = red + kStretch;
      std::uint8_t* const blue = green + kStretch;
      const LumaLine luma = lumaLine();
      for (std::size_t x = 0; x < width; x += kStretch) {
        const std::size_t count = std::min(kStretch, width - x);
        const std::uint8_t* const in = row + 3 * x;
        for (std::size_t i = 0; i < count; ++i) {
          red[i] = in[3 * i];
          green[i] = in[3 * i + 1];
          blue[i] = in[3 * i + 2];
        }
        for (std::size_t i = luma(red, green, blue, out + x, count); i < count; ++i)
          out[x + i] = darknessOf(red[i], green[i], blue[i]);
      }
      return;
    }
    default:
      // Inks as stored, inverted as Adobe's writers store them: each
      // component times black.
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t k = row[4 * x + 3];
        out[x] = darknessOf((row[4 * x] * k + 127) / 255, (row[4 * x + 1] * k + 127) / 255,
                            (row[4 * x + 2] * k + 127) / 255);
      }
      return;
  }
}

// No JPEG is black and white: its rows are only ever read as darkness.
class JpegReader final : public RowReader {
 public:
  explicit JpegReader(JpegState* jpeg) : jpeg_(jpeg) {
    setInfo({static_cast<std::uint16_t>(jpeg->width), static_cast<std::uint16_t>(jpeg->height),
             false, "JPEG"});
  }
  ~JpegReader() { closeState(jpeg_); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

 protected:
  Status nextRow(RowForm form, std::span<std::uint8_t> row, bool& reached) override {
    if (form != RowForm::darkness) return Status::notMonochrome;
    JpegState& jpeg = *jpeg_;
    if (const Status status = start(jpeg); status != Status::ok) return status;
    const std::uint8_t* const decoded = decodedRow(jpeg);
    reached = decoded != nullptr;
    if (reached) rowDarkness(jpeg, decoded, row.data());
    return Status::ok;
  }

 private:
  JpegState* jpeg_;
};

}  // namespace

Status openJpegReader(ByteSource& source, ReaderSlot& reader) {
  return openLibraryReader<JpegReader, JpegState>(jpegLibrary(), source, reader);
}

}  // namespace inktyper

#else

namespace inktyper {
Status openJpegReader(ByteSource& /*source*/, ReaderSlot& /*reader*/) {
  return Status::libraryMissing;
}
}  // namespace inktyper

#endif
