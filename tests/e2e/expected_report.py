# SPDX-License-Identifier: GPL-3.0-or-later
"""Independent reference for the end-to-end test: decodes beacon lines from the
channel table and lays out the 20-line report, without the program's code."""

CUT = str.maketrans("TAUVEBDN", "01235789")

# channel: (name, unit, position, width, divisor, sign position)
CHANNELS = [
    ("CW Frame TX Count", "", 11, 3, 1, 0),
    ("RC Command RX Count", "", 14, 3, 1, 0),
    ("IHU Reset Counter", "", 17, 3, 1, 0),
    ("Device Switch Status", "", 20, 3, 1, 0),
    ("Device Switch Status", "", 23, 3, 1, 0),
    ("12V Power Supply Voltgage", "V", 26, 3, 10, 0),
    ("VU 12V Current", "mA", 29, 3, 1, 0),
    ("VU 5V Voltage", "V", 32, 3, 100, 0),
    ("VU 3.8V Voltage", "V", 35, 3, 100, 0),
    ("VU 3.3V Voltage", "V", 38, 3, 100, 0),
    ("VU 3.3V Voltage 1", "V", 41, 3, 100, 0),
    ("VU 3.8V Current", "mA", 44, 3, 1, 0),
    ("Transmitter 3.8V Current", "mA", 47, 3, 1, 0),
    ("Receiver 3.8V Current", "mA", 50, 3, 1, 0),
    ("AGC Voltage", "V", 53, 3, 100, 0),
    ("RF Transmit Power", "mW", 56, 3, 1, 0),
    ("RF reflected Power", "mW", 59, 3, 1, 0),
    ("Thermoelect Power Volt 1", "V", 62, 3, 100, 0),
    ("Thermoelect Power Volt 2", "V", 65, 3, 100, 0),
    ("UHF TX PA Temperature", "C", 68, 3, 1, 0),
    ("VHF RX Temperature", "C", 72, 2, 1, 71),
    ("IHU Temperature", "C", 75, 2, 1, 74),
    ("Thermoelect Pwr Temp 1", "C", 78, 2, 1, 77),
    ("Thermoelect Pwr Temp 2", "C", 81, 2, 1, 80),
    ("Sat Primary Bus Voltage", "V", 83, 3, 10, 0),
    ("Sat Load Total Current", "A", 86, 3, 100, 0),
    ("Solar Array Current", "A", 89, 3, 100, 0),
    ("Battery Charging Current", "A", 92, 3, 100, 0),
    ("Battery Discharge Current", "A", 95, 3, 100, 0),
    ("+5.3V Supply Voltage", "V", 98, 3, 100, 0),
]

STATUS = {
    1: ["Linear transponder off, In-orbit mode, test mode disabled; ",
        "Linear transponder on, In-orbit mode, test mode disabled; ",
        "Linear transponder off, On-track mode, test mode disabled; ",
        "Linear transponder on, On-track mode, test mode disabled; ",
        "Linear transponder off, In-orbit mode, test mode enabled; ",
        "Linear transponder on, In-orbit mode, test mode enabled; ",
        "Linear transponder off, On-track mode, test mode enabled; ",
        "Linear transponder on, On-track mode, test mode enabled; "],
    2: ["telemetry data mode 0; ", "telemetry data mode 1; "],
    3: ["OBDH time calibration disabled", "OBDH time calibration enabled"],
}


def digits(group):
    """Digits and cut letters read up to the first other character."""
    text = group.translate(CUT)
    lead = len(text) - len(text.lstrip("0123456789"))
    return int(text[:lead]) if lead else 0


def decode(line):
    norm = line.upper().replace(" ", "")
    assert norm.startswith("CAS9DFHDFH")
    values = []
    for number, (_, _, pos, width, divisor, sign) in enumerate(CHANNELS):
        if number == 3:
            values.append(sum(digits(norm[pos - 1 + k:pos + k]) * 10 ** (2 - k) for k in range(3)))
            continue
        value = digits(norm[pos - 1:pos - 1 + width]) / divisor
        if sign and digits(norm[sign - 1:sign]) > 2:
            value = -value
        values.append(value)
    return values


def value_text(x):
    if x == 0:
        return "0"
    text = f"{abs(x):.2f}".rstrip("0").rstrip(".")
    return ("-" if x < 0 else "") + text


def status_sentence(v):
    d = f"{int(v):03d}"
    return "".join(STATUS[k + 1][int(c)] for k, c in enumerate(d) if int(c) < len(STATUS[k + 1]))


def report(credit_line, raw_line, values):
    """values: None for a window that shows no record (blank cells)."""
    texts = [""] * 30 if values is None else [
        status_sentence(v) if i == 3 else value_text(v) for i, v in enumerate(values)]
    lines = [credit_line, "=" * 60, "", raw_line, ""]
    for i in range(0, 30, 2):
        a, b = CHANNELS[i], CHANNELS[i + 1]
        lines.append(a[0].ljust(32) + texts[i].ljust(10) + a[1].ljust(10) + " |  " +
                     b[0].ljust(32) + texts[i + 1].ljust(10) + b[1].ljust(8))
    return "".join(line + "\r\n" for line in lines).encode("utf-8")
