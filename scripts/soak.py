#!/usr/bin/env python3
"""What the running application costs at rest and in use.

Starts, in a private temporary folder: Xvfb, a private PulseAudio daemon (a null sink as the
speakers, a virtual microphone fed by a second null sink), the development backend and the
application. Signs in as dev@zorva.test with xdotool, then holds each state of the table below
for STATE seconds while it samples the CPU time of the application and of the sound server from
/proc, and finally drives a scripted use (every tab, contexts, listening on and off, playback)
for MINUTES minutes while it samples the application's resident memory. Prints one table of
medians over RUNS runs with the aims beside it, the memory over time and the load average.

Usage: scripts/soak.py [--runs N] [--state SECONDS] [--minutes M] [--build DIR] [--model FILE] [--display N] [--keep]
(The backend recognises with --model, by default the build's narrow random-weight model, so that
listening runs the wake detector and the speech stream as it does with a real one.)
(`make soak` runs it with RUNS, STATE, MINUTES and DISPLAY_NUMBER from the environment.)
The backend listens on the port the build was configured with (ZORVA_DEVBACKEND_PORT), as the
application expects; the X server takes display N when given, else the first free one.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PORT = 47810  # the development backend's port of a build that does not name another
TICK = os.sysconf("SC_CLK_TCK")

# (key, what, aim for the app in % of one core, aim for the sound server)
STATES = [
    ("idle", "signed in, listening off, nothing playing", 0.3, 0.3),
    ("listen-silent", "listening on, silent microphone, nothing playing", 2.0, 1.0),
    ("listen-speech", "listening on, speech, nothing playing", 3.0, 1.5),
    ("ambience", "ambience playing, listening off", 1.5, None),
    ("ambience-listen-silent", "ambience playing, listening on, silent microphone", 2.0, 1.5),
    ("ambience-listen-silent-hosted", "ambience playing, listening on (hosted stream), silent microphone", 2.0, 1.5),
    ("listen-silent-hosted", "listening on (hosted stream), silent microphone, nothing playing", 2.0, 1.0),
]
RSS_AIM_AFTER_SIGN_IN = 150.0  # MB, with the recogniser loaded and warmed
RSS_AIM_GROWTH = 20.0  # MB from minute 5 of the scripted use to its end
GROWTH_FROM_S = 5 * 60

# Where the scripted use clicks, in pixels of the 1280x800 window at the screen's corner (Xvfb has
# no window manager). Found by looking at the screens (--keep writes screenshots); a change of
# layout moves them.
PLACES = {
    "email": (640, 347),
    "password": (640, 415),
    "listen": (460, 400),
    "play": (460, 657),
    "tab-mood": (987, 48),
    "tab-location": (1043, 48),
    "tab-scene": (1099, 48),
    "tab-session": (1155, 48),
    "tab-settings": (1211, 48),
    "tile-1": (1019, 113),
    "tile-2": (1180, 113),
    "tile-3": (1019, 212),
    "tile-4": (1180, 212),
    "settings-audio": (1100, 150),
    "mode-switch": (1030, 373),  # Cloud / Local, in the open audio section of the settings
    "editor-close": (1240, 28),
}
# The route indicator beside the logo: a device for on-device recognition, a cloud for the stream.
ROUTE_ICON = (872, 132, 32, 28)


def log(*args):
    print("soak:", *args, file=sys.stderr, flush=True)


class Soak:
    def __init__(self, build, keep, model=None, display=None):
        self.build = build
        self.display = display
        self.port = build_port(build)
        self.model = model
        self.keep = keep
        self.dir = tempfile.mkdtemp(prefix="zorva-soak-")
        self.children = []
        self.env = dict(os.environ)
        for name in ("home", "run", "pulse", "config", "cache", "data"):
            os.makedirs(os.path.join(self.dir, name), mode=0o700)
        self.env.update({
            "HOME": os.path.join(self.dir, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "PULSE_SERVER": "unix:" + os.path.join(self.dir, "pulse", "native"),
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "no-system-bus"),
            "QT_QPA_PLATFORM": "xcb",
        })
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.pulse_pid = None
        self.app = None

    # --- processes ---

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        self.children.append(p)
        return p

    def run(self, argv):
        return subprocess.run(argv, env=self.env, check=True, capture_output=True, text=True).stdout

    def start_x(self):
        r, w = os.pipe()
        # With a number, -displayfd still says when the server is ready.
        number_arg = [":" + str(self.display)] if self.display is not None else []
        self.spawn(["Xvfb", *number_arg, "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1280x800x24", "-fbdir", self.dir],
                   pass_fds=(w,),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def start_pulse(self):
        socket_path = os.path.join(self.dir, "pulse", "native")
        subprocess.run([
            "pulseaudio", "-n", "--daemonize=yes", "--system=false", "--exit-idle-time=-1", "--use-pid-file=yes",
            "--realtime=false", "--high-priority=false", "--log-target=file:" + os.path.join(self.dir, "pulse.log"),
            "--load=module-native-protocol-unix socket=" + socket_path + " auth-anonymous=1",
            "--load=module-null-sink sink_name=soak_speakers sink_properties=device.description=Speakers",
            "--load=module-null-sink sink_name=soak_feed sink_properties=device.description=Feed",
            "--load=module-remap-source master=soak_feed.monitor source_name=soak_mic "
            "source_properties=device.description=Microphone",
            "--load=module-suspend-on-idle",
        ], env=self.env, check=True)
        self.run(["pactl", "set-default-sink", "soak_speakers"])
        self.run(["pactl", "set-default-source", "soak_mic"])
        pidfile = os.path.join(self.env["XDG_RUNTIME_DIR"], "pulse", "pid")
        with open(pidfile) as f:
            self.pulse_pid = int(f.read().strip())

    def start_backend(self):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", self.port)) == 0:
                raise RuntimeError(f"port {self.port} is taken: another development backend runs on this machine")
        argv = [os.path.join(self.build, "bin", "zorva-devbackend"), "--quiet"]
        if self.model:
            argv += ["--whisper-model", self.model]
        self.spawn(argv,
                   stdout=open(os.path.join(self.dir, "backend.log"), "w"), stderr=subprocess.STDOUT)
        wait_for(lambda: port_open(self.port), 30, "the development backend")

    def start_app(self):
        self.app = self.spawn([os.path.join(self.build, "bin", "zorva")],
                              stdout=open(os.path.join(self.dir, "app.log"), "w"), stderr=subprocess.STDOUT)
        wait_for(lambda: self.window() is not None, 60, "the application's window")

    def speech(self, on):
        """Plays speech into the virtual microphone, over and over, or stops it."""
        if on:
            wav = os.path.join(self.dir, "speech.wav")
            if not os.path.exists(wav):
                subprocess.run(["espeak-ng", "-w", wav, "The party crosses the flooded hall and argues about the "
                                "map while the innkeeper warns them about the door."], check=True)
            script = f"while :; do pacat --playback -d soak_feed --file-format=wav '{wav}'; done"
            self.speaker = self.spawn(["bash", "-c", script], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif getattr(self, "speaker", None):
            os.killpg(self.speaker.pid, signal.SIGTERM)
            self.speaker.wait()
            self.speaker = None

    def stop(self):
        for p in reversed(self.children):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        if self.pulse_pid:
            try:
                os.kill(self.pulse_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self.keep:
            log("kept", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    # --- the window ---

    def window(self):
        r = subprocess.run(["xdotool", "search", "--name", "^Zorva$"], env=self.env, capture_output=True, text=True)
        ids = r.stdout.split()
        return ids[0] if ids else None

    def click(self, place, pause=1.5):
        x, y = PLACES[place]
        self.run(["xdotool", "mousemove", "--window", self.window(), str(x), str(y), "click", "1"])
        time.sleep(pause)

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "20", text])

    def key(self, *keys):
        self.run(["xdotool", "key", *keys])

    def frame(self):
        """The screen as (width, height, rows of RGB bytes), read from Xvfb's frame buffer file."""
        with open(os.path.join(self.dir, "Xvfb_screen0"), "rb") as f:
            data = f.read()
        header = struct.unpack(">25I", data[:100])
        size, width, height = header[0], header[4], header[5]
        bytes_per_line, ncolors = header[12], header[19]
        pixels = data[size + ncolors * 12:]
        rows = []
        for y in range(height):
            line = pixels[y * bytes_per_line:y * bytes_per_line + width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(rgb))
        return width, height, rows

    def region(self, x, y, w, h):
        _, _, rows = self.frame()
        return b"".join(row[x * 3:(x + w) * 3] for row in rows[y:y + h])

    def screenshot(self, name):
        """Writes the screen as a PNG into the temporary folder."""
        out = os.path.join(self.dir, name + ".png")
        width, height, rows = self.frame()

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        with open(out, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(b"".join(b"\0" + r for r in rows))) + chunk(b"IEND", b""))
        return out

    def switch_route(self, settle):
        """Flips the recognition mode in the settings (on-device <-> hosted stream) and ends on the
        Location tab, where the ambience states are measured; returns once the route indicator has
        changed."""
        before = self.region(*ROUTE_ICON)
        self.click("tab-settings", 1)
        self.click("settings-audio", 1)
        self.click("mode-switch", 1)
        self.click("settings-audio", 1)
        self.click("tab-location", 1)
        wait_for(lambda: self.region(*ROUTE_ICON) != before, 20, "the route indicator's change")
        time.sleep(settle)

    def sign_in(self):
        self.click("email", 0.5)
        self.type("dev@zorva.test")
        self.click("password", 0.5)
        self.type("devpassword")
        self.key("Return")
        wait_for(lambda: self.rss_mb() > 0 and self.listening() is not None, 30, "the session screen")

    def listening(self):
        """True while the app records the microphone."""
        r = subprocess.run(["pactl", "list", "source-outputs"], env=self.env, capture_output=True, text=True)
        return 'media.name = "Microphone"' in r.stdout

    def listen(self, on):
        if self.listening() != on:
            self.click("listen", 1)
        wait_for(lambda: self.listening() == on, 20, "listening " + ("on" if on else "off"))

    def level(self):
        """The RMS level of what the speakers play over a second (0 to 1)."""
        r = subprocess.run(["timeout", "1", "parec", "-d", "soak_speakers.monitor", "--raw", "--format=s16le",
                            "--channels=1", "--rate=8000"], env=self.env, capture_output=True)
        samples = struct.unpack(f"<{len(r.stdout) // 2}h", r.stdout[:len(r.stdout) // 2 * 2])
        return (sum(x * x for x in samples) / max(1, len(samples))) ** 0.5 / 32768

    # --- measurement ---

    def cpu_seconds(self, pid):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def rss_mb(self):
        with open(f"/proc/{self.app.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def hold(self, seconds):
        """CPU of the app and of the sound server over `seconds`, in % of one core."""
        a0, p0, t0 = self.cpu_seconds(self.app.pid), self.cpu_seconds(self.pulse_pid), time.monotonic()
        time.sleep(seconds)
        a1, p1, t1 = self.cpu_seconds(self.app.pid), self.cpu_seconds(self.pulse_pid), time.monotonic()
        return 100.0 * (a1 - a0) / (t1 - t0), 100.0 * (p1 - p0) / (t1 - t0)


def build_port(build):
    """The development backend's port that the build's application was configured with."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("ZORVA_DEVBACKEND_PORT:"):
                    return int(line.split("=", 1)[1])
    except OSError:
        pass
    return PORT


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_for(ready, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if ready():
            return
        time.sleep(0.2)
    raise RuntimeError(f"{what} did not come up in {seconds} s")


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def one_run(args, number):
    s = Soak(args.build, args.keep, args.model, args.display)
    result = {"states": {}, "rss": [], "load": [], "audible": 0.0, "silent": 0.0, "use_start": 0.0}
    try:
        s.start_x()
        s.start_pulse()
        s.start_backend()
        s.start_app()
        time.sleep(3)
        s.sign_in()
        time.sleep(args.settle)
        result["rss"].append((0.0, s.rss_mb()))
        start = time.monotonic()

        def state(key):
            result["load"].append(load_average())
            result["states"][key] = s.hold(args.state)
            log(f"run {number}: {key}: app {result['states'][key][0]:.2f} %, sound server "
                f"{result['states'][key][1]:.2f} %")

        # A new session plays from its context: the first states are measured with nothing playing.
        s.listen(False)
        if s.level() >= 1e-4:
            s.click("play", args.settle)
        result["silent"] = s.level()
        time.sleep(args.settle)
        state("idle")
        s.listen(True)
        time.sleep(args.settle)
        state("listen-silent")
        s.speech(True)
        time.sleep(2)
        state("listen-speech")
        s.speech(False)
        s.listen(False)
        # Ambience comes with a location: choose one, then make sure something is heard.
        s.click("tab-location", 1)
        s.click("tile-3", args.settle)
        if s.level() < 1e-4:
            s.click("play", args.settle)
        result["audible"] = s.level()
        state("ambience")
        if args.keep:
            s.screenshot("ambience")
        s.listen(True)
        time.sleep(args.settle)
        state("ambience-listen-silent")
        # The same two states through the hosted speech stream, then back on the device.
        s.switch_route(args.settle)
        state("ambience-listen-silent-hosted")
        if args.keep:
            s.screenshot("hosted")
        s.click("play", args.settle)
        result["silent"] = max(result["silent"], s.level())
        state("listen-silent-hosted")
        s.switch_route(args.settle)
        s.listen(False)

        # The scripted use: every tab, contexts, listening on and off, playback.
        result["use_start"] = time.monotonic() - start
        end = time.monotonic() + args.minutes * 60
        next_sample = time.monotonic() + 30
        cycle = ["tab-mood", "tile-2", "tile-1", "tab-location", "tile-4", "tile-3", "tab-scene", "tile-1",
                 "editor-close", "tab-session", "tab-settings", "settings-audio", "settings-audio", "listen", "listen", "play", "play"]
        i = 0
        while time.monotonic() < end:
            s.click(cycle[i % len(cycle)], 2)
            i += 1
            if time.monotonic() >= next_sample:
                result["rss"].append((time.monotonic() - start, s.rss_mb()))
                next_sample += 30
        result["rss"].append((time.monotonic() - start, s.rss_mb()))
        if args.keep:
            s.screenshot("end")
    finally:
        s.stop()
    return result


def fmt(value, aim):
    if value is None:
        return "—"
    mark = "" if aim is None else (" ✓" if value <= aim else " ✗")
    return f"{value:.2f}{mark}"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", 3)))
    p.add_argument("--state", type=float, default=float(os.environ.get("STATE", 30)), help="seconds per state")
    p.add_argument("--minutes", type=float, default=float(os.environ.get("MINUTES", 5)), help="of scripted use")
    p.add_argument("--settle", type=float, default=5, help="seconds after a change before measuring")
    p.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    p.add_argument("--display", type=int, default=os.environ.get("DISPLAY_NUMBER") or None,
                   help="X display number for the private X server (default: the first free one)")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder (logs, screenshots)")
    p.add_argument("--model", default=os.environ.get("MODEL"),
                   help="speech model for the backend (default: the build's narrow random-weight one)")
    args = p.parse_args()
    if args.model is None:
        narrow = os.path.join(args.build, "random_whisper", "ggml-narrow-random.bin")
        args.model = narrow if os.path.exists(narrow) else ""
    if not args.model:
        log("no speech model: listening is refused, so the listening states measure its retries")
    # A stopped soak still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    runs = []
    for n in range(1, args.runs + 1):
        runs.append(one_run(args, n))

    print(f"\nCPU in % of one core, median of {len(runs)} runs of {args.state:.0f} s per state "
          f"(load average {statistics.median([l for r in runs for l in r['load']]):.1f}, "
          f"{os.cpu_count()} cores)\n")
    print("| state | app | aim: app | sound server | aim: sound server |")
    print("| --- | --- | --- | --- | --- |")
    for key, what, app_aim, pulse_aim in STATES:
        apps = [r["states"][key][0] for r in runs if key in r["states"]]
        pulses = [r["states"][key][1] for r in runs if key in r["states"]]
        app = statistics.median(apps) if apps else None
        pulse = statistics.median(pulses) if pulses else None
        print(f"| {what} | {fmt(app, app_aim)} | ≤ {app_aim} | {fmt(pulse, pulse_aim)} | "
              f"{'≤ ' + str(pulse_aim) if pulse_aim is not None else 'what the stream needs'} |")
    print(f"\nResident memory of the app in MB (aim: ≤ {RSS_AIM_AFTER_SIGN_IN:.0f} after sign-in, "
          f"≤ {RSS_AIM_GROWTH:.0f} of growth from minute {GROWTH_FROM_S // 60} of the use to its end)\n")
    played = max(r["silent"] for r in runs)
    if played >= 1e-4:
        print(f"\nSomething played in the states meant to be silent (level {played:.5f}): pausing failed.")
    heard = statistics.median(r["audible"] for r in runs)
    if heard < 1e-4:
        print(f"\nNothing was heard in the ambience state (level {heard:.5f}): the backend assigned no ambience.")
    for n, r in enumerate(runs, 1):
        line = ", ".join(f"{t / 60:.1f} min {mb:.0f}" for t, mb in r["rss"])
        growth = r["rss"][-1][1] - r["rss"][0][1]
        later = [mb for t, mb in r["rss"] if t - r.get("use_start", 0) >= GROWTH_FROM_S]
        since = f", {later[-1] - later[0]:+.0f} MB from minute {GROWTH_FROM_S // 60}" if len(later) > 1 else ""
        print(f"run {n}: {line}; growth {growth:+.0f} MB{since}")


if __name__ == "__main__":
    main()
