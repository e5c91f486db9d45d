#!/usr/bin/env python3
"""Records real lrzsz sessions as fuzzing seeds.

Runs a sender (sz or sb) and a receiver (rz or rb) of Debian's lrzsz on two
pseudo-terminals, relays the bytes between them, and writes what each side sent to
tests/fuzz/corpus/<target>/. Run it again to refresh the seeds:

    tools/capture_seeds.py
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus")
# Every seed file is announced with this modification time: the receiver target plants a
# partial whose record names a.txt, its length and this time.
SEED_TIME = 0o15307270224


def spawn(argv, cwd):
    master, slave = pty.openpty()
    import tty
    tty.setraw(master)
    tty.setraw(slave)
    proc = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(slave)
    return proc, master


def session(sender_argv, receiver_argv, files):
    with tempfile.TemporaryDirectory() as src, tempfile.TemporaryDirectory() as dst:
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(src, name), (SEED_TIME, SEED_TIME))
        sender, smaster = spawn(sender_argv + list(files), src)
        receiver, rmaster = spawn(receiver_argv, dst)
        sent, answered = bytearray(), bytearray()
        deadline = time.time() + 30
        while time.time() < deadline and (sender.poll() is None or receiver.poll() is None):
            ready, _, _ = select.select([smaster, rmaster], [], [], 0.2)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                if fd == smaster:
                    sent += data
                    os.write(rmaster, data)
                else:
                    answered += data
                    os.write(smaster, data)
        for p in (sender, receiver):
            if p.poll() is None:
                p.kill()
            p.wait()
        return bytes(sent), bytes(answered)


def write_seed(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    small = {"a.txt": b"hello\nworld\n" * 50, "b.bin": bytes(range(256)) * 12}
    text = {"t.txt": b"line one\r\nline two\rthree\n\x1a rest"}
    sz_stream, rz_stream = session(["sz", "-b"], ["rz", "-b"], small)
    sza_stream, _ = session(["sz", "-a"], ["rz"], text)
    sze_stream, rze_stream = session(["sz", "-e"], ["rz", "-e"], small)
    sb_stream, rb_stream = session(["sb"], ["rb"], small)
    # Role byte for the frame reader target: bit 0 set = receiving side reads the sender.
    write_seed("frame_reader", "sz-batch", b"\x01" + sz_stream)
    write_seed("frame_reader", "sz-text", b"\x01" + sza_stream)
    write_seed("frame_reader", "sz-escaped", b"\x03" + sze_stream)
    write_seed("frame_reader", "rz-answers", b"\x00" + rz_stream)
    write_seed("frame_reader", "rz-escaped", b"\x02" + rze_stream)
    write_seed("frame_reader", "sb-ymodem", b"\x01" + sb_stream)
    # Set-up byte for the receiver target: bit 0 resume on, bit 1 the planted partial,
    # bits 2-3 the largest piece a port read brings (1, 16, 256, 4096 bytes).
    receiver_seeds = [("sb-ymodem", sb_stream, [0x0C]), ("sz-batch", sz_stream, [0x0C, 0x0F, 0x09]),
                      ("sz-escaped", sze_stream, [0x0C, 0x00, 0x03]), ("sz-text", sza_stream, [0x0C, 0x04])]
    for name, stream, setups in receiver_seeds:
        for setup in setups:
            tag = ("resume-" if setup & 1 else "") + ("partial-" if setup & 2 else "")
            tag += "reads%d" % (1, 16, 256, 4096)[(setup >> 2) & 3]
            write_seed("receiver", f"{name}-{tag}", bytes([setup]) + stream)
    write_seed("sender", "rz-answers", rz_stream)
    write_seed("sender", "rb-answers", rb_stream)
    for name, data in [("sz", sz_stream), ("rz", rz_stream), ("sb", sb_stream), ("rb", rb_stream)]:
        print(f"{name}: {len(data)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
