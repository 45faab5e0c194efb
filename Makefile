# make run   sets up, builds and starts the program
# make test  sets up, builds (with sanitizers) and runs every test
# make test-release  the same on the build `make run` ships (RelWithDebInfo)
# make test-tsan  the same under ThreadSanitizer (its own build folder)
# make bench builds optimised and runs the benchmarks
# make install  builds and installs the program under PREFIX (/usr/local);
#               make uninstall removes what it installed
# make deb   builds the Debian package build/release/package/bexlune_*.deb

# One compile job a core, as many as the memory available holds.
JOBS ?= $(shell scripts/jobs)
CMAKE_FLAGS ?=
# Sanitizer builds keep line tables only: enough for every report's stack,
# and a fraction of the disk full debug information takes per test binary.
TEST_DEBUG = -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
PREFIX ?= /usr/local

.PHONY: all bootstrap build run test test-release test-tsan bench install uninstall deb clean

all: build

bootstrap:
	@scripts/bootstrap

build/release/build.ninja: CMakeLists.txt
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: bootstrap build/release/build.ninja
	@cmake --build build/release -j $(JOBS) --target bexlune

run: build
	./build/release/src/cmd/bexlune/bexlune

test: bootstrap
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBEXLUNE_SANITIZE=ON $(TEST_DEBUG) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/test -j $(JOBS)
	@scripts/run-tests build/test

test-release: bootstrap build/release/build.ninja
	@cmake --build build/release -j $(JOBS)
	@scripts/run-tests build/release

test-tsan: bootstrap
	@cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBEXLUNE_TSAN=ON $(TEST_DEBUG) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/tsan -j $(JOBS)
	@scripts/run-tests build/tsan

bench: bootstrap
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBEXLUNE_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build/bench -j $(JOBS) --target bexlune_benchmarks
	@scripts/run-benchmarks build/bench

# What an install takes: the program (with its runner and web view module)
# and its icons. What it installed is kept apart from CMake's own record,
# which packaging rewrites.
install: build
	@cmake --build build/release -j $(JOBS) --target bexlune_icons bexlune_docs
	@DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)" --strip
	@sed 's|^|$(DESTDIR)|' build/release/install_manifest.txt > build/release/installed.txt

uninstall:
	@test -f build/release/installed.txt || { echo "uninstall: nothing was installed from build/release"; exit 1; }
	@xargs -r -d '\n' rm -fv < build/release/installed.txt
	@grep -E '/bexlune/[^/]+$$' build/release/installed.txt | xargs -r -d '\n' dirname | sort -u | \
	  xargs -r -d '\n' rmdir --ignore-fail-on-non-empty
	@rm build/release/installed.txt

deb: build
	@cmake --build build/release -j $(JOBS) --target bexlune_icons bexlune_docs
	@rm -f build/release/package/bexlune_*.deb
	@cpack --config build/release/CPackConfig.cmake
	@ls build/release/package/bexlune_*.deb

clean:
	rm -rf build
