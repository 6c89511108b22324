# Quick start: `make demo` converts the bundled drawing and PNG, `make test` runs every test. A package
# build drives it as debhelper does any Makefile: `make`, `make test` (or `make check`), `make
# install DESTDIR=...`, `make clean`.
BUILD ?= build
# As many jobs as a package build's DEB_BUILD_OPTIONS parallel=N allows, else one a processor.
DEB_PARALLEL = $(patsubst parallel=%,%,$(filter parallel=%,$(DEB_BUILD_OPTIONS)))
JOBS ?= $(or $(DEB_PARALLEL),$(shell nproc 2>/dev/null || echo 2))
# Where `make install` puts the program: /usr/local, or /usr for an install staged under DESTDIR,
# as a package build stages what it ships from /usr.
prefix ?= $(if $(DESTDIR),/usr,/usr/local)

# The caller's compiler and linker flags, where it gives any (as a package build does), are the
# build's whole options: build type None adds no optimisation or hardening of its own, and
# CPPFLAGS go in with the C++ flags, as CMake reads none. CFLAGS have no C to compile. Without
# them the build is the optimised one.
CALLER_FLAGS := $(strip $(CXXFLAGS) $(CPPFLAGS) $(LDFLAGS))
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(if $(CALLER_FLAGS),None,Release) \
  '-DCMAKE_CXX_FLAGS=$(strip $(CXXFLAGS) $(CPPFLAGS))' \
  '-DCMAKE_EXE_LINKER_FLAGS=$(strip $(LDFLAGS))'
# DEB_BUILD_OPTIONS=nocheck: a package built without its tests needs no GoogleTest.
TESTING = $(if $(filter nocheck,$(DEB_BUILD_OPTIONS)),OFF,ON)

.PHONY: all demo reader-deps test-deps test check install test-sanitize lint dist clean
# Prerequisites in the order written: the test packages are in place before the tests configure.
.NOTPARALLEL:
# cmake --build runs a make of its own with its own -j: handed this one's job slots as well,
# it would only warn that it ignores them.
unexport MAKEFLAGS

# The program and every test.
all:
	$(CONFIGURE) -DBUILD_TESTING=$(TESTING)
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, without the tests, then the bundled drawing and the bundled PNG as it prints
# them. A C++ compiler and CMake build it; the image libraries' headers, installed first where
# they are missing, let it read PNG, JPEG and TIFF.
demo: reader-deps
	$(CONFIGURE) -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS) --target inktyper
	$(BUILD)/inktyper samples/drawing.pcx 80 30
	$(BUILD)/inktyper --braille samples/hills.png 80

# The headers the PNG, JPEG and TIFF readers are built with, installed when missing.
reader-deps:
	scripts/install-test-deps libspng-dev libjpeg-dev libtiff-dev

# Installs whichever Debian packages the tests use are missing; the script lists them.
test-deps:
	scripts/install-test-deps

# After ctest, each skipped test with the package it needs and the command that installs them;
# the status is ctest's.
CTEST = ctest --output-on-failure -j $(JOBS) --test-dir

# The test packages are installed first, but not when another make runs this one, as a package
# build's debian/rules does: such a build has what its Build-Depends brought, and installs nothing.
test: $(if $(filter 0,$(MAKELEVEL)),test-deps) check

# The tests with whatever packages are there; those that need a missing one are skipped.
check: all
	status=0; $(CTEST) $(BUILD) || status=$$?; scripts/skipped-tests $(BUILD); exit $$status

# What `cmake --install` installs, under DESTDIR when given, from the build as `make` configured
# it (configured here only when it never was), so that `sudo make install`, which drops the
# caller's flags, builds nothing anew.
install:
	if [ ! -f $(BUILD)/CMakeCache.txt ]; then $(CONFIGURE) -DBUILD_TESTING=$(TESTING); fi
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(prefix)'

test-sanitize: test-deps
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DINKTYPER_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	status=0; $(CTEST) $(BUILD)-sanitize || status=$$?; scripts/skipped-tests $(BUILD)-sanitize; \
	  exit $$status

# Every C++ file as .clang-format lays it out; the whole tree, tests included, built by clang
# with warnings as errors (CI holds the g++ build to the same); clang-tidy clean on the
# program's sources.
lint: all
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
	cmake -S . -B $(BUILD)-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(BUILD)-clang -j $(JOBS)
	clang-tidy -p $(BUILD) --quiet host/*.cpp imaging/*.cpp scaling/*.cpp render/*.cpp driver/*.cpp

# The source release, inktyper-VERSION.tar.gz, from the last commit, checked by a build and
# ctest outside git.
dist:
	JOBS=$(JOBS) scripts/dist

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-clang
