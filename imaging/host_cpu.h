// The C library's report of the processor's features, where it gives one
// (glibc 2.33 on, x86-64): INKTYPER_LIBC_CPU_FEATURES is then defined and
// CPU_FEATURE_ACTIVE(name) tells whether the processor has a feature and the
// system lets it be used, from what the C library found at start-up, without
// asking the processor again.
#pragma once

#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<features.h>)
#include <features.h>
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#if __has_include(<sys/platform/x86.h>)
// The header is C and names its truth type _Bool, which strict C++ may lack.
#if !defined(_Bool)
#define _Bool bool  // NOLINT(bugprone-reserved-identifier)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define INKTYPER_LIBC_CPU_FEATURES 1
#endif
#endif
#endif
