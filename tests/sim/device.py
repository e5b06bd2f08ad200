"""The headset's behaviour, free of any transport: commands in, replies and data messages out.

Rules the model follows:
- Every host command gets one reply carrying its msg_id. The reply reports what the command set or
  asked for: the EEG configuration, lead-off settings and mode, the IMU configuration, device or
  hardware information; a command that sets nothing else (STOP_EEG, START_IMU, STOP_IMU) is
  acknowledged with the msg_id alone.
- A command with an enum value outside its enum changes nothing and is answered with
  CONFIG_ERR_PARAMETER (err in MainApp, error in BleApp).
- Configuration fields left at 0 keep their current value (IMU_CFG carries only the rate,
  GYRO_RAW only the gyroscope output type); corrections replace the entries they carry.
- `enable` starts or stops acquisition after the rest of the request is applied, so EEG_CFG
  (which carries enable = false) stops EEG.
"""
import copy
from dataclasses import dataclass

from . import eeg_signal, imu_signal
from .imu_readings import QueuedReadings
from .leadoff import LeadOffSignal

SAMPLES_PER_FRAME = 4
EEG_RATES_HZ = {1: 250, 2: 500, 3: 1000, 4: 2000}
IMU_RATES_HZ = {1: 50, 2: 100}
U32 = 0xFFFFFFFF


@dataclass
class Identity:
    model: str = "Zento-32"
    sn: str = "ZT32-000123"
    mac: bytes = bytes.fromhex("02005e10ee01")
    hw_version: str = "2.1"
    fw_version: str = "1.4.0"


class Device:
    def __init__(self, schema) -> None:
        self.s = schema
        self.reset()

    def reset(self) -> None:
        s = self.s
        self.identity = Identity()
        self.battery_level = 87
        self.eeg_config = s.EegConfig(freq=s.EEG_SR_250Hz, gain=s.EEG_GAIN_6, source=s.NORMAL)
        self.lead_off = s.EegLeadOffConfig()
        self.mode = s.EEG_MODE_NORMAL
        self.imu_config = s.ImuConfig(freq=s.IMU_SR_50Hz, acc_type=s.RAW_DATA,
                                      gyro_type=s.RAW_DATA, mag_type=s.RAW_DATA)
        self.wifi_config = None
        self.eeg_running = False
        self.imu_running = False
        self.next_seq = 0
        self.imu_index = 0
        self.leadoff_signal = LeadOffSignal()
        self.queued_imu = QueuedReadings()

    # ---- commands ---------------------------------------------------------------------------

    def handle(self, message):
        """The reply to one host message (an AppMain or an AppBle)."""
        if isinstance(message, self.s.AppBle):
            return self._handle_ble(message)
        return self._handle_main(message)

    def _handle_main(self, msg):
        s = self.s
        reply = s.MainApp(msg_id=msg.msg_id)
        if _has_unknown_enum(msg):
            reply.err = s.CONFIG_ERR_PARAMETER
            return reply
        if msg.HasField("eeg"):
            self._eeg_request(msg.eeg, reply)
        if msg.HasField("imu"):
            self._imu_request(msg.imu, reply)
        if msg.HasField("device_info_req"):
            reply.device_info.CopyFrom(self._device_info())
        if msg.HasField("hw_info_req"):
            reply.hw_info.bat_level = self.battery_level
        return reply

    def _eeg_request(self, req, reply) -> None:
        if req.HasField("config"):
            self.eeg_config.MergeFrom(req.config)
        if req.HasField("lead_off"):
            self.lead_off.CopyFrom(req.lead_off)
        if req.mode:
            self.mode = req.mode
        if req.HasField("config") or req.HasField("config_req"):
            reply.eeg.config.CopyFrom(self.eeg_config)
        if req.HasField("lead_off") or req.HasField("lead_off_req"):
            reply.eeg.lead_off.CopyFrom(self.lead_off)
        if req.mode or req.HasField("mode_req"):
            reply.eeg.mode = self.mode
        if req.HasField("enable"):
            self.eeg_running = req.enable.value

    def _imu_request(self, req, reply) -> None:
        if req.HasField("config"):
            settings = copy.deepcopy(req.config)
            settings.ClearField("correction")
            self.imu_config.MergeFrom(settings)
            # A correction entry of all zeros must still replace the old one, which MergeFrom
            # would skip.
            for field, value in req.config.correction.ListFields():
                getattr(self.imu_config.correction, field.name).CopyFrom(value)
        if req.HasField("config") or req.HasField("config_req"):
            reply.imu.config.CopyFrom(self.imu_config)
        if req.HasField("enable"):
            self.imu_running = req.enable.value

    def _handle_ble(self, msg):
        s = self.s
        reply = s.BleApp(msg_id=msg.msg_id)
        if _has_unknown_enum(msg):
            reply.error = s.CONFIG_ERR_PARAMETER
            return reply
        if msg.HasField("device_info"):
            self.identity.model = msg.device_info.model
            self.identity.sn = msg.device_info.sn
        if msg.HasField("wifi_config"):
            self.wifi_config = copy.deepcopy(msg.wifi_config)
        if msg.HasField("device_info_req"):
            reply.device_info.CopyFrom(self._device_info())
        if msg.HasField("wifi_config_req") and self.wifi_config is not None:
            reply.wifi_config.CopyFrom(self.wifi_config)
        if msg.HasField("wifi_status_req"):
            reply.wifi_status = (s.BleApp.CONN_SUCCESS if self.wifi_config is not None
                                 else s.BleApp.IDLE)
        return reply

    def _device_info(self):
        i = self.identity
        return self.s.DeviceInfo(model=i.model, sn=i.sn, mac=i.mac, hw_version=i.hw_version,
                                 fw_version=i.fw_version)

    def stop_acquisition(self) -> None:
        self.eeg_running = False
        self.imu_running = False

    # ---- data -------------------------------------------------------------------------------

    @property
    def eeg_rate_hz(self) -> int:
        return EEG_RATES_HZ[self.eeg_config.freq]

    @property
    def imu_rate_hz(self) -> int:
        return IMU_RATES_HZ[self.imu_config.freq]

    @property
    def eeg_frame_period(self) -> float:
        return SAMPLES_PER_FRAME / self.eeg_rate_hz

    @property
    def imu_period(self) -> float:
        return 1 / self.imu_rate_hz

    def skip_samples(self, count: int) -> None:
        self.next_seq = (self.next_seq + count) & U32

    def eeg_frame(self):
        """The next EEG data message: four consecutive samples. In lead-off mode the frame is
        tagged with the chip under test and carries its test signal (leadoff.py)."""
        s = self.s
        msg = s.MainApp()
        data = msg.eeg.data
        rate = self.eeg_rate_hz
        lead_off = self.mode == s.EEG_MODE_LEAD_OFF
        for sample in (data.sample_1, data.sample_2, data.sample_3, data.sample_4):
            sample.timestamp = self.next_seq
            sample.data = (self.leadoff_signal.payload(self.next_seq, rate, self.lead_off.chip,
                                                       self.lead_off.ac_freq)
                           if lead_off else eeg_signal.sample_payload(self.next_seq, rate))
            self.next_seq = (self.next_seq + 1) & U32
        if lead_off:
            data.lead_off_chip = self.lead_off.chip
        data.freq = self.eeg_config.freq
        data.gain = self.eeg_config.gain
        return msg

    def battery_report(self):
        """A message no command asked for: the battery level, as the MCU reports it when it changes."""
        msg = self.s.MainApp()
        msg.hw_info.bat_level = self.battery_level
        return msg

    def imu_frame(self):
        """The next IMU data message: one sample."""
        s = self.s
        cfg = self.imu_config
        k, rate = self.imu_index, self.imu_rate_hz
        self.imu_index += 1
        msg = s.MainApp()
        data = msg.imu.data
        data.timestamp = imu_signal.timestamp_ms(k, rate)
        data.freq = cfg.freq
        data.acc_coefficient = cfg.acc_coefficient
        data.gyro_coefficient = cfg.gyro_coefficient
        data.mag_coefficient = cfg.mag_coefficient
        correction = cfg.correction
        for value, kind, reading, offset in (
                (data.accel, cfg.acc_type, self.queued_imu.next("accel", imu_signal.accel(k, rate)),
                 correction.acc),
                (data.gyro, cfg.gyro_type, self.queued_imu.next("gyro", imu_signal.GYRO_BIAS),
                 correction.gyro),
                (data.mag, cfg.mag_type, self.queued_imu.next("mag", imu_signal.mag(k, rate)),
                 correction.mag_hard_iron)):
            if kind == s.CALIBRATED_DATA:
                reading = tuple(r - o for r, o in zip(reading, (offset.x, offset.y, offset.z)))
            value.cord_x, value.cord_y, value.cord_z = reading
            value.type = kind
        return msg


def _has_unknown_enum(message) -> bool:
    for field, value in message.ListFields():
        if field.enum_type is not None and value not in field.enum_type.values_by_number:
            return True
        if field.message_type is not None and _has_unknown_enum(value):
            return True
    return False
