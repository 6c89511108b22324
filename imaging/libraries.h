// The decoding libraries of PNG, JPEG and TIFF, loaded with dlopen the first
// time a file of their format is read, and their entry points looked up into
// a table; inside the imaging kit. A reader built without its library's
// headers finds its library missing.
#pragma once

#include <cstdint>

#if INKTYPER_READS_PNG
#include <spng.h>
#endif
#if INKTYPER_READS_JPEG
#include <jpeglib.h>
#include <cstddef>
#include <cstdio>  // jpeglib.h takes FILE and size_t as given
#endif
#if INKTYPER_READS_TIFF
#include <tiffio.h>
#endif

namespace inktyper {

#if INKTYPER_READS_PNG
struct PngLibrary {
  decltype(&spng_ctx_new) ctxNew;
  decltype(&spng_ctx_free) ctxFree;
  decltype(&spng_set_png_stream) setPngStream;
  decltype(&spng_set_image_limits) setImageLimits;
  decltype(&spng_set_chunk_limits) setChunkLimits;
  decltype(&spng_get_ihdr) getIhdr;
  decltype(&spng_get_plte) getPlte;
  decltype(&spng_get_trns) getTrns;
  decltype(&spng_decoded_image_size) decodedImageSize;
  decltype(&spng_decode_image) decodeImage;
  decltype(&spng_decode_row) decodeRow;
  decltype(&spng_get_row_info) getRowInfo;
};
// libspng's table, or null when it cannot be loaded.
const PngLibrary* pngLibrary();
#endif

#if INKTYPER_READS_JPEG
struct JpegLibrary {
  decltype(&jpeg_std_error) stdError;
  decltype(&jpeg_CreateDecompress) createDecompress;
  decltype(&jpeg_read_header) readHeader;
  decltype(&jpeg_start_decompress) startDecompress;
  decltype(&jpeg_read_scanlines) readScanlines;
  decltype(&jpeg_destroy_decompress) destroyDecompress;
  decltype(&jpeg_resync_to_restart) resyncToRestart;
  decltype(&jpeg_has_multiple_scans) hasMultipleScans;
};
const JpegLibrary* jpegLibrary();
#endif

#if INKTYPER_READS_TIFF
struct TiffLibrary {
  decltype(&TIFFSetErrorHandler) setGlobalErrorHandler;
  decltype(&TIFFSetWarningHandler) setGlobalWarningHandler;
  decltype(&TIFFOpenOptionsAlloc) openOptionsAlloc;
  decltype(&TIFFOpenOptionsFree) openOptionsFree;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) setErrorHandler;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) setWarningHandler;
  decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) setMaxSingleMemAlloc;
  decltype(&TIFFClientOpenExt) clientOpen;
  decltype(&TIFFClose) close;
  decltype(&TIFFGetField) getField;
  decltype(&TIFFGetFieldDefaulted) getFieldDefaulted;
  decltype(&TIFFIsTiled) isTiled;
  decltype(&TIFFScanlineSize) scanlineSize;
  decltype(&TIFFReadScanline) readScanline;
  decltype(&TIFFTileSize) tileSize;
  decltype(&TIFFReadTile) readTile;
  decltype(&TIFFRGBAImageOK) rgbaImageOk;
  decltype(&TIFFRGBAImageBegin) rgbaImageBegin;
  decltype(&TIFFRGBAImageGet) rgbaImageGet;
  decltype(&TIFFRGBAImageEnd) rgbaImageEnd;
};
const TiffLibrary* tiffLibrary();
#endif

}  // namespace inktyper
