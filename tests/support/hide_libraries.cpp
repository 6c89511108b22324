// Loaded into the program with LD_PRELOAD by the tests of a missing library:
// dlopen of the three format libraries fails, as on a machine without them,
// and every other dlopen goes on to the system's.
#include <dlfcn.h>

#include <cstring>
#include <initializer_list>

extern "C" void* dlopen(const char* file, int mode) noexcept {
  using Open = void* (*)(const char*, int);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
  for (const char* hidden : {"libspng.so.0", "libjpeg.so.62", "libtiff.so.6"}) {
    if (file != nullptr && std::strcmp(file, hidden) == 0) return nullptr;
  }
  return real(file, mode);
}
