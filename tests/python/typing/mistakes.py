"""Mistakes a user makes with zento_sdk, each of which a type checker must report. It is only
type-checked, never run. Every line marked "mistake" must be reported, and no other line; "mistake for mypy and
reportUnusedCallResult" marks what pyright reports only with that setting on (its strict mode leaves it off)."""
import zento_sdk as z


def wrong_arity(device_id: str) -> None:
    print(device_id)


async def mistakes(client: z.ZentoClient, parser: z.MessageParser) -> None:
    msg_id: int = client.get_battery_level()  # mistake: the await is forgotten
    client.stop_eeg_stream()  # mistake for mypy and reportUnusedCallResult: the await is forgotten on a statement of its own
    text: str = await client.get_battery_level()  # mistake: the awaitable resolves to the message id
    found: str = await z.mdns_start_scan()  # mistake: the scan resolves to (address, port)
    z.set_msg_resp_callback(wrong_arity)  # mistake: the callback receives (device_id, json_text)
    z.set_eeg_data_callback(lambda: None)  # mistake: the callback receives the batch
    z.set_dfu_progress_py_callback(lambda percent: None)  # mistake: progress comes as (percent, uploaded, total)
    z.set_imp_data_callback(lambda chip, values: values.upper())  # mistake: the values are a list of floats
    await client.start_stream(parser, fs=1)  # mistake: the rate is an EegSampleRate member, not an int
    z.apply_bandpass_filter("1, 2, 3", 0)  # mistake: samples are numbers, not text
    print(msg_id, text, found)
