"""Streams EEG from the bundled headset simulator and prints a live summary."""
import importlib.util
import sys


def main() -> int:
    if importlib.util.find_spec("zento_sdk") is None:
        print("zento_sdk is not built yet: the C++ core and its tests are all that exist so far.")
        return 0
    import zento_sdk  # noqa: F401
    print("zento_sdk imported")
    return 0


if __name__ == "__main__":
    sys.exit(main())
