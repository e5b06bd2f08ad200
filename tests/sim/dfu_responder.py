"""The firmware-update target of the MCU (AppMain commands) and of the BLE module (AppBle).

Rules the responder follows, for each target on its own:
- OTA_START announces the image size (and, to the BLE module, its MD5 and SHA-256); the target
  asks for offset 0.
- A chunk is stored at its offset; the target asks for the offset that follows it, and once the
  image is complete it checks the announced digests (an image whose digests do not match is
  answered with ABORT) and reports DOWNLOAD_FINISHED.
- OTA_REBOOT is answered with REBOOTING, then REBOOTED. A target may instead reboot into the
  complete image on its own, without reporting DOWNLOAD_FINISHED ("reboot_unasked"), also after
  asking once more for an earlier chunk it already holds ("ask_again_after_finish").
- A misbehaviour armed through the control channel replaces the answer to one chunk (the second
  by default; its offset `at`), once: see MISBEHAVIOURS. A few act at another point of the
  exchange (the reboot, the digest check) or from their chunk on.
Replies carry the command's msg_id.
"""
import hashlib

# What an armed misbehaviour does in place of the regular answer to its chunk.
MISBEHAVIOURS = {
    "repeat",             # asks for the next offset twice at once
    "earlier_offset",     # asks for offset 0 again
    "offset_at_end",      # asks for the image size instead of the next offset, then reboots unasked
    "finished_early",     # reports DOWNLOAD_FINISHED with the image incomplete, then reboots unasked
    "offset_past_end",    # asks for the image size + 1
    "abort",              # reports ABORT
    "early_rebooted",     # reports REBOOTED
    "silence",            # answers nothing from then on
    "silence_after_finish",  # takes the image but never reports the reboot
    "close",              # closes the connection
    "digest_mismatch",    # takes the image, then finds its digest wrong (ABORT)
    "hold",               # keeps the regular answer back until the control channel releases it
    "reboot_later",       # answers OTA_REBOOT with REBOOTING and keeps REBOOTED back until released
    "rebooting_mid_transfer",  # reports REBOOTING, then REBOOTED, with the image incomplete
    "cycle_offsets",      # from then on answers its chunk with offset 0 again: 0, 512, 0, 512, ...
    "reboot_unasked",     # takes the image, then reports REBOOTING and REBOOTED instead of DOWNLOAD_FINISHED
    "ask_again_after_finish",  # takes the image, asks once more for offset `at` (default 0), and
                               # once sent that chunk reboots unasked
}
# Misbehaviours that act at another point than their chunk.
_NOT_AT_A_CHUNK = {"silence_after_finish", "digest_mismatch", "reboot_later", "reboot_unasked",
                   "ask_again_after_finish"}
CLOSE = object()  # in a list of replies: close the links after sending the replies before it
HOLD = object()   # in a list of replies: keep the replies after it back until released


class _Target:
    def __init__(self) -> None:
        self.size = 0
        self.image = bytearray()
        self.announced = {}
        self.descriptor = ""
        self.chunks: list[list] = []  # [offset, length, finished]
        self.reboots = 0
        self.silent = False
        self.cycle_at: int | None = None  # the chunk answered with offset 0, with cycle_offsets
        self.asked_again: int | None = None  # the chunk asked for after the image was complete
        self.replies = 0  # the replies sent since the update's start, the start's answer among them

    def report(self) -> dict:
        image = bytes(self.image)
        return {"size": self.size, "announced": self.announced, "descriptor": self.descriptor,
                "chunks": self.chunks, "reboots": self.reboots, "replies": self.replies,
                "md5": hashlib.md5(image).hexdigest(), "sha256": hashlib.sha256(image).hexdigest()}


class DfuResponder:
    def __init__(self, schema) -> None:
        self.s = schema
        self.reset()

    def reset(self) -> None:
        self.targets = {"mcu": _Target(), "ble": _Target()}
        self.armed: tuple[str, int | None] | None = None
        self.held: list = []
        self._held_for: _Target | None = None

    def arm(self, kind: str, at: int | None = None) -> None:
        if kind not in MISBEHAVIOURS:
            raise ValueError(f"unknown misbehaviour {kind!r}")
        self.armed = (kind, at)

    def release(self) -> list:
        """The answer a "hold" or "reboot_later" kept back."""
        held, self.held = self.held, []
        if self._held_for is not None:
            self._held_for.replies += sum(reply is not CLOSE for reply in held)
        return held

    def report(self) -> dict:
        return {name: target.report() for name, target in self.targets.items()}

    def handle(self, message):
        """The replies to an update command (CLOSE among them closes the links), or None when the
        message is no update command."""
        if not message.HasField("ota_cfg"):
            return None
        is_ble = isinstance(message, self.s.AppBle)
        target = self.targets["ble" if is_ble else "mcu"]
        starting = message.ota_cfg.cmd == self.s.OtaConfig.OTA_START
        states = [] if target.silent and not starting else self._answer(target, message.ota_cfg)
        replies = [item if item in (CLOSE, HOLD) else self._reply(is_ble, message.msg_id, *item) for item in states]
        if HOLD in replies:
            at = replies.index(HOLD)
            self.held, self._held_for = replies[at + 1:], target
            replies = replies[:at]
        target.replies += sum(reply is not CLOSE for reply in replies)
        return replies

    def _reply(self, is_ble: bool, msg_id: int, state: int, offset: int = 0):
        reply = (self.s.BleApp if is_ble else self.s.MainApp)(msg_id=msg_id)
        reply.ota_resp.state = state
        reply.ota_resp.offset = offset
        return reply

    def _answer(self, target: _Target, cfg) -> list:
        R = self.s.OtaConfigResp
        if cfg.cmd == self.s.OtaConfig.OTA_START:
            target.__init__()
            target.size = cfg.file_size
            target.image = bytearray(cfg.file_size)
            target.announced = {"md5": cfg.file_md5, "sha256": cfg.file_sha256}
            target.descriptor = cfg.ota_data.data.hex()
            return [(R.DOWNLOADING, 0)]
        if cfg.cmd == self.s.OtaConfig.OTA_REBOOT:
            target.reboots += 1
            if self._take("silence_after_finish") is not None:
                target.silent = True
                return []
            if self._take("reboot_later") is not None:
                return [(R.REBOOTING,), HOLD, (R.REBOOTED,)]
            return [(R.REBOOTING,), (R.REBOOTED,)]
        data = cfg.ota_data
        end = data.offset + len(data.data)
        target.image[data.offset:end] = data.data
        target.chunks.append([data.offset, len(data.data), data.finished])
        following = end if end < target.size else None
        if target.cycle_at == data.offset:
            return [(R.DOWNLOADING, 0)]
        if target.asked_again == data.offset:
            target.asked_again = None
            return [(R.REBOOTING,), (R.REBOOTED,)]
        kind = self._misbehaviour_at(data.offset, len(target.chunks))
        if kind == "hold":
            return [HOLD] + self._regular_answer(target, following)
        if kind == "cycle_offsets":
            target.cycle_at = data.offset
            return [(R.DOWNLOADING, 0)]
        if kind == "rebooting_mid_transfer":
            return [(R.REBOOTING,), (R.REBOOTED,)]
        if kind == "repeat":
            return [(R.DOWNLOADING, following)] * 2 if following is not None else [(R.DOWNLOAD_FINISHED,)]
        if kind == "earlier_offset":
            return [(R.DOWNLOADING, 0)]
        if kind == "offset_at_end":
            return [(R.DOWNLOADING, target.size), (R.REBOOTING,), (R.REBOOTED,)]
        if kind == "finished_early":
            return [(R.DOWNLOAD_FINISHED,), (R.REBOOTING,), (R.REBOOTED,)]
        if kind == "offset_past_end":
            return [(R.DOWNLOADING, target.size + 1)]
        if kind == "abort":
            return [(R.ABORT,)]
        if kind == "early_rebooted":
            return [(R.REBOOTED,)]
        if kind == "silence":
            target.silent = True
            return []
        if kind == "close":
            return [CLOSE]
        return self._regular_answer(target, following)

    def _regular_answer(self, target: _Target, following: int | None) -> list:
        R = self.s.OtaConfigResp
        if following is not None:
            return [(R.DOWNLOADING, following)]
        if not self._digests_match(target):
            return [(R.ABORT,)]
        if self._take("reboot_unasked") is not None:
            return [(R.REBOOTING,), (R.REBOOTED,)]
        if self.armed is not None and self.armed[0] == "ask_again_after_finish":
            target.asked_again = self.armed[1] or 0
            self.armed = None
            return [(R.DOWNLOADING, target.asked_again)]
        return [(R.DOWNLOAD_FINISHED,)]

    def _digests_match(self, target: _Target) -> bool:
        if self._take("digest_mismatch") is not None:
            return False
        announced = target.announced
        if not announced["md5"] and not announced["sha256"]:
            return True  # the MCU is told no digests
        image = bytes(target.image)
        return (announced["md5"] == hashlib.md5(image).hexdigest()
                and announced["sha256"] == hashlib.sha256(image).hexdigest())

    def _misbehaviour_at(self, offset: int, chunk_number: int) -> str | None:
        if self.armed is None or self.armed[0] in _NOT_AT_A_CHUNK:
            return None
        kind, at = self.armed
        if (at is None and chunk_number == 2) or at == offset:
            self.armed = None
            return kind
        return None

    def _take(self, kind: str) -> str | None:
        if self.armed is not None and self.armed[0] == kind:
            self.armed = None
            return kind
        return None
