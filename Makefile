# make test   installs what is missing, builds with ASan/UBSan and runs every test
# make bench  installs what is missing, builds optimised and runs the benchmarks

JOBS ?= $(shell nproc)

.PHONY: test bench deps clean

deps:
	@scripts/install-deps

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
