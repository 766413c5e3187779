#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End to end: the installed program in a real X server with a window manager,
driven only through its window with xdotool and the clipboard.

Usage: e2e_test.py BUILD_FOLDER   (installs the build into a temporary program folder)
"""
import datetime
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import expected_report  # noqa: E402

CREDIT = "Orvalt  XW-3 (CAS-9) CW telemetry report"
CLIENT_W, CLIENT_H = 769, 665

# Records as an operator pastes them: lower case, extra blanks, a time-stamped
# line (passed over) and an empty line.
RECORDS = [
    "CAS9DFHDFHTAUTTVTTAATATTTAUTTE4ETTVDTVVTVVAAUTT6ETAEAET4ETTAUAUVAU4TUETUUNAETUTETEAUTTETAUTTATTTTEVD",
    "cas9dfhdfh 489 046 012 3 8 6 149 124 121 498 392 338 340 043 066 010 203 178 071 191 072 052 048 030 260 039 107 193 328 135 172 532",
    "CAs9dFHdFH 921 038 014 U A T Ab8 A24 1D2 4D6 VN 4 3V3 V31 t N3 UV6 TUn U5 2 2eA 10d A4T 47N 0V1 TA4 9VB TT9 214 a1e Un4 A Ed 0BA 127 E36",
]
# Channel 7's group holds a stray character: "EXT" reads as 5, so 0.05 V.
DAMAGED = RECORDS[0][:31] + "EX" + RECORDS[0][33:]
PASTE = "\n".join([
    RECORDS[0],
    "10:12:05 CAS9DFHDFH time-stamped, not a record",
    "",
    "   " + RECORDS[1],
    RECORDS[2],
]) + "\n"

WAIT = 20.0  # seconds; every wait is bounded


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = predicate()
        if result:
            return result
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}")


class Session:
    def __init__(self, work):
        self.work = work
        self.procs = []
        # The archive goes below the test's own folder, never the user's.
        self.env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", XDG_DATA_HOME=os.path.join(work, "data"))
        self.env.pop("QT_QPA_PLATFORM", None)
        self.shots = 0

    def start(self, args, **kw):
        proc = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        self.procs.append(proc)
        return proc

    def start_x(self):
        read_fd, write_fd = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                   pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        end = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            if time.monotonic() > end:
                raise Failure("Xvfb did not start")
            chunk = os.read(read_fd, 16)
            if not chunk:
                raise Failure("Xvfb exited")
            number += chunk
        os.close(read_fd)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.start(["openbox"])
        time.sleep(0.5)

    def run(self, *args, check=True, input=None):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, input=input, timeout=WAIT)
        if check and result.returncode != 0:
            raise Failure(f"{args[0]} failed: {result.stderr.strip()}")
        return result.stdout

    def xdo(self, *args):
        return self.run("xdotool", *args)

    def screenshot(self, name):
        self.shots += 1
        path = os.path.join(self.work, f"screen-{self.shots:02d}-{name}.png")
        self.run("import", "-window", "root", path, check=False)
        return path

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()


class Window:
    """The main window, clicked at client-area coordinates below the menu bar."""

    def __init__(self, session, wid):
        self.s = session
        self.wid = wid
        geometry = session.xdo("getwindowgeometry", "--shell", wid)
        values = dict(line.split("=", 1) for line in geometry.split())
        if int(values["WIDTH"]) != CLIENT_W:
            raise Failure(f"window is {values['WIDTH']} wide, not {CLIENT_W}")
        self.menu_h = int(values["HEIGHT"]) - CLIENT_H

    def click(self, x, y, button=1, repeat=1):
        self.s.xdo("mousemove", "--window", self.wid, str(x), str(y + self.menu_h), "sleep", "0.1",
                   "click", "--repeat", str(repeat), "--delay", "80", str(button))
        time.sleep(0.3)

    def click_menu(self, x):
        self.s.xdo("mousemove", "--window", self.wid, str(x), str(self.menu_h // 2), "sleep", "0.1", "click", "1")
        time.sleep(0.4)

    def keys(self, *keys):
        # Through XTEST to the focused window: sent events are refused by Qt's window.
        self.s.xdo("key", "--clearmodifiers", "--delay", "60", *keys)
        time.sleep(0.3)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def png_facts(path):
    """(width, height, colour count) of a palette PNG, read from its chunks."""
    data = read_file(path)
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG")
    pos, width, height, colour_type, palette = 8, 0, 0, None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            raise Failure(f"{path}: bad CRC in {kind}")
        if kind == b"IHDR":
            width, height, _, colour_type = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            palette = length // 3
        pos += 12 + length
    if colour_type != 3 or palette is None:
        raise Failure(f"{path} is not a palette PNG")
    return width, height, palette


def main():
    build = os.path.abspath(sys.argv[1])
    keep = os.environ.get("ORVALT_E2E_KEEP")
    work = tempfile.mkdtemp(prefix="orvalt-e2e-")
    program_folder = os.path.join(work, "orvalt")
    subprocess.run(["cmake", "--install", build, "--prefix", program_folder], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    snaps = os.path.join(work, "snap shots") + "/"
    os.makedirs(snaps)
    with open(os.path.join(program_folder, "conf.ini"), "w") as f:
        f.write(f"IMAGE_PATH = {snaps}\r\nSCREENSHOT = yes\r\n")
    report_path = os.path.join(program_folder, "orvalt_tlm.txt")

    s = Session(work)
    started = time.monotonic()
    ok = False
    try:
        s.start_x()
        program = s.start([os.path.join(program_folder, "orvalt")])
        wid = wait_for("the main window",
                       lambda: s.run("xdotool", "search", "--onlyvisible", "--name", "^Orvalt$",
                                     check=False).split())[0]
        w = Window(s, wid)
        # The window manager may still be framing a window that has just
        # become visible; activation is tried until it takes.
        wait_for("the main window to take the focus",
                 lambda: s.run("xdotool", "windowactivate", "--sync", wid, check=False) is not None
                 and s.run("xdotool", "getactivewindow", check=False).strip() == wid)

        # Paste as a user does: into the clipboard, click the box, Ctrl+V.
        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-loops", "1"], env=s.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        clip.stdin.write(PASTE.encode())
        clip.stdin.close()
        s.procs.append(clip)
        time.sleep(0.3)
        w.click(300, 60)
        w.keys("ctrl+v")
        time.sleep(0.5)

        def write_report():
            if os.path.exists(report_path):
                os.remove(report_path)
            w.click_menu(MENU_TLMFILE_X)
            w.keys("Down", "Return")
            return wait_for("the report", lambda: os.path.exists(report_path) and read_file(report_path))

        values = [expected_report.decode(line) for line in RECORDS]
        got = write_report()
        want = expected_report.report(CREDIT, RECORDS[0].upper(), values[0])
        if got != want:
            raise Failure(f"report of record 1 differs:\n{got!r}\n{want!r}")

        # Two clicks on the navigator's right arrow: record 3.
        w.click(680 + 73 - 6, 568 + 12, repeat=2)
        got = write_report()
        want = expected_report.report(CREDIT, RECORDS[2].upper(), values[2])
        if got != want:
            raise Failure(f"report of record 3 differs:\n{got!r}\n{want!r}")

        # Snapshot: the PNG appears, the bitmap goes.
        w.click(8 + 16, 640 + 8)
        stem = snaps + "orvalt_" + datetime.date.today().strftime("%d%m%Y")
        wait_for("the PNG", lambda: os.path.exists(stem + ".png") and not os.path.exists(stem + ".bmp"))
        facts = png_facts(stem + ".png")
        if facts[:2] != (CLIENT_W, CLIENT_H) or facts[2] > 256:
            raise Failure(f"snapshot PNG is {facts}")

        # Double-click empties the box: the window shows no record.
        w.click(300, 60, repeat=2)
        got = write_report()
        want = expected_report.report(CREDIT, "", None)
        if got != want:
            raise Failure(f"report after clearing differs:\n{got!r}\n{want!r}")
        w.click(300, 60)
        w.keys("ctrl+z")
        got = write_report()
        want = expected_report.report(CREDIT, RECORDS[0].upper(), values[0])
        if got != want:
            raise Failure("Ctrl+Z did not bring record 1 back")

        # File -> Open... a decoder log with a damaged record; its doubtful value turns red.
        s.xdo("windowactivate", "--sync", wid)
        log_path = os.path.join(work, "pass log.txt")
        with open(log_path, "w") as f:
            f.write("10:12 UTC pass start\r\n" + DAMAGED + "\r\n" + RECORDS[1] + "\r\n")
        w.keys("ctrl+o")
        time.sleep(1.0)
        s.xdo("type", "--delay", "20", log_path)
        w.keys("Return")
        time.sleep(0.5)
        got = write_report()
        want = expected_report.report(CREDIT, DAMAGED.upper(), expected_report.decode(DAMAGED))
        if got != want:
            raise Failure(f"report of the opened log differs:\n{got!r}\n{want!r}")
        shot = os.path.join(work, "window.png")
        s.run("import", "-window", wid, shot)
        box = (8 + 184, 128 + 80 + w.menu_h, 41, 19)  # channel 7's value box
        red = s.run("convert", shot, "-crop", "{2}x{3}+{0}+{1}".format(*box), "-fx", "r>0.6 && g<0.3 && b<0.3",
                    "-format", "%[fx:mean*w*h]", "info:")
        if float(red) < 5:
            raise Failure("the doubtful value of channel 7 is not shown in red")

        # TLMFile -> Write CSV file... (Ctrl+E): every record, one row each.
        csv_path = os.path.join(work, "pass.csv")
        w.keys("ctrl+e")
        time.sleep(1.0)
        w.keys("ctrl+a")
        s.xdo("type", "--delay", "20", csv_path)
        w.keys("Return")
        rows = wait_for("the CSV file", lambda: os.path.exists(csv_path) and read_file(csv_path).split(b"\r\n"))
        if not rows[0].startswith(b"Record,Time (UTC),Source,CW Frame TX Count,") or len(rows) != 4 or rows[3] != b"":
            raise Failure(f"CSV file is not as expected: {rows!r}")

        # TLMFile -> Add to archive, then History...: the pass is kept and shown.
        s.xdo("windowactivate", "--sync", wid)
        w.click_menu(MENU_TLMFILE_X)
        w.keys("Down", "Down", "Down", "Return")
        archive = os.path.join(s.env["XDG_DATA_HOME"], "orvalt", "archive.sqlite")
        wait_for("the archive", lambda: os.path.exists(archive))
        # The archive holds the opened log's records: the installed orvalt-decode reads them back.
        archived = wait_for("the archived records", lambda: [
            row for row in subprocess.run([os.path.join(program_folder, "orvalt-decode"), "--from-archive", archive],
                                          capture_output=True, check=False).stdout.split(b"\r\n")[1:] if row
        ] or None)
        opened = [line.upper().encode() for line in (DAMAGED, RECORDS[1])]
        # Each row ends with the raw line, its count of copies and no unusual channel.
        if len(archived) != 2 or not all(any(row.endswith(line + b",1,") for row in archived) for line in opened):
            raise Failure(f"the archive does not hold the opened log's records: {archived!r}")
        s.xdo("windowactivate", "--sync", wid)
        w.click_menu(MENU_TLMFILE_X)
        w.keys("Down", "Down", "Down", "Down", "Return")
        histories = wait_for("the History window",
                             lambda: s.run("xdotool", "search", "--onlyvisible", "--name", "^History$",
                                           check=False).split())
        if len(histories) != 1:
            raise Failure(f"{len(histories)} History windows")

        # Ctrl+G opens the Signal window, once; Escape closes it.
        s.xdo("windowactivate", "--sync", wid)
        w.keys("ctrl+g")
        w.keys("ctrl+g")
        signals = wait_for("the Signal window",
                           lambda: s.run("xdotool", "search", "--onlyvisible", "--name", "^Signal$",
                                         check=False).split())
        if len(signals) != 1:
            raise Failure(f"{len(signals)} Signal windows")
        s.xdo("windowactivate", "--sync", signals[0])
        w.keys("Escape")
        wait_for("the Signal window to close",
                 lambda: not s.run("xdotool", "search", "--onlyvisible", "--name", "^Signal$", check=False).split())

        # Info: exactly one window, also when chosen twice.
        w.click_menu(MENU_INFO_X)
        s.xdo("windowactivate", "--sync", wid)
        w.click_menu(MENU_INFO_X)
        infos = wait_for("the Info window", lambda: s.run("xdotool", "search", "--onlyvisible", "--name", "^Info$",
                                                          check=False).split())
        if len(infos) != 1:
            raise Failure(f"{len(infos)} Info windows")

        # File -> Exit (the menu's last entry) ends the process.
        s.xdo("windowactivate", "--sync", wid)
        w.click_menu(MENU_FILE_X)
        w.keys("Up", "Return")
        try:
            program.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end on File -> Exit")
        ok = True
        print(f"e2e: passed in {time.monotonic() - started:.1f} s")
    except Failure as failure:
        shot = s.screenshot("failure")
        print(f"e2e: FAILED: {failure}\nscreenshot: {shot}", file=sys.stderr)
    finally:
        s.stop()
        if ok and not keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


# Menu-bar entries, x in pixels from the window's left edge (middle of the word).
MENU_FILE_X = 20
MENU_TLMFILE_X = 62
MENU_INFO_X = 112

if __name__ == "__main__":
    sys.exit(main())
