# libFuzzer targets of fuzz/, built with clang under ASan and UBSan in their own tree.
# Included by the Makefile, whose SHELL (bash with pipefail) and QUIET filter it uses.
#   make fuzz          builds every target and its seed corpus in $(FUZZ_BUILD)/fuzz/
#   make fuzz-smoke    runs every target for FUZZ_SECONDS (in parallel), keeping the corpus
# A failing run leaves its input in $(FUZZ_BUILD)/artifacts/ and its log in $(FUZZ_BUILD)/logs/;
# replay one with: $(FUZZ_BUILD)/fuzz/<target> <input>.
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-14
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := buffer_fuzz command_line_fuzz preprocess_fuzz literal_fuzz textconv_fuzz \
	regex_fuzz shortcut_fuzz
FUZZ_FLAGS := -timeout=10 -rss_limit_mb=2560 -max_len=4096 -print_final_stats=1

.PHONY: fuzz fuzz-deps fuzz-smoke fuzz-clean

fuzz-deps:
	@sh tools/deps clang-14 libclang-rt-14-dev

$(FUZZ_BUILD)/build.ninja: | fuzz-deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DQLN_SANITIZE=ON -DQLN_FUZZ=ON \
		-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null

fuzz: fuzz-deps $(FUZZ_BUILD)/build.ninja
	@ninja -C $(FUZZ_BUILD) --quiet fuzzers | { $(QUIET); }

fuzz-smoke: fuzz
	@mkdir -p $(FUZZ_BUILD)/logs $(FUZZ_BUILD)/artifacts
	@pids=""; for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
		dict=$(FUZZ_BUILD)/fuzz/seeds/$$t.dict; \
		$(FUZZ_BUILD)/fuzz/$$t $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
			-artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- $$([ -f $$dict ] && echo -dict=$$dict) \
			$(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/fuzz/seeds/$$t \
			>$(FUZZ_BUILD)/logs/$$t.log 2>&1 & pids="$$pids $$!"; \
	done; \
	failed=0; \
	for p in $$pids; do wait $$p || failed=1; done; \
	for t in $(FUZZ_TARGETS); do \
		runs=$$(sed -n 's/^stat::number_of_executed_units: *//p' $(FUZZ_BUILD)/logs/$$t.log); \
		if grep -q -e '^SUMMARY: ' -e 'expectation failed' $(FUZZ_BUILD)/logs/$$t.log || \
			[ -z "$$runs" ]; then \
			echo "FAIL $$t (log: $(FUZZ_BUILD)/logs/$$t.log)"; \
			grep -m1 -A12 -e '^==[0-9]*==ERROR' -e 'expectation failed' -e 'runtime error' \
				$(FUZZ_BUILD)/logs/$$t.log | sed 's/^/    /'; \
			failed=1; \
		else \
			echo "ok   $$t: $$runs runs in $(FUZZ_SECONDS) s"; \
		fi; \
	done; \
	exit $$failed

fuzz-clean:
	rm -rf $(FUZZ_BUILD)
