# Thin wrapper around CMake + Ninja.
#   make            build the library and programs
#   make run        build the library and halvetw, then run a sample program (ARGS="prog.ov a b" runs any)
#   make test       build and run every test (SANITIZE=1: ASan + UBSan, own build folder)
#   make fuzz       build the libFuzzer targets with clang (build-fuzz/; tests/fuzz/run.sh runs them)
#   make pgo        a profile-guided build in build-pgo/, trained by bench/train.sh (slower to make)
SANITIZE ?=
BUILD := $(if $(SANITIZE),build-san,build)
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(SANITIZE),-DHALVET_SANITIZE=ON,)
ARGS ?= tests/lang/hello.ov

.PHONY: all deps configure run test fuzz pgo clean

all: configure
	cmake --build $(BUILD)

deps:
	@sh tools/install-deps.sh

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# Only the library and the front end: the tests are not needed to run a program.
run: configure
	cmake --build $(BUILD) --target halvet28 halvetw
	@if [ -x $(BUILD)/halvetw ]; then $(BUILD)/halvetw $(ARGS); \
	else echo "halvetw: programs cannot run yet (the front end is not built)" >&2; exit 1; fi

test: all
	cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

fuzz: deps
	@test -f build-fuzz/build.ninja || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVET_FUZZ=ON
	cmake --build build-fuzz

pgo: deps
	cmake -S . -B build-pgo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVET_PGO=generate \
	    -DHALVET_PGO_DIR=$(CURDIR)/build-pgo-data
	cmake --build build-pgo --target clean
	cmake --build build-pgo --target halvet28 halvetw
	rm -rf build-pgo-data
	sh bench/train.sh build-pgo/halvetw
	cmake -S . -B build-pgo -DHALVET_PGO=use
	cmake --build build-pgo --target clean
	cmake --build build-pgo

clean:
	rm -rf build build-san build-fuzz build-pgo build-pgo-data
