# Quick start: `make demo` converts the bundled drawing, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all demo test test-sanitize lint clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: all
	$(BUILD)/inktyper samples/drawing.pcx 80 30

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DINKTYPER_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)

# Every C++ file as .clang-format lays it out, and clang-tidy clean on the program's sources.
lint: all
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
	clang-tidy -p $(BUILD) --quiet imaging/*.cpp scaling/*.cpp render/*.cpp driver/*.cpp

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize
