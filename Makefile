# make run    installs what is missing, builds the application optimised, installs it into
#             build/release/install and starts it
# make test   installs what is missing, builds with ASan/UBSan and runs every test
# make bench  installs what is missing, builds optimised and runs the benchmarks

JOBS ?= $(shell nproc)

.PHONY: run test bench deps clean

deps:
	@scripts/install-deps

run: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target oriel-bridge
	cmake --install build/release --prefix build/release/install
	build/release/install/bin/oriel-bridge

test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@for b in $$(find build/release/bench -type f -name "bench_*" -perm -u+x | sort); do \
		[ -x "$$b" ] || continue; \
		echo "== $$b"; \
		"$$b" || exit 1; \
	done

clean:
	rm -rf build
