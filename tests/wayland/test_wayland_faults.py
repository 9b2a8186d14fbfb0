"""kevalo3d on Wayland where the world misbehaves: a session that lacks a
part of it (one line on standard error, ours, naming what it tried; none at
all when it finds a display after all), a compositor that never answers,
one that announces far more globals and outputs than any desk has, and a
clock set back."""

import glob
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'x11'))
from test_wayland_host import Sway, needs_sway  # noqa: E402
from x11_harness import (KEVALO3D, STOP_LIMIT, Xvfb, command_line, kevalo3d, pids_of,  # noqa: E402
                         wait_until)

IDLE = os.environ.get('KEVALO3D_IDLE', 'build/kevalo3d-idle')

TITLE = 'KEVALO 3D Screensaver'


def start_as_user(test, sway, args, env, prefix=(), pass_fds=()):
    """Our saver as Sway.start runs it, after `prefix` (a command that sets
    its environment up, run as the user too) and with `pass_fds` open."""
    sway.log = os.path.join(sway.user.home, 'frames-%d.log' % time.monotonic_ns())
    errors = open(os.path.join(sway.user.dir, 'stderr'), 'w')
    process = subprocess.Popen(sway.user.as_user + list(prefix) + [sway.hack, '--seed', '7'] + args,
                               env=dict(env, KEVALO3D_FRAME_LOG=sway.log), pass_fds=pass_fds,
                               stdout=subprocess.DEVNULL, stderr=errors)
    errors.close()
    test.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
    return process


@unittest.skipUnless(os.environ.get('KEVALO_WITH_X11', '1') == '1', 'a build without X11')
class MissingParts(unittest.TestCase):
    """No XDG_RUNTIME_DIR, a dead compositor, no X display."""

    def test_one_line_naming_what_was_tried(self):
        empty_runtime = tempfile.mkdtemp(prefix='kevalo-runtime-')
        self.addCleanup(shutil.rmtree, empty_runtime, True)
        # No XDG_RUNTIME_DIR, no DISPLAY, no WAYLAND_DISPLAY unless a case sets them.
        no_x = 'cannot open the X display (DISPLAY is not set)'
        cases = [
            (['--wayland'], {'WAYLAND_DISPLAY': 'wayland-1'},
             ["the Wayland compositor 'wayland-1' (XDG_RUNTIME_DIR is not set)"]),
            (['--wayland'], {},
             ["the Wayland compositor 'wayland-0' (XDG_RUNTIME_DIR is not set)"]),
            (['--wayland'], {'XDG_RUNTIME_DIR': 'relative/run'},
             ['(XDG_RUNTIME_DIR is not an absolute path)']),
            (['--wayland'], {'XDG_RUNTIME_DIR': empty_runtime, 'WAYLAND_DISPLAY': 'wayland-gone'},
             ["the Wayland compositor 'wayland-gone' (nothing listens at %s/wayland-gone)"
              % empty_runtime]),
            (['--window'], {'WAYLAND_DISPLAY': 'wayland-1'},
             [no_x,
              "the Wayland compositor 'wayland-1' (XDG_RUNTIME_DIR is not set)"]),
            (['--window'], {'XDG_RUNTIME_DIR': empty_runtime, 'WAYLAND_DISPLAY': 'wayland-gone'},
             [no_x, "the Wayland compositor 'wayland-gone'"]),
            ([], {},
             [no_x, 'a Wayland compositor (WAYLAND_DISPLAY is not set)']),
            # Longer than a socket's path can be: libwayland would add a line
            # of its own.
            (['--wayland'], {'XDG_RUNTIME_DIR': empty_runtime, 'WAYLAND_DISPLAY': 'w' * 120},
             ['(its socket path is %d bytes long, over the 107 a socket path can hold)'
              % (len(empty_runtime) + 121)]),
            (['--window'], {'WAYLAND_DISPLAY': '/' + 'w' * 107},
             [no_x, '(its socket path is 108 bytes long, over the 107']),
        ]
        for args, extra, mentions in cases:
            env = dict({'PATH': os.environ['PATH']}, **extra)
            result = subprocess.run([KEVALO3D] + args, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, timeout=20)
            case = (args, extra)
            self.assertEqual(result.returncode, 1, (case, result.stderr))
            self.assertEqual(result.stderr.count('\n'), 1, (case, result.stderr))
            self.assertTrue(result.stderr.startswith('kevalo3d: '), (case, result.stderr))
            for mention in mentions:
                self.assertIn(mention, result.stderr, case)

    def test_falling_back_to_x11_leaves_no_stray_line(self):
        xvfb = Xvfb('1280x800')
        self.addCleanup(xvfb.stop)
        for extra in ({'WAYLAND_DISPLAY': 'wayland-1'},
                      {'WAYLAND_DISPLAY': 'wayland-1', 'XDG_RUNTIME_DIR': 'relative/run'}):
            env = dict({'PATH': os.environ['PATH'], 'DISPLAY': xvfb.display}, **extra)
            process = kevalo3d(xvfb, '--window', env=env)
            self.addCleanup(process.end)
            window = xvfb.wait_for_window(TITLE, process=process)
            xvfb.wait_until_viewable(window)
            process.terminate()
            self.assertEqual(process.wait(5), -signal.SIGTERM, extra)
            self.assertEqual(process.error_text(), '', extra)


class WatcherMissingParts(unittest.TestCase):
    """kevalo3d-idle checks the socket's name as the saver does: one line of
    its own with the cause, never libwayland's beside it."""

    def test_one_line_with_the_cause(self):
        cases = [
            ({'WAYLAND_DISPLAY': 'wayland-1'},
             "kevalo3d-idle: cannot reach the Wayland compositor 'wayland-1' "
             "(XDG_RUNTIME_DIR is not set)\n"),
            ({'WAYLAND_DISPLAY': 'wayland-1', 'XDG_RUNTIME_DIR': 'relative/run'},
             "kevalo3d-idle: cannot reach the Wayland compositor 'wayland-1' "
             "(XDG_RUNTIME_DIR is not an absolute path)\n"),
        ]
        for extra, line in cases:
            result = subprocess.run([IDLE], env=dict({'PATH': os.environ['PATH']}, **extra),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    timeout=20)
            self.assertEqual((result.returncode, result.stderr), (1, line), extra)


@needs_sway
class WithoutRuntimeDir(unittest.TestCase):
    """An absolute WAYLAND_DISPLAY and WAYLAND_SOCKET need no XDG_RUNTIME_DIR."""

    def test_an_absolute_socket_path_or_a_socket_handed_over_still_connects(self):
        sway = Sway(self)
        path = os.path.join(sway.runtime, sway.env['WAYLAND_DISPLAY'])
        bare = {'PATH': sway.env['PATH'], 'HOME': sway.env['HOME']}
        process = sway.start(self, '--wayland', '--window', env=dict(bare, WAYLAND_DISPLAY=path))
        sway.wait_for_window(process)
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)
        self.assertEqual(sway.error_text(), '')

        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.connect(path)
        self.addCleanup(connection.close)
        fd = connection.fileno()
        process = start_as_user(self, sway, ['--wayland', '--window'],
                                dict(bare, WAYLAND_SOCKET=str(fd)), pass_fds=(fd,))
        connection.close()  # the saver holds its own copy
        sway.wait_for_window(process)
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)
        self.assertEqual(sway.error_text(), '')


@needs_sway
class DrawingProcessOptionsByHand(unittest.TestCase):
    """--wayland-output and --saver-parent are the full-screen saver's own
    words to its drawing processes. Given by hand, each fault is one line
    and a status of its own; the test is the process's parent."""

    def test_one_line_and_its_status(self):
        sway = Sway(self)
        cases = [
            (['--wayland-output', '9999', '--saver-parent', str(os.getpid())], 3,
             'the Wayland compositor has no output 9999 (--wayland-output)'),
            (['--wayland-output', '9999', '--saver-parent', '1'], 2,
             "--saver-parent 1 is not this process's parent"),
            (['--wayland-output', '9999', '--saver-parent', '99999'], 2,
             "--saver-parent 99999 is not this process's parent"),
        ]
        for args, status, start in cases:
            result = subprocess.run(sway.user.as_user + [sway.hack, '--wayland', '--fullscreen'] + args,
                                    env=sway.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True, timeout=20)
            self.assertEqual(result.returncode, status, (args, result.stderr))
            self.assertTrue(result.stderr.startswith('kevalo3d: ' + start), (args, result.stderr))
            self.assertEqual(result.stderr.count('\n'), 1, (args, result.stderr))


@needs_sway
class UnderLimits(unittest.TestCase):
    """A window on a compositor that is up, under a limit that leaves too
    little: one line of ours names the limit, not the compositor, EGL or the
    driver's loader."""

    def test_one_line_names_the_limit(self):
        sway = Sway(self)
        cases = [
            ('-n 5', ['file descriptor', '(ulimit -n 5)']),
            ('-v 150000', ['memory limit (ulimit -v 150000)']),
        ]
        for limit, mentions in cases:
            for backend in (['--wayland'], []):
                case = (limit, backend)
                process = start_as_user(self, sway, backend + ['--window'], sway.env,
                                        prefix=['bash', '-c', 'ulimit %s && exec "$@"' % limit,
                                                'limited'])
                self.assertEqual(process.wait(20), 1, (case, sway.error_text()))
                error = sway.error_text()
                self.assertEqual(error.count('\n'), 1, (case, error))
                self.assertTrue(error.startswith('kevalo3d: '), (case, error))
                for mention in mentions:
                    self.assertIn(mention, error, case)

    def test_no_address_space_limit_ends_it_by_a_signal(self):
        """Across the limits a little below what the driver's start and the
        scene's set-up need (1 MiB apart), one line and status 1, or a window
        that draws on. Before, LLVM aborted or the driver crashed at many of
        them."""
        sway = Sway(self)
        for mib in range(210, 263):
            limit = 'ulimit -v %d' % (mib * 1024)
            process = start_as_user(self, sway, ['--wayland', '--window'], sway.env,
                                    prefix=['bash', '-c', limit + ' && exec "$@"', 'limited'])
            try:
                status = process.wait(3)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                self.assertEqual(sway.error_text(), '', limit)
                continue
            error = sway.error_text()
            self.assertEqual(status, 1, (limit, error))
            self.assertEqual(error.count('\n'), 1, (limit, error))
            self.assertTrue(error.startswith('kevalo3d: '), (limit, error))
            self.assertIn('(%s)' % limit, error)


class BrokenCompositor:
    """A Wayland socket in a runtime folder of its own whose far end
    misbehaves: 'silent' takes each connection and never answers, 'full'
    never takes one (its queue of connections is full, so connect() waits),
    'half' takes it and sends half an event. 'bus' is a compositor that
    answers every roundtrip and offers no globals, as GNOME's offers no idle
    protocol, beside a session bus that takes the connection and never
    answers."""

    NAME = 'wayland-broken'

    def __init__(self, test, kind):
        self.runtime = tempfile.mkdtemp(prefix='kevalo-broken-')
        test.addCleanup(shutil.rmtree, self.runtime, True)
        self.held = []  # every socket, open until the test ends
        test.addCleanup(self.close)
        self.connected = threading.Event()
        self.extra = {}
        path = os.path.join(self.runtime, self.NAME)
        listener = self.listen(path, 0 if kind == 'full' else 16)
        if kind == 'full':
            while True:
                waiting = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                waiting.setblocking(False)
                try:
                    waiting.connect(path)
                except BlockingIOError:
                    waiting.close()
                    break
                self.held.append(waiting)
        elif kind == 'bus':
            self.serve(listener, self.answer_roundtrips)
            bus = os.path.join(self.runtime, 'bus')
            self.serve(self.listen(bus, 16), lambda peer: self.connected.set())
            self.extra = {'DBUS_SESSION_BUS_ADDRESS': 'unix:path=' + bus}
        else:
            self.serve(listener, lambda peer: self.greet(peer, kind))

    def listen(self, path, backlog):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.held.append(listener)
        listener.bind(path)
        listener.listen(backlog)
        return listener

    def serve(self, listener, each):
        def accept():
            while True:
                try:
                    peer, _ = listener.accept()
                except OSError:
                    return
                self.held.append(peer)
                threading.Thread(target=each, args=(peer,), daemon=True).start()
        threading.Thread(target=accept, daemon=True).start()

    def greet(self, peer, kind):
        if kind == 'half':
            # The header of wl_display.delete_id (12 bytes), its id never sent.
            peer.sendall(struct.pack('<II', 1, (12 << 16) | 1))
        self.connected.set()

    def answer_roundtrips(self, peer):
        """wl_display.sync answered by the callback's done and its
        delete_id; every other request (get_registry) left unanswered."""
        queued = b''
        try:
            while True:
                got = peer.recv(4096)
                if not got:
                    return
                queued += got
                while len(queued) >= 8:
                    target, word = struct.unpack('<II', queued[:8])
                    size = word >> 16
                    if len(queued) < size:
                        break
                    if target == 1 and word & 0xffff == 0:
                        (callback,) = struct.unpack('<I', queued[8:12])
                        peer.sendall(struct.pack('<IIIIII', callback, 12 << 16, 0,
                                                 1, (12 << 16) | 1, callback))
                    queued = queued[size:]
        except OSError:
            return

    def env(self, **extra):
        return dict({'PATH': os.environ['PATH'], 'XDG_RUNTIME_DIR': self.runtime,
                     'WAYLAND_DISPLAY': self.NAME}, **self.extra, **extra)

    def close(self):
        for each in self.held:
            try:
                each.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            each.close()


WAYLAND_PROGRAMS = [('kevalo3d-idle', [IDLE]),
                    ('kevalo3d', [KEVALO3D, '--wayland', '--fullscreen']),
                    ('kevalo3d', [KEVALO3D, '--wayland', '--window'])]


class CompositorThatNeverAnswers(unittest.TestCase):
    """Each of our Wayland programs against a compositor (for the watcher on
    GNOME, a session bus) that never answers its first question: a stop
    signal ends it at once by that signal, and without one it gives up after
    the answer limit with one line."""

    CASES = [(peer, name, command) for peer in ('silent', 'full', 'half')
             for name, command in WAYLAND_PROGRAMS] + [('bus',) + WAYLAND_PROGRAMS[0]]

    def start(self, peer, command, **env):
        compositor = BrokenCompositor(self, peer)
        process = subprocess.Popen(command, env=compositor.env(**env), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        self.addCleanup(process.stderr.close)
        if peer != 'full':
            self.assertTrue(compositor.connected.wait(10), 'it never connected')
        return process

    def wait(self, process, limit):
        """Its status once it has ended within `limit` seconds, else None
        after killing it: one left hanging would hold the session lock,
        which is keyed on this test's process, for the next case."""
        try:
            return process.wait(limit)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return None

    def test_a_stop_signal_ends_it_by_that_signal(self):
        for peer, name, command in self.CASES:
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(peer=peer, command=command[1:], signal=sig.name):
                    process = self.start(peer, command)
                    time.sleep(0.5)  # in its wait on the compositor by now
                    self.assertIsNone(process.poll())
                    process.send_signal(sig)
                    status = self.wait(process, STOP_LIMIT)
                    self.assertIsNotNone(status, 'it did not end on %s' % sig.name)
                    self.assertEqual((status, process.stderr.read()), (-sig, ''))

    def test_without_one_it_gives_up_in_one_line(self):
        # The limit itself, once, where it takes no session lock (the
        # lock is keyed on the compositor, this test): the rest wait a
        # second for want of time.
        unhurried = self.start('full', [IDLE])
        silent = {'bus': 'org.gnome.Mutter.IdleMonitor on the session bus'}
        for peer, name, command in self.CASES:
            with self.subTest(peer=peer, command=command[1:]):
                process = self.start(peer, command, KEVALO3D_WAYLAND_ANSWER_S='1')
                status = self.wait(process, 1 + 5)
                self.assertIsNotNone(status, 'it never gave up')
                peer_name = silent.get(peer, "the Wayland compositor '%s'" % BrokenCompositor.NAME)
                self.assertEqual((status, process.stderr.read()),
                                 (1, '%s: %s did not answer in 1 s\n' % (name, peer_name)))
        status = self.wait(unhurried, 10 + 5)
        self.assertIsNotNone(status, 'kevalo3d-idle never gave up by itself')
        self.assertEqual((status, unhurried.stderr.read()),
                         (1, "kevalo3d-idle: the Wayland compositor '%s' did not answer in 10 s\n"
                          % BrokenCompositor.NAME))


def wire_string(text):
    data = text.encode() + b'\0'
    return struct.pack('<I', len(data)) + data + b'\0' * (-len(data) % 4)


class CrowdedCompositor:
    """A compositor of a few lines that answers every roundtrip and announces
    each global of `globals` ({interface: (version, count)}) `count` times,
    to every client; with `describe`, an output bound gets its mode (64x64)
    and done. It counts what each client binds (`binds`: the first client's,
    {interface: binds}) and answers nothing else."""

    NAME = 'wayland-crowded'

    def __init__(self, test, globals, describe=False, keymap=None):
        self.runtime = tempfile.mkdtemp(prefix='kevalo-crowded-')
        test.addCleanup(shutil.rmtree, self.runtime, True)
        self.globals, self.describe = globals, describe
        # (the file's bytes, the size said) for each keyboard asked for
        self.keymap, self.seats, self.keymaps_sent = keymap, set(), 0
        self.clients = []  # [peer, its registry's id, {interface: binds}, roundtrips]
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        test.addCleanup(self.close)
        self.listener.bind(os.path.join(self.runtime, self.NAME))
        self.listener.listen(32)
        threading.Thread(target=self.serve, daemon=True).start()

    @property
    def binds(self):
        return self.clients[0][2] if self.clients else {}

    @property
    def roundtrips(self):
        return self.clients[0][3] if self.clients else 0

    def output_names(self):
        """The registry's numbers of the outputs, as it announces them."""
        names, name = [], 0
        for interface, (version, count) in self.globals.items():
            names += [name + 1 + each for each in range(count)] if interface == 'wl_output' else []
            name += count
        return names

    def serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            client = [peer, None, {}, 0]
            with self.lock:
                self.clients.append(client)
            threading.Thread(target=self.answer, args=(client,), daemon=True).start()

    def send(self, client, data):
        with self.lock:
            client[0].sendall(data)

    def answer(self, client):
        peer, queued = client[0], b''
        try:
            while True:
                got = peer.recv(65536)
                if not got:
                    return
                queued += got
                while len(queued) >= 8:
                    target, word = struct.unpack('<II', queued[:8])
                    size, opcode = word >> 16, word & 0xffff
                    if len(queued) < size:
                        break
                    self.request(client, target, opcode, queued[8:size])
                    queued = queued[size:]
        except OSError:
            return

    def request(self, client, target, opcode, args):
        if target == 1 and opcode == 1:  # wl_display.get_registry
            (client[1],) = struct.unpack('<I', args[:4])
            out, name = b'', 0
            for interface, (version, count) in self.globals.items():
                body = wire_string(interface) + struct.pack('<I', version)
                for _ in range(count):
                    name += 1
                    out += struct.pack('<III', client[1], (12 + len(body)) << 16, name) + body
            self.send(client, out)
        elif target == 1 and opcode == 0:  # wl_display.sync: done, then delete_id
            (callback,) = struct.unpack('<I', args[:4])
            self.send(client, struct.pack('<IIIIII', callback, 12 << 16, 0, 1, (12 << 16) | 1, callback))
            client[3] += 1
        elif target == client[1] and opcode == 0:  # wl_registry.bind
            (length,) = struct.unpack('<I', args[4:8])
            interface = args[8:8 + length - 1].decode()
            client[2][interface] = client[2].get(interface, 0) + 1
            (new,) = struct.unpack('<I', args[-4:])
            if interface == 'wl_seat' and self.keymap is not None:
                # wl_seat.capabilities: a keyboard.
                self.seats.add(new)
                self.send(client, struct.pack('<III', new, (12 << 16) | 0, 2))
            if interface == 'wl_output' and self.describe:
                # wl_output.mode (current, 64x64, 60 Hz), then done.
                self.send(client, struct.pack('<IIIiii', new, (24 << 16) | 1, 1, 64, 64, 60000) +
                          struct.pack('<II', new, (8 << 16) | 2))

        elif target in self.seats and opcode == 1:  # wl_seat.get_keyboard: its keymap
            (keyboard,) = struct.unpack('<I', args[:4])
            text, said = self.keymap
            fd = os.memfd_create('keymap')
            try:
                os.write(fd, text)
                with self.lock:
                    socket.send_fds(client[0], [struct.pack('<IIII', keyboard, (16 << 16) | 0, 1, said)],
                                    [fd])
            finally:
                os.close(fd)
            self.keymaps_sent += 1

    def remove(self, name):
        """wl_registry.global_remove of `name`, to every client."""
        for client in list(self.clients):
            if client[1] is not None:
                try:
                    self.send(client, struct.pack('<III', client[1], (12 << 16) | 1, name))
                except OSError:
                    pass

    def env(self, **extra):
        return dict({'PATH': os.environ['PATH'], 'XDG_RUNTIME_DIR': self.runtime,
                     'WAYLAND_DISPLAY': self.NAME}, **extra)

    def close(self):
        self.listener.close()
        for client in list(self.clients):
            try:
                client[0].shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            client[0].close()


class CrowdedRegistry(unittest.TestCase):
    """A compositor that announces a thousand outputs and a hundred of every
    other global: each program of ours binds what it uses once, and at most
    64 outputs (the session saver draws on 16 of them), so that what the
    compositor announces cannot grow its memory without bound."""

    GLOBALS = {'wl_compositor': (4, 100), 'wl_shm': (1, 100), 'xdg_wm_base': (1, 100),
               'zxdg_decoration_manager_v1': (1, 100), 'wl_seat': (5, 100),
               'ext_idle_notifier_v1': (1, 100), 'org_kde_kwin_idle': (1, 100),
               'wl_output': (4, 1000)}
    WINDOW = {'wl_compositor': 1, 'wl_shm': 1, 'xdg_wm_base': 1, 'zxdg_decoration_manager_v1': 1,
              'wl_seat': 1, 'wl_output': 64}
    # (program, what it binds)
    CASES = [([KEVALO3D, '--wayland', '--window'], WINDOW),
             ([KEVALO3D, '--wayland', '--fullscreen'], {'wl_output': 64}),
             ([IDLE], {'wl_seat': 1, 'ext_idle_notifier_v1': 1, 'org_kde_kwin_idle': 1})]

    def test_each_global_bound_once_and_the_outputs_kept_capped(self):
        for command, binds in self.CASES:
            with self.subTest(' '.join([os.path.basename(command[0])] + command[1:])):
                compositor = CrowdedCompositor(self, self.GLOBALS)
                process = subprocess.Popen(command, env=compositor.env(), stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, text=True)
                self.addCleanup(lambda each=process: each.poll() is None and (each.kill(), each.wait()))
                self.addCleanup(process.stderr.close)
                # Its second roundtrip comes after every bind of the first.
                wait_until(lambda: compositor.roundtrips >= 2 or process.poll() is not None, 10,
                           'it never asked twice')
                if process.poll() is not None:
                    self.fail('it ended with %d: %s' % (process.returncode, process.stderr.read()))
                self.assertEqual(compositor.binds, binds)
                process.send_signal(signal.SIGTERM)
                self.assertEqual((process.wait(STOP_LIMIT), process.stderr.read()), (-signal.SIGTERM, ''))


class KeymapsThatLie(unittest.TestCase):
    """A keymap is a file the compositor hands over with its size: a file
    shorter than the size said, a huge size or text that is no keymap is
    none, and the window goes on without it, saying nothing (before,
    reading past the file's end was a SIGBUS)."""

    # A page of text with no NUL said to be longer: a reader of a mapping
    # runs off the file's end.
    CASES = [('shorter than said', (b'x' * 4096, 1 << 20)),
             ('four gibibytes said', (b'x' * 4096, 0xffffffff)),
             ('no keymap at all', (b'xkb_keymap {\0', 13))]

    def test_the_window_goes_on_and_a_stop_signal_ends_it(self):
        for what, keymap in self.CASES:
            with self.subTest(what):
                compositor = CrowdedCompositor(self, {'wl_compositor': (4, 1), 'xdg_wm_base': (1, 1),
                                                      'wl_seat': (5, 1)}, keymap=keymap)
                process = subprocess.Popen([KEVALO3D, '--wayland', '--window'], env=compositor.env(),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                self.addCleanup(lambda each=process: each.poll() is None and (each.kill(), each.wait()))
                self.addCleanup(process.stderr.close)
                wait_until(lambda: compositor.keymaps_sent >= 1 or process.poll() is not None, 10,
                           'it never asked for a keyboard')
                # The keymap is read as it arrives, while the window waits (for
                # 10 s) for a first configure that never comes; a reader that
                # dies of it does so at once.
                time.sleep(1)
                self.assertIsNone(process.poll(), process.stderr.read() if process.poll() is not None else '')
                process.send_signal(signal.SIGTERM)
                self.assertEqual((process.wait(STOP_LIMIT), process.stderr.read()), (-signal.SIGTERM, ''))


class OutputsPastTheCap(unittest.TestCase):
    """Seventeen outputs on a compositor that can take one away, as headless
    sway 1.7 cannot: the saver covers sixteen, and the one left over takes
    the place of a covered one that goes."""

    MOST_DRAWERS = 16

    def test_an_output_left_over_takes_over_from_one_that_goes(self):
        compositor = CrowdedCompositor(self, {'wl_compositor': (4, 1), 'xdg_wm_base': (1, 1),
                                              'wl_output': (4, self.MOST_DRAWERS + 1)}, describe=True)
        outputs = compositor.output_names()
        # Its drawing processes wait for a first configure that never comes:
        # for longer than the test takes.
        process = subprocess.Popen([KEVALO3D, '--wayland', '--fullscreen'],
                                   env=compositor.env(KEVALO3D_WAYLAND_ANSWER_S='60'),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        self.addCleanup(process.stderr.close)

        def drawn_on():
            lines = [command_line(pid) for pid in pids_of(KEVALO3D)]
            return sorted(int(line[line.index('--wayland-output') + 1])
                          for line in lines if '--wayland-output' in line)
        wait_until(lambda: drawn_on() == outputs[:self.MOST_DRAWERS] or process.poll() is not None, 20,
                   'the first sixteen outputs were not covered')
        time.sleep(0.5)
        self.assertEqual(drawn_on(), outputs[:self.MOST_DRAWERS])
        compositor.remove(outputs[0])
        wait_until(lambda: drawn_on() == outputs[1:] or process.poll() is not None, 10,
                   'the output left over was not covered')
        self.assertIsNone(process.poll())
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(STOP_LIMIT), -signal.SIGTERM)
        self.assertEqual(pids_of(KEVALO3D), [])
        self.assertEqual(process.stderr.read(),
                         "kevalo3d: the Wayland compositor '%s' announced %d outputs; drawing on %d "
                         "(the most a saver starts), the others stay uncovered\n"
                         % (CrowdedCompositor.NAME, len(outputs), self.MOST_DRAWERS))


def libfaketime():
    found = glob.glob('/usr/lib/*/faketime/libfaketime.so.1')
    return found[0] if found else None


@needs_sway
@unittest.skipUnless(libfaketime(), 'libfaketime (Debian: faketime) is not installed')
class ClockSetBack(unittest.TestCase):
    """libfaketime sets the saver's monotonic clock back while it runs: the
    picture must not freeze for the length of the jump."""

    def test_frames_keep_coming_and_stepping(self):
        sway = Sway(self)
        offset = os.path.join(sway.user.dir, 'offset')
        with open(offset, 'w') as text:
            text.write('+0\n')
        os.chmod(offset, 0o644)
        # Preloaded in the saver alone: setpriv, run as root, would make
        # libfaketime's shared state the user's process may not open.
        process = start_as_user(self, sway, ['--window'],
                                dict(sway.env, FAKETIME_TIMESTAMP_FILE=offset,
                                     FAKETIME_NO_CACHE='1'),
                                prefix=['env', 'LD_PRELOAD=' + libfaketime()])
        sway.wait_for_window(process)
        before = sway.frames()
        with open(offset, 'w') as text:
            text.write('-600\n')  # ten minutes back
        # Frozen, it would show nothing for ten minutes.
        wait_until(lambda: len(sway.frames()) >= len(before) + 5, 10, 'the picture froze')
        after = sway.frames()
        self.assertLess(after[-1][0], before[-1][0], 'libfaketime did not set the clock back')
        self.assertGreater(after[-1][1], before[-1][1], 'the animation stopped stepping')
        self.assertIsNone(process.poll(), sway.error_text())
        process.terminate()
        self.assertEqual(process.wait(5), -signal.SIGTERM)
        self.assertEqual(sway.error_text(), '')


if __name__ == '__main__':
    unittest.main()
