# Quick start: `make demo` converts the bundled drawing, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

.PHONY: all demo test-deps test test-sanitize lint dist clean
# Prerequisites in the order written: the test packages are in place before the tests configure.
.NOTPARALLEL:

# The program and every test.
all:
	$(CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, without the tests: a C++ compiler and CMake are all it needs.
demo:
	$(CONFIGURE) -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j $(JOBS) --target inktyper
	$(BUILD)/inktyper samples/drawing.pcx 80 30

# Installs whichever Debian packages the tests use are missing; the script lists them.
test-deps:
	scripts/install-test-deps

# After ctest, each skipped test with the package it needs and the command that installs them;
# the status is ctest's.
CTEST = ctest --output-on-failure -j $(JOBS) --test-dir

test: test-deps all
	status=0; $(CTEST) $(BUILD) || status=$$?; scripts/skipped-tests $(BUILD); exit $$status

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
