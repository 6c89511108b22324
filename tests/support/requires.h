// What a test needs from the machine beyond the build: a command on the PATH,
// or a module for Debian's python3. A test that lacks one is skipped, naming the
// Debian package that brings it; scripts/install-test-deps installs them all.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace inktyper::testing {

// Empty when every one of `commands` is an executable file on the PATH, else
// which one is missing and the Debian package that brings it.
std::string missingCommand(std::initializer_list<std::string_view> commands,
                           std::string_view package);

// Empty when /usr/bin/python3 imports `module`, else the Debian package that
// brings it. The interpreter is named, not looked up: another python3 first on
// the PATH may lack the Debian-packaged modules.
std::string missingPythonModule(std::string_view module, std::string_view package);

}  // namespace inktyper::testing

// Skips the running test when `missing` (one of the checks above) says why.
#define INKTYPER_SKIP_IF_MISSING(missing)                                        \
  do {                                                                           \
    if (const std::string inktyperMissing = (missing); !inktyperMissing.empty()) \
      GTEST_SKIP() << inktyperMissing;                                           \
  } while (false)
