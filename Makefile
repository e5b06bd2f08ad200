.PHONY: demo test sanitize bench clean

demo:
	bash scripts/demo

test:
	bash scripts/test

sanitize:
	bash scripts/sanitize

bench:
	bash scripts/build build && ./build/bench/core/broadcast_bench

clean:
	rm -rf build build-tsan build-asan
