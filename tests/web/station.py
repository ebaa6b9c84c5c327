"""A scale station for the web tests: kivora-sim (or a scripted controller on
a pseudo-terminal) linked as port 1, the real program serving HTTP on a free
loopback port, and a headless Debian chromium looking at its page.

Run by ctest under /usr/bin/python3 with KIVORA_PROGRAM and KIVORA_SIM set.
A test that cannot run here (no program, no browser) exits with SKIP (77).
"""

import json
import os
import pty
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import urllib.error
import urllib.request

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Generous: the tests run beside others on a loaded machine.
WAIT_S = 30


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def require(*paths_or_env):
    for name in paths_or_env:
        if name.startswith("/"):
            if not os.path.exists(name):
                skip(name + " is missing (scripts/lib.sh installs it)")
        elif not os.environ.get(name):
            skip(name + " is not set (the test runner sets it)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, what, timeout=WAIT_S, interval=0.05):
    """Returns condition()'s first true value; raises naming `what` at the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def stop_process(process, grace=5):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class ScriptedController:
    """The controller's end of a pseudo-terminal, answering as `answer` says:
    a function from a command to the reply line (None: no reply)."""

    def __init__(self, link, answer):
        self.link = link
        self.answer = answer
        self.commands = []
        self._master, self._slave = pty.openpty()
        tty.setraw(self._master)
        os.symlink(os.ttyname(self._slave), link)
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        pending = b""
        while self._running:
            try:
                data = os.read(self._master, 256)
            except OSError:
                return
            pending += data
            while True:
                ends = [i for i in (pending.find(b"\r"), pending.find(b"\n")) if i >= 0]
                if not ends:
                    break
                line, pending = pending[: min(ends)], pending[min(ends) + 1 :]
                command = line.decode("utf-8", "replace").strip()
                if not command:
                    continue
                self.commands.append(command)
                reply = self.answer(command)
                if reply is not None:
                    os.write(self._master, reply.encode("utf-8") + b"\r\n")

    def close(self):
        self._running = False
        if os.path.islink(self.link):
            os.unlink(self.link)
        os.close(self._slave)
        os.close(self._master)


class Station:
    """One program in a folder of its own, named `name`, polling every second."""

    def __init__(self, name="kivora"):
        self.dir = tempfile.mkdtemp(prefix="kivora-web-")
        os.mkdir(os.path.join(self.dir, "ports"))
        self.program = os.path.join(self.dir, name)
        os.symlink(os.environ["KIVORA_PROGRAM"], self.program)
        with open(self.program + ".ini", "w", newline="") as ini:
            ini.write('1,"9600",1\r\n"Load","nc","nc","nc"\r\n1,1,1,1\r\n')
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.link = os.path.join(self.dir, "ports", "com1")
        self.sim = None
        self.controller = None
        self.process = None
        self._log = None

    def start_sim(self, *options, profile=None):
        arguments = [os.environ["KIVORA_SIM"], "--link", self.link]
        if profile is not None:
            path = os.path.join(self.dir, "profile.txt")
            with open(path, "w") as f:
                f.write(profile)
            arguments += ["--load-profile", path]
        self.sim = subprocess.Popen(arguments + list(options), stdout=subprocess.DEVNULL)
        wait_until(lambda: os.path.islink(self.link) or self.sim.poll() is not None,
                   "the simulator's link")
        assert self.sim.poll() is None, "kivora-sim exited"

    def script_controller(self, answer):
        self.controller = ScriptedController(self.link, answer)

    def start_program(self, *options):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self._log = open(os.path.join(self.dir, "program.log"), "ab")
        self.process = subprocess.Popen(
            [self.program, "--headless", "--http", "127.0.0.1:%d" % self.port] + list(options),
            cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=self._log)
        wait_until(self._listening, "the program's HTTP server")

    def stop_program(self):
        stop_process(self.process)
        if self._log:
            self._log.close()
            self._log = None

    def _listening(self):
        if self.process.poll() is not None:
            raise AssertionError("the program exited: " + self.program_log())
        try:
            with urllib.request.urlopen(self.url + "/healthz", timeout=2):
                return True
        except urllib.error.HTTPError:
            return True  # 503: up, with no fresh weight yet
        except (urllib.error.URLError, OSError):
            return False

    def program_log(self):
        try:
            with open(os.path.join(self.dir, "program.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def get_json(self, path):
        with urllib.request.urlopen(self.url + path, timeout=10) as r:
            return json.load(r)

    def request(self, method, path, body=None):
        """(status, JSON body) of a request; refusals included."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=30) as r:
                return r.status, json.load(r)
        except urllib.error.HTTPError as e:
            return e.code, json.load(e)

    def close(self):
        self.stop_program()
        stop_process(self.sim)
        if self.controller:
            self.controller.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def browser(width=1280, height=900, lang="en-US"):
    """Debian's chromium, headless, with a profile of its own that goes with it."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="kivora-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                 "--window-size=%d,%d" % (width, height), "--lang=" + lang):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": lang})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(WAIT_S)
    original_quit = driver.quit

    def quit_and_clean():
        try:
            original_quit()
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    driver.quit = quit_and_clean
    return driver
