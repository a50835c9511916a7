"""Real peers in network namespaces, driven through their windows: shared by the churn
soak, the lossy-link trial and the scale scenario (scripts/soak, scripts/lossy-trial,
scripts/scale). Each peer is the test driver (tests/driver) in its own namespace of a
scripts/testnet LAN, on one virtual display; sound is silent."""
import os
import random
import select
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTNET = os.path.join(ROOT, "scripts", "testnet")


def log(*a):
    print("[%7.1f]" % (time.monotonic() - START), *a, flush=True)


START = time.monotonic()


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")


def unesc(s):
    out, i = [], 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            out.append("\n" if n == "n" else "\t" if n == "t" else n)
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Lab:
    """A LAN of `hosts` namespaces (prefix `prefix`) and a virtual display."""

    def __init__(self, hosts, prefix=None, build=None):
        self.prefix = prefix or os.environ.get("TN_PREFIX", "pl%d" % (os.getpid() % 1000))
        self.env = dict(os.environ, TN_PREFIX=self.prefix)
        build = build or os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
        self.driver = os.path.join(build, "tests", "parlivox-driver")
        if not os.access(self.driver, os.X_OK):
            sys.exit("peerlab: no driver at %s (build first)" % self.driver)
        self.hosts = hosts
        self.tn("down")
        self.tn("lan", str(hosts))
        self.alsa = "/tmp/peerlab-silent-%s.conf" % self.prefix
        with open(self.alsa, "w") as f:
            f.write("pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n")
        self.display = ":%d" % (300 + os.getpid() % 500)
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        self.peers = []

    def tn(self, *args):
        subprocess.run([TESTNET, *args], env=self.env, check=True)

    @staticmethod
    def ip(host):
        return "10.77.0.%d" % (10 + host)

    def netem(self, host, *args):
        self.tn("netem", "h%d" % host, *args)

    def close(self):
        for p in self.peers:
            p.kill()
        self.xvfb.terminate()
        try:
            self.xvfb.wait(5)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
        self.tn("down")


class Peer:
    def __init__(self, lab, host, name, driver=None):
        self.lab, self.host, self.name = lab, host, name
        self.ip = lab.ip(host)
        env = dict(os.environ, DISPLAY=lab.display, ALSA_CONFIG_PATH=lab.alsa, GDK_GL="disable", NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        self.errlog = open("/tmp/peerlab-%s-%s.err" % (lab.prefix, name), "w")
        self.proc = subprocess.Popen(["ip", "netns", "exec", "%s-h%d" % (lab.prefix, host), driver or lab.driver],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errlog, env=env)
        self.buf = b""
        lab.peers.append(self)
        self.ready = self._line(30) == "ready"
        self.closed = False
        if self.ready:
            self.cmd("set", "Parlivox", "UserNameBox", name)
            self.cmd("click", "Parlivox", "UpdateNameButton")

    def _line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.proc.stdout], [], [], left)
            if not r:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    def cmd(self, *fields, timeout=15):
        """Reply fields after "ok", or None."""
        if not self.alive():
            return None
        try:
            self.proc.stdin.write(("\t".join(esc(f) for f in fields) + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            return None
        line = self._line(timeout)
        if line is None:
            return None
        parts = [unesc(p) for p in line.split("\t")]
        return parts[1:] if parts[0] == "ok" else None

    def alive(self):
        return self.proc.poll() is None

    def text(self, win, ctrl):
        r = self.cmd("get", win, ctrl)
        return r[0] if r else ""

    def items(self, win, ctrl):
        r = self.cmd("get", win, ctrl)
        if r is None or r == [""]:
            return []
        return r

    def windows(self):
        return self.items_raw(self.cmd("windows"))

    @staticmethod
    def items_raw(r):
        return [] if r is None or r == [""] else r

    def has_window(self, title):
        return ("1" + title) in self.windows()

    def log(self):
        return self.text("Parlivox", "OutText")

    def room_log(self, room):
        return self.text(room, "OutText")

    def count(self, text, win="Parlivox"):
        return self.text(win, "OutText").count(text)

    def press_connect(self, ip, port=3918):
        self.cmd("set", "Parlivox", "WxEdit1", ip)
        self.cmd("set", "Parlivox", "WxEdit3", str(port))
        self.cmd("click", "Parlivox", "WxButton1")

    def make_room(self, room):
        self.cmd("click", "Parlivox", "WxButton2")
        if self.cmd("set", "Make a Room", "RoomNameBox", room) is None:
            return False
        self.cmd("click", "Make a Room", "MakeRoomButton")
        return wait(lambda: self.has_window(room), 5)

    def listed_rooms(self):
        if "1Rooms" not in self.windows():
            self.cmd("click", "Parlivox", "WxButton3")
        self.cmd("click", "Rooms", "UpdateButton")
        return self.items("Rooms", "listBox")

    def press_join(self, room, list_timeout=5):
        idx = [-1]

        def listed():
            items = self.listed_rooms()
            idx[0] = items.index(room) if room in items else -1
            return idx[0] >= 0

        if not wait(listed, list_timeout):
            return False
        self.cmd("select", "Rooms", "listBox", str(idx[0]))
        self.cmd("click", "Rooms", "JoinRoomButton")
        return True

    def members(self, room):
        return self.items(room, "listCtrl")

    def say(self, room, text):
        self.cmd("set", room, "InText", text)
        self.cmd("enter", room, "InText")
        return self.name + ": " + text

    def close(self, win="Parlivox"):
        if win == "Parlivox":
            self.closed = True
        return self.cmd("close", win) is not None

    def quit(self, timeout=10):
        self.close()
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        if self.alive():
            self.proc.kill()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                pass
        self.errlog.close()

    def rss_mb(self):
        """Resident memory of the driver (the child of ip netns exec, or itself)."""
        try:
            pid = self.proc.pid
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024.0
        except OSError:
            pass
        return 0.0


def wait(cond, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        if cond():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def install_signal_cleanup(lab_holder):
    def handler(*_):
        if lab_holder:
            lab_holder[0].close()
        sys.exit(130)

    signal.signal(signal.SIGINT, handler)
    signal.signal(signal.SIGTERM, handler)
