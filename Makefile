.PHONY: demo test tidy sanitize bench clean

demo:
	@bash scripts/demo

test:
	@bash scripts/test

tidy:
	@bash scripts/clang-tidy

sanitize:
	@bash scripts/sanitize

# The benchmarks measure what ships: the wheel's configuration, without the lock-rule checks that
# the test builds carry.
bench:
	bash scripts/build build-bench -DZENTO_LOCK_CHECK=OFF
	./build-bench/bench/core/broadcast_bench
	/usr/bin/python3 bench/proto/compare.py build-bench/bench/proto/proto_bench
	PYTHONPATH=build-bench/python /usr/bin/python3 bench/data/compare.py build-bench/bench/data/pipeline_bench
	PYTHONPATH=build-bench/python /usr/bin/python3 bench/data/impedance_compare.py build-bench/bench/data/impedance_bench
	PYTHONPATH=build-bench/python /usr/bin/python3 bench/client/stream_bench.py
	PYTHONPATH=build-bench/python /usr/bin/python3 bench/dsp/compare.py
	PYTHONPATH=build-bench/python /usr/bin/python3 bench/link/mdns_discovery.py
	PYTHONPATH=build-bench/python /usr/bin/python3 bench/ble/notify_bench.py
	PYTHONPATH=build-bench/python /usr/bin/python3 bench/dfu/dfu_bench.py
	/usr/bin/python3 bench/edf/compare.py build-bench/bench/edf/edf_bench

clean:
	rm -rf build build-bench build-tsan build-asan build-fuzz
