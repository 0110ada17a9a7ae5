# Build and test entry points; CMake and Ninja do the real work in build/.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# Ninja's progress lines and its glob re-check say nothing when nothing changed.
QUIET := grep -v -e '^ninja: no work to do\.$$' -e 'Re-checking globbed directories' || true

.PHONY: all qln test asan-test tsan-test format-check micro deps clean

all: qln

deps:
	@sh tools/deps

$(BUILD)/build.ninja: | deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

qln: deps $(BUILD)/build.ninja
	@ninja -C $(BUILD) --quiet qln | { $(QUIET); }
	@echo "qln is built: $(abspath $(BUILD))/qln (make install copies it, make deb packs it)"

test: deps $(BUILD)/build.ninja
	@ninja -C $(BUILD) --quiet | { $(QUIET); }
	@cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

# The whole suite once more with everything built under AddressSanitizer and
# UndefinedBehaviorSanitizer (the end-to-end tests then drive the sanitized binary). The
# tally of suppressed leaks would land on the standard error that those tests compare.
asan-test: deps
	@[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLN_SANITIZE=ON >/dev/null
	@ninja -C $(ASAN_BUILD) --quiet | { $(QUIET); }
	@cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
		ctest --output-on-failure -j$$(nproc)

# The unit tests of the libraries that share state between threads (buffers, locks, slots,
# converters, pattern caches, the pieces of one input), built and run under ThreadSanitizer.
# The fatal-error path describes a fault inside its signal handler on purpose, so
# signal-unsafe calls are not reported; tests/tsan.supp says what else is left out and why. Then qln itself over files on
# several threads; an interrupt ends it at once with its threads still there, on purpose.
tsan-test: deps
	@[ -f $(TSAN_BUILD)/build.ninja ] || cmake -S . -B $(TSAN_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLN_TSAN=ON >/dev/null
	@ninja -C $(TSAN_BUILD) --quiet qln runtime_tests textconv_tests search_tests lanes_tests driver_tests | { $(QUIET); }
	@cd $(TSAN_BUILD) && TSAN_OPTIONS='halt_on_error=1 report_signal_unsafe=0 suppressions=$(CURDIR)/tests/tsan.supp' \
		ctest --output-on-failure -j$$(nproc) -R '^unit\.(runtime|textconv|search|lanes|driver)$$'
	@cd $(TSAN_BUILD) && TSAN_OPTIONS='halt_on_error=1 exitcode=66 report_signal_unsafe=0 report_thread_leaks=0 suppressions=$(CURDIR)/tests/tsan.supp' \
		ctest --output-on-failure -R '^e2e\.test_parallel$$'

# The search library's micro benchmarks (bench/micro_literal.cpp); bench/run times qln itself.
micro: deps $(BUILD)/build.ninja
	@ninja -C $(BUILD) --quiet micro_literal | { $(QUIET); }
	@$(BUILD)/bench/micro_literal

# Every tracked C++ file as the repository's .clang-format lays it out.
format-check: deps
	@sh tools/check_format

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
include packaging/install.mk
include fuzz/fuzz.mk
