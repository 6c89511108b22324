// The floor for a compressed image: its own library decoding it row by row
// into memory (libspng's progressive rows, libjpeg's scanlines, libtiff's
// scanlines), then the picture's bytes copied to standard output as cat
// would. Spawned as ours is, beside it, by bench/compare.sh.
//
// Built with all three libraries, it takes the format from the name's suffix.
// Built with FLOOR_FORMAT set to 1 (PNG), 2 (JPEG) or 3 (TIFF), it links that
// library alone, as our tool loads only the one the file needs: the start-up
// of the other two (libtiff brings a dozen more) would flatter our ratio.
//
// Usage: decode_floor IMAGE PICTURE
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef FLOOR_FORMAT
#define FLOOR_FORMAT 0
#endif

// The libraries' headers after <cstdio>: jpeglib.h takes FILE and size_t as given.
#if FLOOR_FORMAT == 0 || FLOOR_FORMAT == 1
#include <spng.h>
#endif
#if FLOOR_FORMAT == 0 || FLOOR_FORMAT == 2
#include <jpeglib.h>
#endif
#if FLOOR_FORMAT == 0 || FLOOR_FORMAT == 3
#include <tiffio.h>
#endif

namespace {

#if FLOOR_FORMAT == 0 || FLOOR_FORMAT == 1
bool decodePng(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  spng_ctx* context = spng_ctx_new(0);
  spng_set_png_file(context, file);
  std::size_t size = 0;
  spng_decoded_image_size(context, SPNG_FMT_RAW, &size);
  spng_ihdr header{};
  spng_get_ihdr(context, &header);
  std::vector<unsigned char> row(size / header.height);
  spng_decode_image(context, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
  int result = 0;
  do {
    result = spng_decode_row(context, row.data(), row.size());
  } while (result == 0);
  spng_ctx_free(context);
  std::fclose(file);
  return result == SPNG_EOI;
}
#endif

#if FLOOR_FORMAT == 0 || FLOOR_FORMAT == 2
bool decodeJpeg(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  std::vector<unsigned char> row(std::size_t{info.output_width} * info.output_components);
  JSAMPROW rows[1] = {row.data()};
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}
#endif

#if FLOOR_FORMAT == 0 || FLOOR_FORMAT == 3
bool decodeTiff(const char* path) {
  TIFF* tiff = TIFFOpen(path, "r");
  if (tiff == nullptr) return false;
  std::uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
  for (std::uint32_t y = 0; y < height; ++y) TIFFReadScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
#if FLOOR_FORMAT == 1
  const bool decoded = decodePng(argv[1]);
#elif FLOOR_FORMAT == 2
  const bool decoded = decodeJpeg(argv[1]);
#elif FLOOR_FORMAT == 3
  const bool decoded = decodeTiff(argv[1]);
#else
  const std::size_t length = std::strlen(argv[1]);
  const char* const suffix = length >= 4 ? argv[1] + length - 4 : "";
  const bool decoded = std::strcmp(suffix, ".png") == 0   ? decodePng(argv[1])
                       : std::strcmp(suffix, ".jpg") == 0 ? decodeJpeg(argv[1])
                                                          : decodeTiff(argv[1]);
#endif
  if (!decoded) return 1;
  std::FILE* picture = std::fopen(argv[2], "rb");
  if (picture == nullptr) return 1;
  std::vector<char> buffer(1 << 16);
  for (std::size_t got = 0; (got = std::fread(buffer.data(), 1, buffer.size(), picture)) > 0;)
    if (::write(1, buffer.data(), got) < 0) return 1;
  std::fclose(picture);
  return 0;
}
