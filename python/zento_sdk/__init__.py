"""Host SDK for the Zento 32-channel EEG headset with IMU."""

from . import _zento_sdk
from ._version import __version__ as __version__
from ._zento_sdk import *  # noqa: F401,F403

__all__ = list(_zento_sdk.__all__)
