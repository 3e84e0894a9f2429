# The project's entry points. `make run` and `make test` install whatever Debian packages are
# missing, build what they need (`make run` the program alone, `make test` everything) and then
# run the program or every test.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup model build run demo test test-fast test-asan bench fuzz clean format package

setup:
	@./scripts/setup.sh

# The person detector's net: fetched and converted once into .cache/person-model (setup does it
# too); the build copies it beside the programs.
model:
	@./scripts/fetch_model.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The programs build only themselves (and the core library), not the tests and benchmarks.
run: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target movarix -j $(JOBS)
	./$(BUILD)/movarix

demo: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target movarix-demo movarix-rows -j $(JOBS)
	./$(BUILD)/movarix-demo

# Every test: the normal build, then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the bounded fuzzing runs.
test: build
	./scripts/test.sh $(BUILD) $(ASAN_BUILD) $(JOBS)

# The normal build's tests only, for quick iteration, with the same closing line.
test-fast: build
	./scripts/test.sh --fast $(BUILD) $(ASAN_BUILD) $(JOBS)

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer alone.
test-asan: setup
	@[ -f $(ASAN_BUILD)/CMakeCache.txt ] || cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DMOVARIX_SANITIZE=ON -DMOVARIX_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The fuzz targets for a bounded time (clang's libFuzzer).
fuzz: setup
	./scripts/fuzz.sh

# The Debian package build/movarix_<version>_<arch>.deb (CPack; see cmake/packaging.cmake):
# builds only the programs it holds, not the tests and benchmarks.
package: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target movarix movarix-demo movarix-rows -j $(JOBS)
	cd $(BUILD) && cpack

bench: build
	./scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
