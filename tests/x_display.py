"""Shared by the X11 and the Wine tests: a private Xvfb, screenshots (the PPM
that ImageMagick's import writes) and two coarse measures of a picture."""

import os
import random
import select
import subprocess
import tempfile
import time


def read_line(fd, timeout):
    """What is written on `fd` up to its first newline, or to its end.

    Xvfb writes its display number and the newline in two writes, and ends
    with a fatal error when the second one finds the pipe closed: on a busy
    machine a reader that closes after the first read often gets there in
    between."""
    deadline = time.monotonic() + timeout
    text = b''
    while b'\n' not in text:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(fd, 32) if ready else b''
        if not chunk:
            break
        text += chunk
    return text.decode(errors='replace').strip()


def start_xvfb(size, extra_args=()):
    """Starts an Xvfb of size WIDTHxHEIGHT, with `extra_args` besides (such
    as '-extension', 'GLX'); returns the process and the display name. Each gets a display number drawn at random from a wide
    range rather than the lowest free one: tests run side by side, and a
    server that is just shutting down can still remove the socket of a
    newcomer on its old number."""
    chooser = random.Random(os.getpid() ^ time.monotonic_ns())
    last_words = ''
    for _ in range(20):
        number = chooser.randint(200, 59999)
        read_end, write_end = os.pipe()
        errors = tempfile.TemporaryFile()
        process = subprocess.Popen(
            ['Xvfb', ':%d' % number, '-displayfd', str(write_end), '-screen', '0', size + 'x24',
             '-nolisten', 'tcp', '-noreset'] + list(extra_args), pass_fds=(write_end,),
            stdout=subprocess.DEVNULL, stderr=errors)
        os.close(write_end)
        written = read_line(read_end, 20)
        os.close(read_end)
        if written == str(number):
            # The server names its display a moment before every client can
            # connect: wait until one does.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and process.poll() is None:
                if subprocess.run(['xdpyinfo', '-display', ':%d' % number], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    errors.close()
                    return process, ':%d' % number
                time.sleep(0.02)
        # That number was taken (the server exits) or the server hung.
        process.kill()
        process.wait()
        errors.seek(0)
        said = [line for line in errors.read().decode(errors='replace').splitlines() if line.strip()]
        errors.close()
        last_words = ' / '.join(said[-3:]) or 'status %d, nothing on stderr' % process.returncode
    raise RuntimeError('Xvfb did not start (20 display numbers tried); the last said: %s'
                       % last_words)


def screenshot(display, window):
    """(width, height, rgb bytes, top row first) of an X window."""
    return parse_ppm(subprocess.run(['import', '-display', display, '-window', str(window), '-depth',
                                     '8', 'ppm:-'], check=True, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, timeout=20).stdout)


def parse_ppm(data):
    """(width, height, rgb bytes) of a binary PPM: P6 <width> <height> <max>,
    one whitespace byte, then the pixels, top row first."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    return int(fields[1]), int(fields[2]), data[at + 1:]


def lit_fraction(rgb, region=None, width=None):
    """Share of pixels that are not black, optionally within (x0, y0, x1, y1)."""
    total = lit = 0
    for index in range(0, len(rgb), 3):
        if region is not None:
            pixel = index // 3
            x, y = pixel % width, pixel // width
            if not (region[0] <= x < region[2] and region[1] <= y < region[3]):
                continue
        total += 1
        if rgb[index] + rgb[index + 1] + rgb[index + 2] > 24:
            lit += 1
    return lit / max(total, 1)


def saturated_hues(rgb, stride=5):
    """How many of six coarse hues show up in strongly coloured pixels."""
    hues = set()
    for index in range(0, len(rgb) - 2, 3 * stride):
        r, g, b = rgb[index], rgb[index + 1], rgb[index + 2]
        top, low = max(r, g, b), min(r, g, b)
        if top < 60 or top - low < 50:
            continue
        if top == r:
            hues.add('red' if g - low < (top - low) / 2 else 'yellow')
        elif top == g:
            hues.add('green' if b - low < (top - low) / 2 else 'cyan')
        else:
            hues.add('blue' if r - low < (top - low) / 2 else 'magenta')
    return hues
