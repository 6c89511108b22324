// Loading the format libraries: each soname is opened the first time a file
// of its format is read, never before, so a run on PCX or netpbm maps nothing
// more than it always did. The program declares them in an ELF .note.dlopen
// note, for packaging tools and `readelf -n`.
#include "imaging/libraries.h"

#include <dlfcn.h>

#include <array>
#include <cstddef>

namespace inktyper {
namespace {

// The note's JSON: one object for each library a reader of this build opens.
constexpr char kDependencies[] =
    "["
#if INKTYPER_READS_PNG
    R"({"feature":"png","description":"Read PNG images","priority":"recommended",)"
    R"("soname":["libspng.so.0"]})"
#endif
#if INKTYPER_READS_PNG && (INKTYPER_READS_JPEG || INKTYPER_READS_TIFF)
    ","
#endif
#if INKTYPER_READS_JPEG
    R"({"feature":"jpeg","description":"Read JPEG images","priority":"recommended",)"
    R"("soname":["libjpeg.so.62"]})"
#endif
#if INKTYPER_READS_JPEG && INKTYPER_READS_TIFF
    ","
#endif
#if INKTYPER_READS_TIFF
    R"({"feature":"tiff","description":"Read TIFF images","priority":"recommended",)"
    R"("soname":["libtiff.so.6"]})"
#endif
    "]";

// An ELF note: the sizes of its owner's name and of its description (each
// with its NUL, not its padding), its type, then both, each padded to four
// bytes.
constexpr std::size_t kDescriptionBytes = (sizeof kDependencies + 3) / 4 * 4;
struct DlopenNote {
  std::uint32_t nameSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  std::array<char, 4> owner;
  std::array<char, kDescriptionBytes> description;
};

constexpr DlopenNote makeNote() {
  DlopenNote note{4, sizeof kDependencies, 0x407c0c0a, {'F', 'D', 'O', '\0'}, {}};
  for (std::size_t i = 0; i < sizeof kDependencies; ++i) note.description[i] = kDependencies[i];
  return note;
}

#if INKTYPER_READS_PNG || INKTYPER_READS_JPEG || INKTYPER_READS_TIFF
// Kept by the linker though nothing reads it: its readers are outside the program.
[[gnu::section(".note.dlopen"), gnu::used, gnu::aligned(4)]] constexpr DlopenNote kNote =
    makeNote();
#endif

// Opens `soname` and fills `table`, one entry point for each name of
// `names`, in the table's order; false when it or any of them is missing (a
// library that lacks one stays mapped, unused: the run ends soon after). The
// table is an array of entry points in all but its type.
template <typename Table, std::size_t kCount>
bool load(const char* soname, const std::array<const char*, kCount>& names, Table& table) {
  static_assert(sizeof(Table) == kCount * sizeof(void*));
  void* const library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  std::array<void*, kCount> found{};
  for (std::size_t i = 0; i < kCount; ++i) {
    found[i] = dlsym(library, names[i]);
    if (found[i] == nullptr) return false;
  }
  static_assert(sizeof found == sizeof table);
  __builtin_memcpy(static_cast<void*>(&table), found.data(), sizeof table);
  return true;
}

// Whether a library was tried yet, and its table when it loaded. A library
// once opened stays for the life of the process, as its table does.
template <typename Table>
struct Loaded {
  bool tried = false;
  bool found = false;
  Table table{};
};

template <typename Table, std::size_t kCount>
const Table* loadOnce(Loaded<Table>& loaded, const char* soname,
                      const std::array<const char*, kCount>& names) {
  if (!loaded.tried) {
    loaded.tried = true;
    loaded.found = load(soname, names, loaded.table);
  }
  return loaded.found ? &loaded.table : nullptr;
}

#if INKTYPER_READS_PNG
Loaded<PngLibrary> png;
#endif
#if INKTYPER_READS_JPEG
Loaded<JpegLibrary> jpeg;
#endif
#if INKTYPER_READS_TIFF
Loaded<TiffLibrary> tiff;
#endif

}  // namespace

#if INKTYPER_READS_PNG
const PngLibrary* pngLibrary() {
  constexpr std::array<const char*, 12> kNames = {
      "spng_ctx_new",          "spng_ctx_free",         "spng_set_png_stream",
      "spng_set_image_limits", "spng_set_chunk_limits", "spng_get_ihdr",
      "spng_get_plte",         "spng_get_trns",         "spng_decoded_image_size",
      "spng_decode_image",     "spng_decode_row",       "spng_get_row_info"};
  return loadOnce(png, "libspng.so.0", kNames);
}
#endif

#if INKTYPER_READS_JPEG
const JpegLibrary* jpegLibrary() {
  constexpr std::array<const char*, 8> kNames = {
      "jpeg_std_error",         "jpeg_CreateDecompress",  "jpeg_read_header",
      "jpeg_start_decompress",  "jpeg_read_scanlines",    "jpeg_destroy_decompress",
      "jpeg_resync_to_restart", "jpeg_has_multiple_scans"};
  return loadOnce(jpeg, "libjpeg.so.62", kNames);
}
#endif

#if INKTYPER_READS_TIFF
const TiffLibrary* tiffLibrary() {
  constexpr std::array<const char*, 20> kNames = {"TIFFSetErrorHandler",
                                                  "TIFFSetWarningHandler",
                                                  "TIFFOpenOptionsAlloc",
                                                  "TIFFOpenOptionsFree",
                                                  "TIFFOpenOptionsSetErrorHandlerExtR",
                                                  "TIFFOpenOptionsSetWarningHandlerExtR",
                                                  "TIFFOpenOptionsSetMaxSingleMemAlloc",
                                                  "TIFFClientOpenExt",
                                                  "TIFFClose",
                                                  "TIFFGetField",
                                                  "TIFFGetFieldDefaulted",
                                                  "TIFFIsTiled",
                                                  "TIFFScanlineSize",
                                                  "TIFFReadScanline",
                                                  "TIFFTileSize",
                                                  "TIFFReadTile",
                                                  "TIFFRGBAImageOK",
                                                  "TIFFRGBAImageBegin",
                                                  "TIFFRGBAImageGet",
                                                  "TIFFRGBAImageEnd"};
  const TiffLibrary* const library = loadOnce(tiff, "libtiff.so.6", kNames);
  if (library != nullptr) {
    // Nothing it says reaches standard error: every open gives handlers of its own.
    library->setGlobalErrorHandler(nullptr);
    library->setGlobalWarningHandler(nullptr);
  }
  return library;
}
#endif

}  // namespace inktyper
