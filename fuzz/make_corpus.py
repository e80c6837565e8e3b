#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/make_corpus.py PATH/TO/tarvik-pack

The demo archive is packed by tarvik-pack from demo/ (its two binaries cut to
a few hundred bytes, so that the seeds stay small); the other seeds are built
here byte by byte.  Input layouts are described in fuzz/harness.h.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def header(kind, name, size):
    raw = bytes([kind]) + name[:50].ljust(50, b"\0") + size.to_bytes(4, "little")
    return raw


def archive(*entries):
    out = b"TRV200" + b"\0" * 40
    for kind, name, data in entries:
        out += header(kind, name, len(data)) + data
    return out


def with_keys(keys, body):
    assert len(keys) < 256
    return bytes([len(keys)]) + keys + body


def demo_archive(pack):
    with tempfile.TemporaryDirectory() as tmp:
        demo = os.path.join(ROOT, "demo")
        for name in os.listdir(demo):
            data = open(os.path.join(demo, name), "rb").read()
            if name.endswith((".exe", ".dat")):
                data = data[:300]
            open(os.path.join(tmp, name), "wb").write(data)
        out = os.path.join(tmp, "demo.trv")
        subprocess.run([os.path.abspath(pack), out, "@demo.list"], cwd=tmp, check=True)
        return open(out, "rb").read()


SETUP = (b"i 13 10 54\nc 15 1\nl 1 1 79 24\nb 0 10 4 60 8 Setup\nx 13 6\n"
         b"|Install directory:\nx 13 8\n@60 @TRKDIR@\n")


def install_seeds(pack):
    enter = b"\r"
    answer = enter + b"C:\\APPS\\CHAT" + enter + enter
    seeds = {
        "demo": with_keys(answer, demo_archive(pack)),
        "empty": with_keys(b"", archive()),
        "files": with_keys(answer, archive(
            (2, b"", SETUP),
            (0, b"BIN\\A.BIN", bytes(range(256))),
            (1, b"DOC/README.TXT", b"dir=@TRKDIR@\r\nline two\nlast"),
            (1, b"CR.TXT", b"a\r\r\nb\rc\n\0after nul"),
            (0, b"EMPTY.BIN", b""),
            (2, b"SUB\\NEXT.SCR", b"x 1 20\n>next screen\n$20 @SUB@\n<10 @NAME@\n"),
        )),
        "badnames": with_keys(answer, archive(
            (2, b"", SETUP),
            (0, b"..\\UP.BIN", b"x"),
            (1, b"C:\\ABS.TXT", b"x"),
            (2, b"A\\\x01\\S", b"r\n"),
        )),
        "longpath": with_keys(enter + b"D" * 90 + enter + enter, archive(
            (2, b"", b"i 1 20 60\n@98 @TRKDIR@\n"),
            (0, b"LONG\\NAME.BIN", b"data"),
        )),
        "cut": with_keys(answer, archive(
            (2, b"", SETUP),
            (1, b"T.TXT", b"text\n"),
        ) + header(0, b"CUT.BIN", 1000) + b"only a few bytes"),
        "badkind": with_keys(enter, archive((2, b"", b"i 1 20 60\n"), (7, b"X\\Y", b"z"))),
        "trailing": with_keys(b"", archive((0, b"A.BIN", b"abc")) + b"\x09" * 54),
    }
    return seeds


def script_seeds():
    every = (b"c 0x0F 010\nl 1 1 79 24\nb 1 5 5 40 10 Title_of_the_box\nx 10 10\n|text\n>next\n"
             b"i 5 20 70\nr comment\nx -2147483648 99999999999\n"
             b"b 0 -5 -5 200 200 T\nl 70 20 30 30\n")
    inputs = b"".join(b"<5 V%d\n" % i for i in range(22))
    return {
        "setup": with_keys(b"\r" + b"C:\\APPS\\CHAT\r", SETUP),
        "every": with_keys(b"", every),
        "inputs": with_keys(b"\r" + b"x\r" * 22, inputs),
        "edit": with_keys(b"\rab\x08\x08\x08cd\x00\x47e\r" + b"y" * 120 + b"\r",
                          b"@98 @TRKDIR@\n$0x7fffffff @BIG@\n"),
        "crlf": with_keys(b"", b"x 1 1\r\n|a\rb\r\n>\r\n" + b"|" + b"w" * 6000 + b"\n"),
    }


def substitute_seeds():
    def table(pairs, line, extra=255):
        body = b"".join(name + b"\0" + value + b"\0" for name, value in pairs)
        return bytes([len(pairs), extra]) + body + line

    return {
        "dir": table([(b"@TRKDIR@", b"C:\\APPS\\CHAT")], b"home=@TRKDIR@\nlog=@TRKDIR@\\LOG\n"),
        "chain": table([(b"AB", b"A"), (b"A", b"BA"), (b"X", b"@X@")], b"AABBAB X XX\n"),
        "grow": table([(b"a", b"b" * 99)], b"a" * 200, 0),
        "empty": table([(b"", b"v"), (b"N", b"")], b"N and N\n", 3),
        "overlap": table([(b"aa", b"a"), (b"aba", b"ab")], b"aaaaabababa\n", 10),
    }


def elf_program(size):
    """A 64-bit ELF header with one program header whose segment covers size
    bytes: a program for sfx_program_end to measure."""
    ehdr = (b"\x7fELF\x02\x01\x01" + b"\0" * 9 + (2).to_bytes(2, "little") + (62).to_bytes(2, "little")
            + (1).to_bytes(4, "little") + (0).to_bytes(8, "little") + (64).to_bytes(8, "little")
            + (0).to_bytes(8, "little") + (0).to_bytes(4, "little") + (64).to_bytes(2, "little")
            + (56).to_bytes(2, "little") + (1).to_bytes(2, "little") + (64).to_bytes(2, "little")
            + (0).to_bytes(2, "little") + (0).to_bytes(2, "little"))
    phdr = ((1).to_bytes(4, "little") + (5).to_bytes(4, "little") + (0).to_bytes(8, "little")
            + (0).to_bytes(8, "little") + (0).to_bytes(8, "little") + size.to_bytes(8, "little")
            + size.to_bytes(8, "little") + (4096).to_bytes(8, "little"))
    out = ehdr + phdr
    return out + b"\xcc" * (size - len(out))


def trailer(offset, length, signature_length=0):
    out = offset.to_bytes(8, "little") + length.to_bytes(8, "little")
    if signature_length:
        return out + signature_length.to_bytes(4, "little") + b"\0" * 4 + b"TRVSFX02"
    return out + b"\0" * 8 + b"TRVSFX01"


def sfx_seeds():
    """Self-extracting installers: a small program, an archive (plain or a
    zstd frame), a signature text for version 2, the trailer."""
    program = elf_program(200)
    plain = archive((2, b"", SETUP), (0, b"A.BIN", b"abc"), (1, b"B.TXT", b"b\r\n"))
    frame = b"\x28\xb5\x2f\xfd" + open(os.path.join(CORPUS, "fuzz_zstd", "demo"), "rb").read()
    signature = open(os.path.join(CORPUS, "fuzz_signature", "signature"), "rb").read()[1:]

    def sfx(carried, sig=b""):
        return program + carried + sig + trailer(len(program), len(carried), len(sig))

    signed = sfx(plain, signature)
    return {
        "v1": sfx(plain),
        "v2": signed,
        "zstd": sfx(frame, signature),
        "cut": signed[:300] + signed[-40:],
        "bare": program + plain,
    }


def write(target, seeds):
    folder = os.path.join(CORPUS, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        open(os.path.join(folder, name), "wb").write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write("fuzz_install", install_seeds(sys.argv[1]))
    write("fuzz_script", script_seeds())
    write("fuzz_substitute", substitute_seeds())
    write("fuzz_sfx", sfx_seeds())


if __name__ == "__main__":
    main()
