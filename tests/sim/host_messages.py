"""The host's command messages, built from the schema: for tests and peers that speak the
protocol over a bare socket."""


def stop_eeg(s, msg_id: int):
    m = s.AppMain(msg_id=msg_id)
    m.eeg.enable.SetInParent()
    return m


def start_eeg(s, msg_id: int):
    m = s.AppMain(msg_id=msg_id)
    m.eeg.mode = s.EEG_MODE_NORMAL
    m.eeg.enable.value = True
    return m


def eeg_cfg(s, msg_id: int, freq: int, gain: int, source: int):
    m = s.AppMain(msg_id=msg_id)
    m.eeg.config.CopyFrom(s.EegConfig(freq=freq, gain=gain, source=source))
    m.eeg.enable.SetInParent()
    return m


def imu_cfg(s, msg_id: int, freq: int):
    m = s.AppMain(msg_id=msg_id)
    m.imu.config.freq = freq
    m.imu.config.SetInParent()
    return m


def start_imu(s, msg_id: int):
    m = s.AppMain(msg_id=msg_id)
    m.imu.enable.value = True
    return m


def stop_imu(s, msg_id: int):
    m = s.AppMain(msg_id=msg_id)
    m.imu.enable.SetInParent()
    return m


def get_eeg_cfg(s, msg_id: int):
    m = s.AppMain(msg_id=msg_id)
    for req in (m.eeg.config_req, m.eeg.lead_off_req, m.eeg.mode_req):
        req.value = True
    return m


def get_imu_cfg(s, msg_id: int):
    m = s.AppMain(msg_id=msg_id)
    m.imu.config_req.value = True
    return m


def get_dev_info(s, msg_id: int):
    m = s.AppMain(msg_id=msg_id)
    m.device_info_req.value = True
    return m


def get_hw_info(s, msg_id: int):
    m = s.AppMain(msg_id=msg_id)
    m.hw_info_req.value = True
    return m
