"""What the headset advertises over BLE: its name, the service that marks its product line and the
manufacturer data in that line's layout. The battery level comes from the device model; the rest
belongs to the advertisement, which the control channel can change.

Layouts, under a company key:
- "trvl" (the 0d740001... service): battery level, pairing flag (1 when pairing).
- "pelmor" (the 4de50001-...-ae01... service): six bytes the host skips, battery level, pairing flag.
"""
from dataclasses import dataclass

SERVICES = {
    "trvl": "0d740001-d26f-4dbb-95e8-a4f5c55c57a9",
    "pelmor": "4de50001-a20c-ae01-bf63-0242ac130002",
}
# Not zero, and neither a battery level nor a flag a test uses: a read at a wrong offset shows.
PELMOR_SKIPPED = bytes([0xA5] * 6)


@dataclass(frozen=True)
class Advertisement:
    layout: str = "trvl"
    name: str | None = "Zento-32"  # None: the headset advertises no name
    pairing: bool = False
    company_key: int = 0x4C54

    def __post_init__(self) -> None:
        if self.layout not in SERVICES:
            raise ValueError(f"unknown layout {self.layout!r}, not one of {sorted(SERVICES)}")
        if not 0 <= self.company_key <= 0xFFFF:
            raise ValueError(f"company key {self.company_key} is not 16 bits")

    @property
    def service(self) -> str:
        return SERVICES[self.layout]

    def manufacturer_data(self, battery_level: int) -> bytes:
        flags = bytes([battery_level, 1 if self.pairing else 0])
        return flags if self.layout == "trvl" else PELMOR_SKIPPED + flags
