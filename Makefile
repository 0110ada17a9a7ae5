# Build and test entry points; CMake and Ninja do the real work in build/.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
BUILD ?= build
ASAN_BUILD ?= build-asan
# Ninja's progress lines and its glob re-check say nothing when nothing changed.
QUIET := grep -v -e '^ninja: no work to do\.$$' -e 'Re-checking globbed directories' || true

.PHONY: all qln test asan-test deps clean

all: qln

deps:
	@sh tools/deps

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

qln: deps $(BUILD)/build.ninja
	@ninja -C $(BUILD) --quiet qln | { $(QUIET); }

test: deps $(BUILD)/build.ninja
	@ninja -C $(BUILD) --quiet | { $(QUIET); }
	@cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

# The whole suite once more with everything built under AddressSanitizer and
# UndefinedBehaviorSanitizer (the end-to-end tests then drive the sanitized binary).
asan-test: deps
	@[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLN_SANITIZE=ON >/dev/null
	@ninja -C $(ASAN_BUILD) --quiet | { $(QUIET); }
	@cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		ctest --output-on-failure -j$$(nproc)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
include packaging/install.mk
include fuzz/fuzz.mk
