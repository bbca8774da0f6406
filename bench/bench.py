#!/usr/bin/env python3
"""Measures the client against its floors and prints a table of ratios.

Run through scripts/bench, which builds what is needed and gives this a
private network namespace (ports 10808 and 18199 to itself), a private D-Bus
session and an unlocked keyring. Every measure is taken in pairs, the client
and its floor one after the other in alternating order, and the medians are
quoted: on a shared machine only the ratio of neighbours means something.
"""
import argparse
import collections
import json
import os
import platform
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

MIB = 1024 * 1024
KIB = 1024
PROXY_PORT = 10808
BACKEND_PORT = 18199
CORE_STOP_DELAY_MS = 1000  # the wait the client keeps between proxy off and core stop
# Wake-ups a minute the client may take while connected, idle and hidden:
# what it takes disconnected and hidden, and a read of the core's counters.
CONNECTED_WAKEUPS_BUDGET = 10
SERVICES_ON = ("Wi-Fi", "USB 10/100/1000 LAN")  # the stand-in's enabled services
# The geo data the client shipped before the country database: six Chinese
# ranges and five domains, written by the same generator.
SAMPLE_GEOIP_CSV = """1.0.1.0,1.0.1.255,CN
1.0.2.0,1.0.3.255,CN
1.0.8.0,1.0.15.255,CN
114.114.114.0,114.114.114.255,CN
223.5.5.0,223.5.5.255,CN
240e::,240e:fff:ffff:ffff:ffff:ffff:ffff:ffff,CN
"""
# The phases of the start-up, as BenchProbe marks their ends, with what each
# covers; the first starts when the driver spawns the process.
START_PHASES = (("main", "process start to main (loading the libraries)"),
                ("app", "application and style set-up"),
                ("settings", "settings and keyring"),
                ("window", "first window built"),
                ("frame", "first paint"))
HEAP = "heap and other anonymous memory"
FONTS_IMAGES = "fonts and images (mapped files)"
PROGRAM = "the program's own code and data"
REST = "the rest (stacks, locale, caches, kernel pages)"
FONT_AND_IMAGE_ENDINGS = (".ttf", ".ttc", ".otf", ".pfb", ".pcf", ".pcf.gz", ".png", ".jpg", ".svg", ".gif")
SAMPLE_GEOSITE = {"CN": "cn\nbaidu.com\nqq.com\n163.com\nfull:www.taobao.com\n",
                  "PRIVATE": "lan\nlocal\nfull:localhost\n"}


def log(text):
    print(text, file=sys.stderr, flush=True)


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


class Process:
    """A benchmarked process with the BenchProbe hooks on stdin/stdout."""

    def __init__(self, argv, env, stderr=subprocess.DEVNULL):
        self.started = now_ns()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr)
        self.buffer = b""

    @property
    def pid(self):
        return self.proc.pid

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def expect(self, prefix, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode(errors="replace")
                if text.startswith(prefix):
                    return text[len(prefix):].strip()
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise RuntimeError(f"no '{prefix}' from {self.proc.args[0]}")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    raise RuntimeError(f"{self.proc.args[0]} ended")
                self.buffer += chunk

    def ask(self, command, answer, timeout=30.0):
        self.send(command)
        return self.expect(answer, timeout)

    def first_frame_ms(self):
        return self.start_phases()[0]

    def start_phases(self):
        """(ms from spawn to the first frame, {phase: ms it took})."""
        fields = self.expect("frame ").split()
        ends = {"frame": int(fields[0])}
        ends.update((name, int(value)) for name, value in (field.split("=", 1) for field in fields[1:]))
        phases, since = {}, self.started
        for phase, _ in START_PHASES:
            end = ends.get(phase, since)  # a phase not marked took no time
            phases[phase] = (end - since) / 1e6
            since = end
        return (ends["frame"] - self.started) / 1e6, phases

    def memory(self):
        return memory_of(self.pid)

    def cpu_and_wakeups(self):
        """(CPU seconds so far, {thread id: context switches so far})."""
        with open(f"/proc/{self.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        switches = {}
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/status") as status:
                    switches[task] = sum(int(line.split()[1]) for line in status
                                         if line.startswith(("voluntary_ctxt_switches",
                                                             "nonvoluntary_ctxt_switches")))
            except FileNotFoundError:
                pass
        return cpu, switches

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class DconfWatch:
    """The proxy keys as GNOME's programs see them: `dconf watch` reports
    every change the moment dconf makes it, so nothing polls the setting."""

    def __init__(self, env, path="/system/proxy/"):
        self.proc = subprocess.Popen(["dconf", "watch", path], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.buffer = b""
        self.key = None
        self.values = {}

    def poll(self):
        try:
            self.buffer += os.read(self.proc.stdout.fileno(), 65536)
        except BlockingIOError:
            pass
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            text = line.decode()
            if text.startswith("/"):
                self.key = text
            elif text.strip() and self.key:
                self.values[self.key] = None if text.strip() == "unset" else text.strip()
                self.key = None
        return self.values

    def close(self):
        self.proc.kill()
        self.proc.wait()


class ConsoleLog:
    """The client's debug console in a file, each line stamped by Qt with
    CLOCK_MONOTONIC milliseconds (the clock the driver's stopwatch runs on):
    where the connect's steps end, read after the fact, so nothing in the
    client waits for the driver."""

    PATTERN = "%{time boot} %{message}"

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def lines_since(self, since_ns):
        """(ns, text) of the lines written since the last call, from since_ns on."""
        with open(self.path, "rb") as file:
            file.seek(self.offset)
            data = file.read()
        complete = data.rfind(b"\n") + 1
        self.offset += complete
        lines = []
        for raw in data[:complete].decode(errors="replace").splitlines():
            stamp, _, text = raw.strip().partition(" ")
            try:
                at = int(float(stamp) * 1e9)
            except ValueError:
                continue
            if at >= since_ns - 1_000_000:  # the stamp is cut to the millisecond
                lines.append((at, text))
        return lines

    def first(self, lines, marker):
        return next((at for at, text in lines if marker in text), None)


# The connect's steps, each ending where the client's console says so (or
# where the driver sees it: the port, the proxy). The journal is the wait
# between the core's port accepting and the proxy change starting: the
# record of what is about to change must be on disk first.
CONNECT_STEPS = ("request", "copy", "core start", "port", "journal", "proxy")
STEP_MARKERS = (("request", "响应对象类型>>>>>"), ("copy", ">>>>>config flie dir>>>>>"),
                ("core start", "process_ID: "))


def steps_from(marks, start, end):
    """Durations of the steps in order from the moments each ended; a step
    whose end is unknown is folded into the next."""
    durations, previous = {}, start
    for step in CONNECT_STEPS:
        at = end if step == CONNECT_STEPS[-1] else marks.get(step)
        if at is None:
            continue
        durations[step] = (at - previous) / 1e6
        previous = at
    return durations


class Bench:
    def __init__(self, args):
        self.args = args
        self.root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
        self.bin = os.path.join(self.root, os.environ.get("BUILD_DIR", "build"), "bin")
        self.work = tempfile.mkdtemp(prefix="yundo-bench-")
        for sub in ("config", "state", "tmp", "server", "floor"):
            os.makedirs(os.path.join(self.work, sub), mode=0o700)
        self.state_file = os.path.join(self.work, "networksetup.json")
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "offscreen",
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_STATE_HOME": os.path.join(self.work, "state"),
            "TMPDIR": os.path.join(self.work, "tmp"),
            "NETWORKSETUP_STATE": self.state_file,
            "YUNDO_SYSTEM_PROXY": "networksetup",
            "PATH": self.bin + os.pathsep + env.get("PATH", ""),
        })
        self.env = env
        self.server = None
        self.rows = []
        # Beneath the table: (PSS by mapping, RSS by mapping, first frame by
        # phase), or None.
        self.breakdown = None
        self.breakdowns = []  # (title, {step: [client ms]}, {step: [floor ms]})

    # ---- set-up ----------------------------------------------------------
    def start_backend(self):
        server = os.path.join(self.bin, "yundo-server")
        data = os.path.join(self.work, "server")
        seed = os.path.join(self.root, "server", "seed", "demo.json")
        email, password = "bench@yundo.demo", "bench-" + os.urandom(6).hex()
        subprocess.run([server, "--data", data, "--seed", seed, "--trial-days", "30", "--add-user", email],
                       input=(password + "\n").encode(), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.server = subprocess.Popen([server, "--data", data, "--seed", seed, "--port", str(BACKEND_PORT)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: port_open(BACKEND_PORT), 10, "the backend did not start")
        base = f"http://127.0.0.1:{BACKEND_PORT}/ssr"
        login = post_json(base + "/ssr-user/login", {"email": email, "passWord": password})
        token = login.get("data")
        if not isinstance(token, str):
            raise RuntimeError(f"login refused: {login.get('statusText', login.get('msg'))}")
        lines = get_json(base + "/ssr-line/lines", token)
        line_id = str((lines.get("dataList") or lines.get("data"))[0]["id"])
        # The token goes through standard input, never the command line.
        seeded = subprocess.run([os.path.join(self.bin, "bench_client"), "--seed", line_id], env=self.env,
                                input=(token + "\n").encode(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if b"seeded" not in seeded.stdout or b"not seeded" in seeded.stdout:
            raise RuntimeError("the login could not be stored in the keyring")
        self.token = token
        self.config_url = f"{base}/ssr-line/v2rayConfig/{line_id}/1"

    def stop_backend(self):
        if self.server:
            self.server.terminate()
            self.server.wait()

    # ---- processes -----------------------------------------------------
    def client(self, console=None, env=None):
        """The client; with console (a ConsoleLog), its debug console goes there, stamped."""
        env = dict(env or self.env)
        if console is None:
            return Process([os.path.join(self.bin, "bench_client")], env)
        env["QT_MESSAGE_PATTERN"] = ConsoleLog.PATTERN
        with open(console.path, "wb") as stderr:
            return Process([os.path.join(self.bin, "bench_client")], env, stderr=stderr)

    def wait_connected(self, on, timeout):
        """Waits for port 10808 to accept and on() to say the proxy is set:
        (when the port was first seen accepting, when both were so)."""
        deadline = time.monotonic() + timeout
        port_at = None
        while True:
            if port_at is None and port_listening(PROXY_PORT):
                port_at = now_ns()
            if port_at is not None and on():
                return port_at, now_ns()
            if time.monotonic() > deadline:
                raise RuntimeError("the client did not connect")
            time.sleep(0.002)

    def client_steps(self, console, pressed, port_at, done, proxy_start_marker):
        lines = console.lines_since(pressed)
        marks = {step: console.first(lines, marker) for step, marker in STEP_MARKERS}
        marks["port"] = port_at
        if proxy_start_marker:
            marks["journal"] = console.first(lines, proxy_start_marker)
        # A mark seen after the port (the client's own poll lags the
        # driver's) still ends its step no later than the port.
        if marks.get("journal") is not None and marks["journal"] < port_at:
            marks["journal"] = port_at
        return steps_from(marks, pressed, done)

    def bare(self):
        return Process([os.path.join(self.bin, "bench_bare_window")], self.env)

    def wait_home(self, client, timeout=30):
        deadline = time.monotonic() + timeout
        while client.ask("shown powerButton", "shown ") != "yes":
            if time.monotonic() > deadline:
                raise RuntimeError("the client did not reach the home screen")
            time.sleep(0.2)

    # ---- measures ------------------------------------------------------
    def startup_and_idle(self):
        frames, memory = ([], []), ([], [])
        # Per start-up: the first frame's phases and PSS by mapping.
        phases, mappings = ([], []), ([], [])
        idle = None
        for round_ in range(self.args.rounds):
            # One process at a time: PSS shares libraries between the running ones.
            order = ("client", "bare") if round_ % 2 == 0 else ("bare", "client")
            runs = {}
            for which in order:
                side = 0 if which == "client" else 1
                process = self.client() if which == "client" else self.bare()
                frame, phase = process.start_phases()
                frames[side].append(frame)
                phases[side].append(phase)
                if which == "client":
                    self.wait_home(process)
                time.sleep(self.args.settle)
                memory[side].append(process.memory())
                mappings[side].append(memory_by_mapping(process.pid))
                if round_ == 0:
                    runs[which] = self.idle_cpu(process)
                process.quit()
            if round_ == 0:
                idle = self.idle_row(runs["client"], runs["bare"])
            log(f"  start-up round {round_ + 1}: first frame {frames[0][-1]:.0f} / {frames[1][-1]:.0f} ms, "
                f"RSS {memory[0][-1][0]:.1f} / {memory[1][-1][0]:.1f} MiB, "
                f"PSS {memory[0][-1][1]:.1f} / {memory[1][-1][1]:.1f} MiB")
        med = statistics.median
        for index, kind in ((0, "RSS"), (1, "PSS")):
            client, bare = [m[index] for m in memory[0]], [m[index] for m in memory[1]]
            self.rows.append((f"resident memory on the home screen after {self.args.settle:g} s idle, {kind}"
                              f"{spread(client, bare, 'MiB')}", med(client), med(bare), "MiB", 1.4, "bare window"))
        self.rows.append((f"start to first frame painted{spread(frames[0], frames[1], 'ms')}", med(frames[0]),
                          med(frames[1]), "ms", 1.2, "bare window"))
        self.rows.append(idle)
        # PSS as asked; RSS beside it, since other programs that map the same
        # libraries and fonts meanwhile lower PSS and leave RSS alone.
        self.breakdown = (memory_breakdown(mappings[0], mappings[1], "Pss"),
                          memory_breakdown(mappings[0], mappings[1], "Rss"),
                          phase_breakdown(phases[0], phases[1]))

    def idle_cpu(self, process):
        before = process.cpu_and_wakeups()
        time.sleep(self.args.idle_seconds)
        after = process.cpu_and_wakeups()
        # Threads that ended meanwhile (idle pool threads expire) take their
        # last switches with them; new ones count from zero.
        wakeups = sum(count - before[1].get(task, 0) for task, count in after[1].items())
        return after[0] - before[0], wakeups

    def idle_row(self, client, bare):
        seconds = self.args.idle_seconds
        log(f"  idle over {seconds:g} s: CPU {client[0]:.2f} / {bare[0]:.2f} s, wake-ups {client[1]} / {bare[1]}")
        return (f"idle wake-ups over {seconds:g} s (CPU {client[0]:.2f} s / {bare[0]:.2f} s)", client[1], bare[1],
                "", "wakeups", "bare window")

    def proxy_state(self):
        try:
            with open(self.state_file) as state:
                services = json.load(state)["services"]
        except (OSError, ValueError, KeyError):
            return None
        socks = [s.get("socks", {}) for s in services if s.get("name") in SERVICES_ON]
        if len(socks) != len(SERVICES_ON):
            return None
        if all(s.get("enabled") and s.get("port") == PROXY_PORT for s in socks):
            return True
        if not any(s.get("enabled") for s in socks):
            return False
        return None

    def connected(self):
        return port_listening(PROXY_PORT) and self.proxy_state() is True

    def disconnected(self):
        return self.proxy_state() is False and not port_listening(PROXY_PORT)

    def client_cycle(self, client, console):
        pressed = int(client.ask("gap-start\npress 开启加速", "pressed "))
        port_at, done = self.wait_connected(lambda: self.proxy_state() is True, 20)
        connect_ms = (done - pressed) / 1e6
        time.sleep(0.3)  # the proxy check and tray update that follow
        steps = self.client_steps(console, pressed, port_at, done, "[ProxyService] 发现网络服务")
        connect_gap = int(client.ask("gap-stop", "gap ")) / 1000
        wait_until(lambda: client.ask("find 关闭加速", "find ") == "yes", 10, "no disconnect control")
        pressed = int(client.ask("gap-start\npress 关闭加速", "pressed "))
        wait_until(self.disconnected, 20, "the client did not disconnect", poll=0.002)
        disconnect_ms = (now_ns() - pressed) / 1e6 - CORE_STOP_DELAY_MS
        time.sleep(0.3)
        disconnect_gap = int(client.ask("gap-stop", "gap ")) / 1000
        wait_until(lambda: client.ask("find 开启加速", "find ") == "yes", 10, "no connect control")
        return connect_ms, disconnect_ms, connect_gap, disconnect_gap, steps

    def floor_cycle(self):
        """Only the necessary work: copy the core files, write the
        configuration, start the core, wait for its port, point the proxy at
        it; then switch the proxies off and stop the core."""
        assets = os.path.join(self.bin, "assets", "Xray-macos-arm64-v8a")
        start = now_ns()
        core, marks = self.floor_core_start()
        self.networksetup("-listallnetworkservices")
        for service in SERVICES_ON:
            self.networksetup("-setsocksfirewallproxy", service, "127.0.0.1", str(PROXY_PORT))
        done = now_ns()
        connect_ms = (done - start) / 1e6
        steps = steps_from(marks, start, done)
        time.sleep(0.3)
        start = now_ns()
        for service in SERVICES_ON:
            self.networksetup("-setsocksfirewallproxystate", service, "off")
        core.terminate()
        wait_until(self.disconnected, 20, "the floor did not disconnect", poll=0.002)
        disconnect_ms = (now_ns() - start) / 1e6
        core.wait()
        time.sleep(0.3)
        return connect_ms, disconnect_ms, steps

    def floor_core_start(self):
        """The floor's connect up to the core's port accepting: (the core,
        when each step ended)."""
        assets = os.path.join(self.bin, "assets", "Xray-macos-arm64-v8a")
        floor = os.path.join(self.work, "floor")
        marks = {}
        config = get_json(self.config_url, self.token)["data"]
        marks["request"] = now_ns()
        for source, target in (("xray", "xray-core"), ("geosite.dat", "geosite.dat"), ("geoip.dat", "geoip.dat")):
            shutil.copyfile(os.path.join(assets, source), os.path.join(floor, target))
        os.chmod(os.path.join(floor, "xray-core"), 0o755)
        with open(os.path.join(floor, "config.json"), "w") as file:
            file.write(config if isinstance(config, str) else json.dumps(config))
        marks["copy"] = now_ns()
        core = subprocess.Popen([os.path.join(floor, "xray-core"), "run"], cwd=floor, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        marks["core start"] = now_ns()
        wait_until(lambda: port_listening(PROXY_PORT), 20, "the floor core did not listen", poll=0.002)
        marks["port"] = marks["journal"] = now_ns()
        return core, marks

    def networksetup(self, *arguments):
        subprocess.run([os.path.join(self.bin, "networksetup"), *arguments], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def idle_gap(self, client):
        client.send("gap-start")
        time.sleep(1.3)  # as long as a measured connect or disconnect
        return int(client.ask("gap-stop", "gap ")) / 1000

    # ---- GNOME's proxy setting -------------------------------------------
    GNOME_BEFORE = "[/]\nmode='auto'\nautoconfig-url='http://wpad.example/proxy.pac'\n"
    GNOME_ON = "[/]\nmode='manual'\n[socks]\nhost='127.0.0.1'\nport=10808\n"
    GNOME_OFF = "[/]\nmode='auto'\n[socks]\nhost=''\nport=0\n"

    def gnome_env(self):
        """The client on GNOME: the desktop's setting, kept by dconf. The
        bus starts dconf-service with the folders the client reads."""
        env = dict(self.env)
        env.pop("YUNDO_SYSTEM_PROXY", None)
        env.update({"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "dconf"})
        subprocess.run(["dbus-update-activation-environment", "XDG_CONFIG_HOME=" + env["XDG_CONFIG_HOME"],
                        "XDG_RUNTIME_DIR=" + env.get("XDG_RUNTIME_DIR", "")], env=env, check=True)
        return env

    def dconf_load(self, text, env):
        subprocess.run(["dconf", "load", "/system/proxy/"], input=text.encode(), env=env, check=True)

    def gnome_state(self, watch):
        values = watch.poll()
        mode = values.get("/system/proxy/mode")
        if mode == "'manual'" and values.get("/system/proxy/socks/host") == "'127.0.0.1'" \
                and values.get("/system/proxy/socks/port") == str(PROXY_PORT):
            return True
        if mode == "'auto'":
            return False
        return None

    def gnome_client_cycle(self, client, watch, console):
        pressed = int(client.ask("press 开启加速", "pressed "))
        port_at, done = self.wait_connected(lambda: self.gnome_state(watch) is True, 20)
        connect_ms = (done - pressed) / 1e6
        time.sleep(0.3)
        # The desktop's change logs only its outcome: its start is not seen,
        # so the journal's wait is part of the proxy step here.
        steps = self.client_steps(console, pressed, port_at, done, None)
        wait_until(lambda: client.ask("find 关闭加速", "find ") == "yes", 10, "no disconnect control")
        pressed = int(client.ask("press 关闭加速", "pressed "))
        wait_until(lambda: self.gnome_state(watch) is False and not port_listening(PROXY_PORT), 20,
                   "the client did not put GNOME's proxy back", poll=0.002)
        disconnect_ms = (now_ns() - pressed) / 1e6 - CORE_STOP_DELAY_MS
        time.sleep(0.3)
        wait_until(lambda: client.ask("find 开启加速", "find ") == "yes", 10, "no connect control")
        return connect_ms, disconnect_ms, steps

    def gnome_floor_cycle(self, env, watch):
        """The bare work on GNOME: fetch, copy, start the core, wait for its
        port, the same settings written once; then written back once and
        the core stopped."""
        start = now_ns()
        core, marks = self.floor_core_start()
        self.dconf_load(self.GNOME_ON, env)
        wait_until(lambda: self.gnome_state(watch) is True, 20, "the floor did not set GNOME's proxy", poll=0.002)
        done = now_ns()
        connect_ms = (done - start) / 1e6
        steps = steps_from(marks, start, done)
        time.sleep(0.3)
        start = now_ns()
        self.dconf_load(self.GNOME_OFF, env)
        core.terminate()
        wait_until(lambda: self.gnome_state(watch) is False and not port_listening(PROXY_PORT), 20,
                   "the floor did not put GNOME's proxy back", poll=0.002)
        disconnect_ms = (now_ns() - start) / 1e6
        core.wait()
        time.sleep(0.3)
        return connect_ms, disconnect_ms, steps

    def gnome_cycles(self):
        env = self.gnome_env()
        self.dconf_load(self.GNOME_BEFORE, env)
        watch = DconfWatch(env)
        time.sleep(0.5)  # until the watch listens
        console = ConsoleLog(os.path.join(self.work, "gnome-console.log"))
        client = self.client(console, env)
        client.first_frame_ms()
        self.wait_home(client)
        time.sleep(2)
        results, floors = [], []
        try:
            for cycle in range(1, self.args.cycles + 1):
                if cycle % 2:
                    results.append(self.gnome_client_cycle(client, watch, console))
                    floors.append(self.gnome_floor_cycle(env, watch))
                else:
                    floors.append(self.gnome_floor_cycle(env, watch))
                    results.append(self.gnome_client_cycle(client, watch, console))
                log(f"  GNOME cycle {cycle}: connect {results[-1][0]:.0f} ms (floor {floors[-1][0]:.0f}), "
                    f"disconnect {results[-1][1]:.0f} ms (floor {floors[-1][1]:.0f})")
        finally:
            client.quit()
            watch.close()
        med = statistics.median
        self.rows.append(("connect on GNOME: press to port 10808 accepting and GNOME's proxy on",
                          med(r[0] for r in results), med(f[0] for f in floors), "ms", 1.2,
                          "fetch, copy, start the core, wait for the port, the settings written once"))
        self.rows.append(("disconnect on GNOME: press to the earlier setting back and core ended, minus the 1 s wait",
                          med(r[1] for r in results), med(f[1] for f in floors), "ms", None,
                          "the settings written back once, stop the core"))
        self.add_breakdown("connect on GNOME", [r[2] for r in results], [f[2] for f in floors])

    def cycles(self):
        console = ConsoleLog(os.path.join(self.work, "console.log"))
        client = self.client(console)
        client.first_frame_ms()
        self.wait_home(client)
        time.sleep(2)
        results, floors, idle_gaps, memory = [], [], [], {}
        for cycle in range(1, self.args.cycles + 1):
            if cycle % 2:
                results.append(self.client_cycle(client, console))
                floors.append(self.floor_cycle())
            else:
                floors.append(self.floor_cycle())
                results.append(self.client_cycle(client, console))
            idle_gaps.append(self.idle_gap(client))
            if cycle in (1, 10, 30) or cycle == self.args.cycles:
                time.sleep(2)
                memory[cycle] = client.memory()[0]
            log(f"  cycle {cycle}: connect {results[-1][0]:.0f} ms (floor {floors[-1][0]:.0f}), disconnect "
                f"{results[-1][1]:.0f} ms (floor {floors[-1][1]:.0f}), gaps {results[-1][2]:.1f} / "
                f"{results[-1][3]:.1f} ms (idle {idle_gaps[-1]:.1f})"
                + (f", RSS {memory[cycle]:.1f} MiB" if cycle in memory else ""))
        client.quit()
        med = statistics.median
        self.rows.append(("connect: press to port 10808 accepting and the proxy on",
                          med(r[0] for r in results), med(f[0] for f in floors), "ms", 1.2,
                          "fetch the configuration, copy, start the core, wait for the port, set the proxy"))
        self.rows.append(("disconnect: press to proxy off and core ended, minus the 1 s wait",
                          med(r[1] for r in results), med(f[1] for f in floors), "ms", None,
                          "proxy off, stop the core"))
        self.add_breakdown("connect", [r[4] for r in results], [f[2] for f in floors])
        # Each cycle's longest gap; the median of those, since on a shared
        # machine the worst of many is whoever else ran at that moment.
        log(f"  worst gap of all cycles: {max(max(r[2], r[3]) for r in results):.1f} ms, "
            f"idle {max(idle_gaps):.1f} ms")
        self.rows.append(("longest event-loop gap during connect and disconnect (median of cycles)",
                          med(max(r[2], r[3]) for r in results), med(idle_gaps), "ms", "gap",
                          "the same loop idle"))
        last = max(memory)
        self.rows.append((f"resident memory after {last} connect/disconnect cycles",
                          memory[last], memory[1], "MiB", "growth", "after 1 cycle"))
        if 10 in memory and last != 10:
            self.rows.append(("resident memory after 10 connect/disconnect cycles", memory[10], memory[1], "MiB",
                              "growth", "after 1 cycle"))

    def connected_idle(self):
        """Wake-ups while connected and idle with the window hidden (the
        tray's tooltip alone shows the live numbers: its clock moves once a
        minute, the core's counters are read every five minutes), against the
        same client disconnected with the window hidden, over the same time;
        memory of both at the end."""
        seconds = self.args.idle_seconds
        runs = {}
        for which in ("disconnected", "connected"):
            client = self.client()
            client.first_frame_ms()
            self.wait_home(client)
            if which == "connected":
                client.ask("press 开启加速", "pressed ")
                wait_until(self.connected, 20, "the client did not connect")
            client.ask("hide", "hidden")
            time.sleep(3)  # the connect's own work and the first reads are over
            cpu, wakeups = self.idle_cpu(client)
            runs[which] = (cpu, wakeups * 60 / seconds, client.memory()[0])
            if which == "connected":
                client.ask("show", "showing")
                wait_until(lambda: client.ask("find 关闭加速", "find ") == "yes", 10, "no disconnect control")
                client.ask("press 关闭加速", "pressed ")
                wait_until(self.disconnected, 20, "the client did not disconnect")
            client.quit()
        on, off = runs["connected"], runs["disconnected"]
        log(f"  hidden over {seconds:g} s: wake-ups per minute {on[1]:.0f} connected / {off[1]:.0f} disconnected, "
            f"CPU {on[0]:.2f} / {off[0]:.2f} s, RSS {on[2]:.1f} / {off[2]:.1f} MiB")
        self.rows.append((f"wake-ups per minute, connected and idle, window hidden (CPU {on[0]:.2f} s / {off[0]:.2f} s"
                          f" over {seconds:g} s)", round(on[1]), round(off[1]), "", "connected-wakeups",
                          "disconnected, window hidden"))

    def core_geodata(self):
        """The core alone, started with the smart-mode configuration as the
        client lays it out: once with the geo files the build generates from
        the country database, once with the old six-range sample. Start is
        spawn to port 10808 listening; memory is read after a settle."""
        assets = os.path.join(self.bin, "assets", "Xray-macos-arm64-v8a")
        config = get_json(self.config_url, self.token)["data"]
        folders = {}
        for which in ("database", "sample"):
            folder = folders[which] = os.path.join(self.work, "core-" + which)
            os.makedirs(folder, mode=0o700)
            shutil.copyfile(os.path.join(assets, "xray"), os.path.join(folder, "xray-core"))
            os.chmod(os.path.join(folder, "xray-core"), 0o755)
            with open(os.path.join(folder, "config.json"), "w") as file:
                file.write(config if isinstance(config, str) else json.dumps(config))
        for name in ("geoip.dat", "geosite.dat"):
            shutil.copyfile(os.path.join(assets, name), os.path.join(folders["database"], name))
        self.write_sample_geodata(folders["sample"])
        sizes = {which: os.path.getsize(os.path.join(folder, "geoip.dat")) / KIB for which, folder in folders.items()}

        starts, memory = {"database": [], "sample": []}, {"database": [], "sample": []}
        for round_ in range(self.args.core_starts):
            for which in ("database", "sample") if round_ % 2 == 0 else ("sample", "database"):
                started = now_ns()
                core = subprocess.Popen([os.path.join(folders[which], "xray-core"), "run"], cwd=folders[which],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    wait_until(lambda: port_listening(PROXY_PORT), 20, "the core did not listen", poll=0.002)
                    starts[which].append((now_ns() - started) / 1e6)
                    time.sleep(self.args.core_settle)
                    memory[which].append(memory_of(core.pid))
                finally:
                    core.terminate()
                    core.wait()
                wait_until(lambda: not port_listening(PROXY_PORT), 10, "the core's port stayed open")
            log(f"  core round {round_ + 1}: start {starts['database'][-1]:.1f} / {starts['sample'][-1]:.1f} ms, "
                f"RSS {memory['database'][-1][0]:.1f} / {memory['sample'][-1][0]:.1f} MiB")
        med = statistics.median
        what = f"geoip.dat {sizes['database']:.0f} KiB"
        sample = f"old sample (geoip.dat {sizes['sample']:.1f} KiB)"
        self.rows.append((f"proxy core in smart mode, start to port 10808 listening ({what})",
                          med(starts["database"]), med(starts["sample"]), "ms", None, sample))
        for index, kind in ((0, "RSS"), (1, "PSS")):
            self.rows.append((f"proxy core in smart mode, resident memory {self.args.core_settle:g} s after start, "
                              f"{kind} ({what})", med(m[index] for m in memory["database"]),
                              med(m[index] for m in memory["sample"]), "MiB", None, sample))

    def write_sample_geodata(self, folder):
        sources = os.path.join(self.work, "sample-sources")
        os.makedirs(sources)
        arguments = [os.path.join(os.path.dirname(self.bin), "assets", "core", "geodata_gen")]
        with open(os.path.join(sources, "cn.csv"), "w") as file:
            file.write(SAMPLE_GEOIP_CSV)
        arguments += ["--csv", os.path.join(sources, "cn.csv")]
        for code, rules in SAMPLE_GEOSITE.items():
            path = os.path.join(sources, code + ".txt")
            with open(path, "w") as file:
                file.write(rules)
            arguments += ["--site", f"{code}={path}"]
        subprocess.run(arguments + [folder], check=True, stdout=subprocess.DEVNULL)

    def add_breakdown(self, title, client_steps, floor_steps):
        self.breakdowns.append((title, client_steps, floor_steps))

    def breakdown_lines(self):
        """The connect by step: the median of each step's time, client and
        floor (a step the floor does not have counts 0 there)."""
        med = statistics.median
        for title, client_steps, floor_steps in self.breakdowns:
            yield title, [(step, med(c.get(step, 0) for c in client_steps), med(f.get(step, 0) for f in floor_steps))
                          for step in CONNECT_STEPS]

    # ---- report ----------------------------------------------------------
    def verdicts(self):
        for name, client, floor, unit, target, floor_name in self.rows:
            if isinstance(target, float):
                ratio = client / floor if floor else float("inf")
                yield name, client, floor, unit, floor_name, f"{ratio:.2f}×", f"≤ {target:g}×", ratio <= target
            elif target == "gap":
                yield name, client, floor, unit, floor_name, f"{client / floor:.2f}×" if floor else "–", \
                    "≤ 16 ms", client <= 16
            elif target == "growth":
                yield name, client, floor, unit, floor_name, f"{client / floor:.2f}×", "+≤ 2 MiB", \
                    client - floor <= 2
            elif target == "connected-wakeups":
                yield name, client, floor, unit, floor_name, f"{client / floor:.2f}×" if floor else "–", \
                    f"≤ {CONNECTED_WAKEUPS_BUDGET} a minute", client <= CONNECTED_WAKEUPS_BUDGET
            elif target == "wakeups":
                # The window system's own wake-ups are those of the bare
                # window; a handful over a minute is the client's timers.
                yield name, client, floor, unit, floor_name, f"{client / floor:.2f}×" if floor else "–", \
                    "≤ bare window + 5", client <= floor + 5
            else:
                ratio = client / floor if floor else float("inf")
                yield name, client, floor, unit, floor_name, f"{ratio:.2f}×", "–", None

    def report(self):
        rows = list(self.verdicts())
        if self.args.markdown:
            runs = []
            if self.args.only in (None, "client"):
                runs.append(f"{self.args.rounds} start-ups and {self.args.cycles} connect/disconnect cycles")
            if self.args.only == "startup":
                runs.append(f"{self.args.rounds} start-ups")
            if self.args.only == "connect":
                runs.append(f"{self.args.cycles} connect/disconnect cycles")
            if self.args.only == "hidden":
                runs.append("a minute connected and a minute disconnected, window hidden")
            if self.args.only in (None, "gnome", "connect"):
                runs.append(f"{self.args.cycles} connect/disconnect cycles on GNOME")
            if self.args.only in (None, "geodata"):
                runs.append(f"{self.args.core_starts} starts of the core with each set of geo files")
            print(f"Measured on {machine()}, Qt platform offscreen for client and floors; "
                  f"medians of {'; '.join(runs)}.\n")
            print("| measure | client | floor | ratio | target |")
            print("|---|---|---|---|---|")
            for name, client, floor, unit, floor_name, ratio, target, met in rows:
                mark = "" if met is None else (" ✓" if met else " ✗")
                print(f"| {name} | {fmt(client, unit)} | {floor_name}: {fmt(floor, unit)} | {ratio} | {target}{mark} |")
            for title, unit, lines in self.breakdown or ():
                print(f"\n{title}\n")
                print(f"| part | client | bare window | difference |")
                print("|---|---|---|---|")
                for part, client, floor in lines:
                    print(f"| {part} | {fmt(client, unit)} | {fmt(floor, unit)} | {client - floor:+.1f} {unit} |")
            for title, steps in self.breakdown_lines():
                print(f"\n{title} by step (medians; the steps' medians need not add up to the row's):\n")
                print("| step | client | floor | difference |")
                print("|---|---|---|---|")
                for step, client, floor in steps:
                    print(f"| {step} | {client:.1f} ms | {floor:.1f} ms | {client - floor:+.1f} ms |")
        else:
            print(f"{machine()}; Qt platform offscreen")
            print(f"{'measure':<78} {'client':>11} {'floor':>11} {'ratio':>7}  target")
            for name, client, floor, unit, floor_name, ratio, target, met in rows:
                state = "" if met is None else ("met" if met else "MISSED")
                print(f"{name:<78} {fmt(client, unit):>11} {fmt(floor, unit):>11} {ratio:>7}  {target} {state}")
                print(f"{'  floor: ' + floor_name:<78}")
            for title, unit, lines in self.breakdown or ():
                print(f"\n{title}")
                print(f"  {'part':<76} {'client':>11} {'bare':>11} {'diff':>9}")
                for part, client, floor in lines:
                    print(f"  {part:<76} {fmt(client, unit):>11} {fmt(floor, unit):>11} {client - floor:>+9.1f}")
            for title, steps in self.breakdown_lines():
                print(f"\n{title} by step (medians, ms){'':<40} {'client':>11} {'floor':>11} {'diff':>7}")
                for step, client, floor in steps:
                    print(f"  {step:<76} {client:>11.1f} {floor:>11.1f} {client - floor:>+7.1f}")
        return all(met is not False for *_, met in rows)


def memory_of(pid):
    """(RSS, PSS) in MiB from smaps_rollup."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            parts = line.split()
            if parts and parts[0] in ("Rss:", "Pss:"):
                values[parts[0]] = int(parts[1]) / 1024
    return values["Rss:"], values["Pss:"]


def memory_by_mapping(pid):
    """{"Pss": {part: MiB}, "Rss": {part: MiB}} by what is mapped: each
    shared library by name, the program itself, heap and other anonymous
    memory, fonts and images, the rest."""
    exe = os.path.realpath(f"/proc/{pid}/exe")
    parts = {"Pss": collections.Counter(), "Rss": collections.Counter()}
    part = REST
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if not fields[0].endswith(":"):  # a mapping's heading: range, perms, offset, dev, inode[, path]
                path = " ".join(fields[5:])
                part = mapping_part(path, exe)
            elif fields[0] in ("Pss:", "Rss:"):
                parts[fields[0][:-1]][part] += int(fields[1]) / 1024
    return parts


def mapping_part(path, exe):
    if not path or path == "[heap]" or path.startswith("[anon:"):
        return HEAP
    if path == exe:
        return PROGRAM
    name = os.path.basename(path)
    if ".so" in name and path.startswith("/"):
        return name
    if path.startswith("/usr/share/fonts/") or "fontconfig" in path or name.lower().endswith(FONT_AND_IMAGE_ENDINGS):
        return FONTS_IMAGES
    return REST


def memory_breakdown(client_runs, bare_runs, kind, shown=14):
    """The median PSS or RSS (kind) of each part over the start-ups, client
    against bare window: heap, fonts and images, the program, the libraries
    whose share differs most (the others summed), the rest and the total."""
    med = statistics.median
    client_runs, bare_runs = [run[kind] for run in client_runs], [run[kind] for run in bare_runs]
    keys = set().union(*client_runs, *bare_runs)
    median = {key: (med(run.get(key, 0) for run in client_runs), med(run.get(key, 0) for run in bare_runs))
              for key in keys}
    fixed = (HEAP, FONTS_IMAGES, PROGRAM, REST)
    libraries = sorted((key for key in keys if key not in fixed), key=lambda k: median[k][1] - median[k][0])
    lines = [(key, *median.get(key, (0, 0))) for key in fixed[:3]]
    for key in libraries[:shown]:
        client, bare = median[key]
        lines.append((f"{key}{'' if bare else ' (not in the bare window)'}", client, bare))
    others = libraries[shown:]
    if others:
        lines.append((f"the other {len(others)} libraries", sum(median[k][0] for k in others),
                      sum(median[k][1] for k in others)))
    lines.append((REST, *median.get(REST, (0, 0))))
    lines.append(("total (median of each part, so it may differ from the row above)",
                  sum(line[1] for line in lines), sum(line[2] for line in lines)))
    return (f"{kind.upper()} on the home screen by mapping, MiB (median of {len(client_runs)} start-ups each)",
            "MiB", lines)


def phase_breakdown(client_runs, bare_runs):
    med = statistics.median
    lines = [(title, med(run[phase] for run in client_runs), med(run[phase] for run in bare_runs))
             for phase, title in START_PHASES]
    return (f"start to first frame by phase, ms (median of {len(client_runs)} start-ups each)", "ms", lines)


def spread(client, bare, unit):
    """The runs' spread, shown in a row's name beside its median: each
    side's range and the range of the ratios of each round's pair."""
    ratios = [c / b for c, b in zip(client, bare) if b]
    if len(client) < 2 or not ratios:
        return ""
    return (f" (spread of {len(client)}: {min(client):.1f}–{max(client):.1f} / {min(bare):.1f}–{max(bare):.1f} "
            f"{unit}, ratio {min(ratios):.2f}–{max(ratios):.2f}×)")


def fmt(value, unit):
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "ms":
        return f"{value:.1f} ms"
    return f"{value:g}"


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    debian = "?"
    if os.path.exists("/etc/debian_version"):
        with open("/etc/debian_version") as version:
            debian = version.read().strip()
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}, Debian {debian}"


def port_listening(port):
    """Whether something listens on the port, read from the kernel's socket
    table. Connecting to find out would make the core log every probe, and
    the client log each of those lines: the driver would load what it
    measures."""
    wanted = f":{port:04X}"
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as sockets:
                next(sockets)
                for line in sockets:
                    fields = line.split()
                    if fields[1].endswith(wanted) and fields[3] == "0A":  # LISTEN
                        return True
        except FileNotFoundError:
            pass
    return False


def port_open(port):
    with socket.socket() as probe:
        probe.settimeout(0.2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait_until(condition, timeout, failure, poll=0.05):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(failure)
        time.sleep(poll)


def post_json(url, body):
    request = urllib.request.Request(url, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.load(reply)


def get_json(url, token):
    request = urllib.request.Request(url, headers={"token": token})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.load(reply)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown, with the machine")
    parser.add_argument("--rounds", type=int, default=5, help="start-ups of each (default 5)")
    parser.add_argument("--cycles", type=int, default=30, help="connect/disconnect cycles (default 30)")
    parser.add_argument("--settle", type=float, default=15, help="idle seconds before memory is read (default 15)")
    parser.add_argument("--idle-seconds", type=float, default=60, help="length of the idle CPU run (default 60)")
    parser.add_argument("--core-starts", type=int, default=10,
                        help="starts of the core with each set of geo files (default 10)")
    parser.add_argument("--core-settle", type=float, default=2,
                        help="seconds after its start before the core's memory is read (default 2)")
    parser.add_argument("--only", choices=("client", "startup", "connect", "hidden", "geodata", "gnome", "fleet"),
                        help="only the client's measures, only its start-up and idle rows (with their breakdown), "
                             "only its connect rows (cycles, GNOME's, connected and hidden), "
                             "only the wake-ups connected and hidden against disconnected and hidden, "
                             "only the core's with each set of geo files, "
                             "only connect and disconnect on GNOME, or only the backend under a fleet of "
                             "line agents (bench/fleet.py, its own options after --only fleet)")
    args, rest = parser.parse_known_args()
    if args.only == "fleet":
        import fleet
        return fleet.main(rest + (["--markdown"] if args.markdown else []))
    if rest:
        parser.error("unrecognized arguments: " + " ".join(rest))
    bench = Bench(args)
    try:
        bench.start_backend()
        if args.only in (None, "client", "startup"):
            log("start-up and idle:")
            bench.startup_and_idle()
        if args.only in (None, "client", "connect"):
            log("connect/disconnect cycles:")
            bench.cycles()
        if args.only in (None, "client", "connect", "hidden"):
            log("connected and idle with the window hidden:")
            bench.connected_idle()
        if args.only in (None, "gnome", "connect"):
            log("connect/disconnect cycles on GNOME:")
            bench.gnome_cycles()
        if args.only in (None, "geodata"):
            log("proxy core with the database's geo files and with the old sample:")
            bench.core_geodata()
    finally:
        bench.stop_backend()
        shutil.rmtree(bench.work, ignore_errors=True)
    return 0 if bench.report() else 1


if __name__ == "__main__":
    sys.exit(main())
