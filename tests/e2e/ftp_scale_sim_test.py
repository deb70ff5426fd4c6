#!/usr/bin/python3
"""The simulated FTP scale (tools/scale-sim/flashkit-ftp-scale) driven by Python's ftplib and raw
sockets as the client: what it stores on disk, what it logs, and what each fault looks like on the
wire. Exit status 77 (skipped) when pyftpdlib is missing."""

import ftplib
import hashlib
import io
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import pyftpdlib  # noqa: F401  (the simulator needs it, not this test)
except ImportError:
    print("skipped: pyftpdlib is missing (Debian package python3-pyftpdlib)")
    sys.exit(77)

SIMULATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                         "scale-sim", "flashkit-ftp-scale")
BOUND = 10.0  # seconds: a generous bound on anything that should happen at once
SHORT = 0.5  # seconds: how long "nothing comes" is watched for
BOOT_NAME = "<tx300>boot/program?.hex"
MAIN_NAME = "<tx300>main/program3.hex"


def payload(size, seed):
    """Bytes that differ from file to file and hold every byte value, CR LF pairs included."""
    block = hashlib.sha256(seed.encode()).digest() + bytes(range(256)) + b"\r\n\n\r"
    return (block * (size // len(block) + 1))[:size]


class Simulator:
    """One simulator process on a temporary root with its JSON log."""

    def __init__(self, *options, hosts="127.0.0.1"):
        self.dir = tempfile.TemporaryDirectory(prefix="ftp-scale-")
        self.root = os.path.join(self.dir.name, "root")
        self.log = os.path.join(self.dir.name, "events.jsonl")
        self.process = subprocess.Popen(
            [SIMULATOR, "--root", self.root, "--host", hosts, "--log", self.log, *options],
            stdout=subprocess.PIPE)  # its diagnostics go to the test's stderr
        self.ready = []
        deadline = time.monotonic() + BOUND
        expected = len(hosts_of(hosts))
        buffer = b""
        while len(self.ready) < expected:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                self.stop()
                raise AssertionError("no ready lines: %r" % buffer)
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                self.stop()
                raise AssertionError("simulator ended with status %s" % self.process.poll())
            buffer += chunk
            *lines, buffer = buffer.split(b"\n")
            self.ready += [line.decode().split() for line in lines]
        self.port = int(self.ready[0][2])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(BOUND)
        self.process.stdout.close()
        return status

    def close(self):
        self.stop()
        self.dir.cleanup()

    def events(self, event=None, host=None):
        with open(self.log, encoding="utf-8") as log:
            records = [json.loads(line) for line in log]
        return [r for r in records if (event is None or r["event"] == event)
                and (host is None or r["host"] == host)]

    def files(self, host=None):
        """Every file under the root (or under one host's folder) by its relative path."""
        top = self.root if host is None else os.path.join(self.root, host)
        found = {}
        for folder, _, names in os.walk(top):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as stored:
                    found[os.path.relpath(path, top)] = stored.read()
        return found


def hosts_of(text):
    if "-" not in text:
        return text.split(",")
    head, _, last = text.rpartition(".")
    low, high = last.split("-")
    return ["%s.%d" % (head, n) for n in range(int(low), int(high) + 1)]


def login(port, host="127.0.0.1"):
    client = ftplib.FTP()
    client.connect(host, port, timeout=BOUND)
    client.set_pasv(False)
    client.login("nqj", "quietmoss")
    return client


def wait_for(condition, bound=BOUND):
    """Polls the simulator's log (written line by line) until condition holds."""
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("not within %g s" % bound)
        time.sleep(0.02)


class RawSession:
    """A command connection read reply by reply, with its own listening data port, for the
    dialogues ftplib hides (replies in the middle of a transfer, a PORT used twice)."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=BOUND)
        self.buffer = b""
        self.listener = None

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def reply(self, timeout=BOUND):
        """The next reply line, or None when none comes within timeout."""
        self.sock.settimeout(timeout)
        while b"\r\n" not in self.buffer:
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode()

    def command(self, line):
        self.send(line)
        return self.reply()

    def login(self):
        assert self.reply().startswith("220")
        assert self.command("USER nqj").startswith("331")
        assert self.command("PASS quietmoss").startswith("230")

    def port(self):
        if self.listener is not None:
            self.listener.close()
        self.listener = socket.create_server((self.sock.getsockname()[0], 0))
        self.listener.settimeout(BOUND)
        address, port = self.listener.getsockname()
        return self.command("PORT %s,%d,%d" % (address.replace(".", ","), port // 256, port % 256))

    def send_file(self, data):
        """Accepts the data connection, sends data and closes; False when the peer cut it."""
        connection, _ = self.listener.accept()
        try:
            connection.sendall(data)
            return True
        except OSError:
            return False
        finally:
            connection.close()

    def close(self):
        if self.listener is not None:
            self.listener.close()
        self.sock.close()


class SimulatorTest(unittest.TestCase):
    def simulator(self, *options, hosts="127.0.0.1"):
        sim = Simulator(*options, hosts=hosts)
        self.addCleanup(sim.close)
        return sim


class HappyPath(SimulatorTest):
    def test_stores_files_byte_for_byte_under_the_scale_names(self):
        sim = self.simulator()
        self.assertEqual(sim.ready, [["ready", "127.0.0.1", str(sim.port)]])
        files = {"tx300font_0A0000.bin": payload(70000, "font"),
                 BOOT_NAME: payload(65536, "boot"),
                 MAIN_NAME: payload(300001, "main")}
        client = login(sim.port)
        for name, data in files.items():
            client.sendcmd("TYPE I")
            self.assertTrue(client.storbinary("STOR " + name, io.BytesIO(data)).startswith("226"))
            # the file is in place by the time "226" is read
            with open(os.path.join(sim.root, name), "rb") as stored:
                self.assertEqual(stored.read(), data)
        self.assertTrue(client.quit().startswith("221"))

        self.assertEqual(sim.files(), files)  # no temporary files are left behind
        stored = [(e["name"], e["size"], e["sha256"]) for e in sim.events("stored")]
        self.assertEqual(stored, [(n, len(d), hashlib.sha256(d).hexdigest())
                                  for n, d in files.items()])
        self.assertEqual(sim.stop(), 0)
        commands = [e["line"] for e in sim.events("command")]
        self.assertEqual(commands[:2], ["USER nqj", "PASS quietmoss"])
        self.assertIn("STOR " + BOOT_NAME, commands)
        self.assertEqual(commands[-1], "QUIT")
        kinds = [e["event"] for e in sim.events()]
        self.assertEqual((kinds[0], kinds[-1]), ("connect", "disconnect"))
        self.assertEqual(kinds.count("data-connect"), 3)
        replies = [e["line"][:3] for e in sim.events("reply")]
        self.assertEqual(replies[:3], ["220", "331", "230"])
        self.assertEqual(replies[-1], "221")

    def test_data_is_stored_as_received_without_type_i(self):
        # the batch download sends no TYPE; the scale stores the image as it comes
        sim = self.simulator()
        data = payload(5000, "ascii")
        session = RawSession(sim.port)
        self.addCleanup(session.close)
        session.login()
        self.assertTrue(session.port().startswith("200"))
        self.assertTrue(session.command("STOR tx300const_0E0000.txb").startswith("150"))
        self.assertTrue(session.send_file(data))
        self.assertTrue(session.reply().startswith("226"))
        self.assertEqual(sim.files(), {"tx300const_0E0000.txb": data})

    def test_one_port_serves_several_files(self):
        # one PORT per login, then a STOR per file: the scale connects to the same port again
        sim = self.simulator()
        session = RawSession(sim.port)
        self.addCleanup(session.close)
        session.login()
        self.assertTrue(session.port().startswith("200"))
        files = {MAIN_NAME: payload(40000, "one"), "tx300font_0A0000.bin": payload(30000, "two")}
        for name, data in files.items():
            self.assertTrue(session.command("STOR " + name).startswith("150"))
            self.assertTrue(session.send_file(data))
            self.assertTrue(session.reply().startswith("226"))
        self.assertEqual(session.command("QUIT")[:3], "221")
        self.assertEqual(sim.files(), files)
        self.assertEqual(len(sim.events("data-connect")), 2)

    def test_names_the_scale_cannot_store_are_refused_without_leftovers(self):
        sim = self.simulator()
        session = RawSession(sim.port)
        self.addCleanup(session.close)
        session.login()
        for name in ("<tx300>font/program1.hex", "<tx300>boot", "<tx300>boot/"):
            with self.subTest(name=name):
                self.assertEqual(session.port()[:3], "200")
                self.assertEqual(session.command("STOR " + name)[:3], "550")
        self.assertEqual(sim.files(), {})
        self.assertEqual(sorted(os.listdir(sim.root)), ["<tx300>boot", "<tx300>main"])
        self.assertEqual(sim.events("aborted"), [])

    def test_names_cannot_leave_the_root(self):
        sim = self.simulator()
        client = login(sim.port)
        for name in ("../outside.bin", "/../../outside.bin"):
            client.storbinary("STOR " + name, io.BytesIO(b"inside"))
        client.quit()
        self.assertEqual(sim.files(), {"outside.bin": b"inside"})
        self.assertFalse(os.path.exists(os.path.join(sim.dir.name, "outside.bin")))

    def test_port_for_a_foreign_address_is_refused(self):
        sim = self.simulator(hosts="127.0.0.241")
        session = RawSession(sim.port, host="127.0.0.241")
        self.addCleanup(session.close)
        session.login()
        # the command connection comes from 127.0.0.1, so that is the address to announce
        self.assertEqual(session.command("PORT 127,0,0,241,200,10")[:3], "501")
        self.assertEqual(session.port()[:3], "200")

    def test_ten_hosts_answer_on_one_port_and_store_apart(self):
        hosts = ["127.0.0.%d" % n for n in range(241, 251)]
        sim = self.simulator("--fault", "127.0.0.245:welcome-421", hosts="127.0.0.241-250")
        self.assertEqual(sim.ready, [["ready", host, str(sim.port)] for host in hosts])
        expected = {}
        for host in hosts:
            if host == "127.0.0.245":
                session = RawSession(sim.port, host)
                self.addCleanup(session.close)
                self.assertEqual(session.reply()[:3], "421")
                continue
            data = payload(20000 + int(host.rsplit(".", 1)[1]), host)
            client = login(sim.port, host)
            client.storbinary("STOR tx300font_0A0000.bin", io.BytesIO(data))
            client.quit()
            expected[os.path.join(host, "tx300font_0A0000.bin")] = data
        self.assertEqual(sim.files(), expected)
        for host in hosts:
            self.assertTrue(os.path.isdir(os.path.join(sim.root, host, "<tx300>boot")))
            self.assertTrue(os.path.isdir(os.path.join(sim.root, host, "<tx300>main")))
            self.assertEqual(len(sim.events("connect", host)), 1)
        self.assertEqual({e["host"] for e in sim.events("stored")}, set(hosts) - {"127.0.0.245"})

    def test_sigterm_mid_transfer_leaves_no_file(self):
        sim = self.simulator()
        session = RawSession(sim.port)
        self.addCleanup(session.close)
        session.login()
        session.port()
        self.assertTrue(session.command("STOR tx300.hex").startswith("150"))
        connection, _ = session.listener.accept()
        self.addCleanup(connection.close)
        connection.sendall(b"S0030000FC\r\n")
        self.assertEqual(sim.stop(), 0)
        self.assertEqual(sim.files(), {})
        aborted = sim.events("aborted")
        self.assertEqual([e["name"] for e in aborted], ["tx300.hex"])
        self.assertLessEqual(aborted[0]["received"], 12)


class Faults(SimulatorTest):
    """Each fault as the client sees it. A table runs on one simulator with a host per row, the
    row's faults limited to its host, so rows without a fault show the others stay unaffected."""

    def simulator_per_row(self, rows):
        hosts = ["127.0.0.%d" % (10 + index) for index in range(len(rows))]
        options = [option for host, faults in zip(hosts, rows) for fault in faults
                   for option in ("--fault", "%s:%s" % (host, fault))]
        return self.simulator(*options, hosts=",".join(hosts)), hosts

    def session(self, sim, host):
        session = RawSession(sim.port, host)
        self.addCleanup(session.close)
        return session

    def replies(self, session, expected):
        """The codes of the next replies, None where expected is None and nothing came."""
        got = []
        for want in expected:
            line = session.reply(SHORT if want is None else BOUND)
            got.append(line and line[:len(want or "123")])
        return got

    def test_welcome_faults(self):
        cases = [
            # (faults, replies expected in order, None = nothing more within SHORT)
            ([], ["220"]),
            (["welcome-120=0.2"], ["120", "220", None]),
            (["welcome-120-silent"], ["120", None]),
            (["welcome-421"], ["421", None]),
            (["silent"], [None]),
        ]
        sim, hosts = self.simulator_per_row([faults for faults, _ in cases])
        for host, (faults, expected) in zip(hosts, cases):
            with self.subTest(faults=faults):
                self.assertEqual(self.replies(self.session(sim, host), expected), expected)

    def test_silent_scale_hears_but_never_answers(self):
        sim = self.simulator("--fault", "silent")
        session = RawSession(sim.port)
        self.addCleanup(session.close)
        session.send("USER nqj")
        self.assertIsNone(session.reply(SHORT))
        self.assertEqual([e["line"] for e in sim.events("command")], ["USER nqj"])
        self.assertEqual(sim.events("reply"), [])

    def test_refuse_takes_no_connection(self):
        sim = self.simulator("--fault", "127.0.0.242:refuse", hosts="127.0.0.241,127.0.0.242")
        self.assertEqual([r[1] for r in sim.ready], ["127.0.0.241", "127.0.0.242"])
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.242", sim.port), timeout=BOUND)
        login(sim.port, "127.0.0.241").quit()

    def test_login_faults(self):
        cases = [
            # (faults, reply lines to PASS, lines in the first chunk read)
            ([], ["230 "], 1),
            (["wrong-password"], ["530 "], 1),
            (["pass-multiline"], ["230-", "230-", "230 "], 3),
            (["pass-multiline=split"], ["230-", "230-", "230 "], 1),
        ]
        sim, hosts = self.simulator_per_row([faults for faults, _, _ in cases])
        for host, (faults, expected, lines_in_first_chunk) in zip(hosts, cases):
            with self.subTest(faults=faults):
                session = self.session(sim, host)
                self.assertEqual(session.reply()[:3], "220")
                self.assertEqual(session.command("USER nqj")[:3], "331")
                session.send("PASS quietmoss")
                session.sock.settimeout(BOUND)
                session.buffer = session.sock.recv(4096)
                self.assertEqual(session.buffer.count(b"\r\n"), lines_in_first_chunk)
                self.assertEqual(self.replies(session, expected + [None]), expected + [None])
                logged_in = expected[-1] == "230 "
                self.assertEqual(session.command("TYPE I")[:3], "200" if logged_in else "530")

    def test_store_faults(self):
        data = payload(1 << 20, "store")
        cases = [
            # (faults, STOR reply, replies after the data, file stored)
            ([], "150", ["226", None], True),
            (["stor-refused"], "550", [], False),
            (["stor-125"], "125", ["226"], True),
            (["late-125"], "150", ["125", "226"], True),
            (["no-226"], "150", [None], True),
            (["data-close-early"], "150", ["426"], False),
            (["data-close-early=100"], "150", ["426"], False),
            (["slow-reader=4000000"], "150", ["226"], True),
        ]
        sim, hosts = self.simulator_per_row([faults for faults, _, _, _ in cases])
        for host, (faults, stor_code, after, stored) in zip(hosts, cases):
            with self.subTest(faults=faults):
                session = self.session(sim, host)
                session.login()
                self.assertEqual(session.port()[:3], "200")
                stor = session.command("STOR tx300.hex")
                self.assertEqual(stor[:3], stor_code)
                if stor.startswith("1"):
                    session.send_file(data)  # False when the scale cut the connection
                self.assertEqual(self.replies(session, after), after)
                self.assertEqual(sim.files(host), {"tx300.hex": data} if stored else {})
                if faults and faults[0].startswith("data-close-early"):
                    limit = int(faults[0].partition("=")[2] or 4096)
                    aborted = sim.events("aborted", host)
                    self.assertEqual([(e["name"], e["received"]) for e in aborted],
                                     [("tx300.hex", limit)])

    def test_how_the_data_connection_ends_decides_what_is_stored(self):
        # A tied server (the default) ends a STOR with its command connection; one whose data
        # connection alone decides does not. A reset is never the end of a file.
        data = payload(300000, "ends")
        cases = [
            # (faults, the client: command close first?, data end, file stored)
            ([], False, "close", True),
            ([], False, "reset", False),
            ([], True, "close", False),
            (["data-decides"], False, "close", True),
            (["data-decides"], False, "reset", False),
            (["data-decides"], True, "close", True),
            (["data-decides"], True, "reset", False),
            (["data-decides", "drop-command=1000"], False, "close", True),
            (["drop-command=1000"], False, "close", False),
        ]
        sim, hosts = self.simulator_per_row([faults for faults, _, _, _ in cases])
        for host, (faults, command_first, end, stored) in zip(hosts, cases):
            with self.subTest(faults=faults, command_first=command_first, end=end):
                session = self.session(sim, host)
                session.login()
                self.assertEqual(session.port()[:3], "200")
                self.assertEqual(session.command("STOR tx300.hex")[:3], "150")
                connection, _ = session.listener.accept()
                connection.sendall(data[:100000])
                if any(f.startswith("drop-command") for f in faults):
                    self.assertIsNone(session.reply())  # the scale hung up meanwhile
                if command_first:
                    session.sock.close()
                    wait_for(lambda: sim.events("disconnect", host))
                try:
                    connection.sendall(data[100000:])
                except OSError:
                    pass  # a tied server cut the data connection with the command connection
                if end == "reset":
                    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                          struct.pack("ii", 1, 0))
                connection.close()
                wait_for(lambda: sim.events("stored", host) or sim.events("aborted", host))
                self.assertEqual(sim.files(host), {"tx300.hex": data} if stored else {})
                self.assertEqual(len(sim.events("aborted", host)), 0 if stored else 1)

    def test_quit_faults(self):
        cases = [
            # (faults, reply to QUIT, connection still open)
            ([], "221", False),
            (["no-221"], "500", True),
            (["quit-silent"], None, True),
        ]
        sim, hosts = self.simulator_per_row([faults for faults, _, _ in cases])
        for host, (faults, expected, stays_open) in zip(hosts, cases):
            with self.subTest(faults=faults):
                session = self.session(sim, host)
                session.login()
                session.send("QUIT")
                self.assertEqual(self.replies(session, [expected]), [expected])
                if stays_open:
                    self.assertEqual(session.command("NOOP")[:3], "200")
                else:
                    self.assertIsNone(session.reply())

    def test_a_fault_for_one_host_leaves_the_others_alone(self):
        sim = self.simulator("--fault", "127.0.0.242:stor-refused",
                             hosts="127.0.0.241,127.0.0.242")
        for host, refused in (("127.0.0.241", False), ("127.0.0.242", True)):
            client = login(sim.port, host)
            if refused:
                with self.assertRaises(ftplib.error_perm):
                    client.storbinary("STOR tx300.hex", io.BytesIO(b"x"))
            else:
                client.storbinary("STOR tx300.hex", io.BytesIO(b"x"))
            client.quit()
        self.assertEqual(sim.files(), {os.path.join("127.0.0.241", "tx300.hex"): b"x"})


    # --- periodic faults (long runs)

    def test_periodic_faults_come_on_their_turn_and_pass(self):
        data = payload(100000, "periodic")
        sim, (refusing, dropping) = self.simulator_per_row([["refuse-every=3/1"], ["drop-every=2"]])

        def one_session(host):
            """Stores one file; True when the scale took it and said goodbye."""
            session = self.session(sim, host)
            session.login()
            self.assertEqual(session.port()[:3], "200")
            self.assertEqual(session.command("STOR tx300.hex")[:3], "150")
            session.send_file(data)
            if session.reply() is None:  # dropped: no "226", the connection is gone
                return False
            return session.command("QUIT")[:3] == "221"

        # refuse-every=3: two sessions, the third attempt is refused, the port is back a second on
        for _ in range(2):
            self.assertTrue(one_session(refusing))
        deadline = time.monotonic() + BOUND
        while not sim.events("fault", refusing):  # the scale sees the close after the QUIT
            self.assertLess(time.monotonic(), deadline, "the port was not closed")
            time.sleep(0.05)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((refusing, sim.port), timeout=BOUND)
        time.sleep(1.5)
        self.assertTrue(one_session(refusing))
        self.assertEqual([e["name"] for e in sim.events("fault", refusing)], ["refuse-every"])
        self.assertEqual(len(sim.events("listening", refusing)), 1)

        # drop-every=2: the second session loses both connections mid-file and stores nothing
        self.assertEqual([one_session(dropping) for _ in range(3)], [True, False, True])
        dropped = sim.events("fault", dropping)
        self.assertEqual([e["name"] for e in dropped], ["drop-every"])
        self.assertGreaterEqual(dropped[0]["received"], 4096)
        self.assertLess(dropped[0]["received"], len(data))
        self.assertEqual(len(sim.events("stored", dropping)), 2)
        self.assertEqual(len(sim.events("aborted", dropping)), 1)
        self.assertEqual(sim.files(dropping), {"tx300.hex": data})
        self.assertTrue(all(isinstance(e["time"], float) for e in sim.events()))

class CommandLine(unittest.TestCase):
    def test_bad_options_are_refused(self):
        with tempfile.TemporaryDirectory() as root:
            for options in (["--fault", "nonsense"], ["--fault", "10.0.0.1:silent"],
                            ["--fault", "silent=3"], ["--host", "127.0.0.250-241"],
                            ["--fault", "refuse-every=1"], ["--fault", "drop-every=2/5"],
                            ["--host", "not-an-address"]):
                with self.subTest(options=options):
                    done = subprocess.run([SIMULATOR, "--root", root, *options],
                                          capture_output=True, timeout=BOUND)
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, b"")

    def test_a_port_taken_on_one_host_is_an_error(self):
        with tempfile.TemporaryDirectory() as root, \
                socket.create_server(("127.0.0.242", 0)) as taken:
            port = taken.getsockname()[1]
            done = subprocess.run([SIMULATOR, "--root", root, "--host", "127.0.0.241-242",
                                   "--port", str(port)], capture_output=True, timeout=BOUND)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout, b"")
            self.assertIn(b"in use", done.stderr)


class ThirdHostFault(SimulatorTest):
    """third-host: a stranger connects to the announced data port before the scale does."""

    def test_the_stranger_comes_first_and_counts_what_it_gets(self):
        sim = self.simulator("--fault", "third-host=127.0.0.77")
        session = RawSession(sim.port)
        self.addCleanup(session.close)
        session.login()
        self.assertEqual(session.port()[:3], "200")
        stranger, address = session.listener.accept()
        self.assertEqual(address[0], "127.0.0.77")
        stranger.sendall(b"s" * 1000)
        stranger.close()
        scale, address = session.listener.accept()
        self.assertEqual(address[0], "127.0.0.1")
        self.assertEqual(session.command("STOR tx300.hex")[:3], "150")
        scale.sendall(b"file")
        scale.close()
        self.assertEqual(session.reply()[:3], "226")
        self.assertEqual(sim.files(), {"tx300.hex": b"file"})
        deadline = time.monotonic() + BOUND
        while not sim.events("third-host-closed") and time.monotonic() < deadline:
            time.sleep(0.05)
        closed = sim.events("third-host-closed")
        self.assertEqual([(e["address"], e["received"], e["by"]) for e in closed],
                         [("127.0.0.77", 1000, "client")])

    def test_the_address_is_required(self):
        with tempfile.TemporaryDirectory() as root:
            for options in (["--fault", "third-host"], ["--fault", "third-host=nowhere"]):
                with self.subTest(options=options):
                    done = subprocess.run([SIMULATOR, "--root", root, *options],
                                          capture_output=True, timeout=BOUND)
                    self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
