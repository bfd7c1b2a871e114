#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ (run once; the files are
committed). Seeds for the targets that read their input with
FuzzedDataProvider are laid out the way it reads: strings from the front,
numbers from the back, the first number read being the last bytes."""
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def number_from_back(value, width):
    """Bytes that ConsumeIntegral* reads as value, in input order."""
    return value.to_bytes(width, "big")[::-1]


def checksum(packet):
    """The checksum character of a packet whose length digits are in place."""
    total = 0
    for byte in packet[1:int(packet[1:3])]:
        total ^= byte
    total &= 0x7F
    return bytes([total | 0x20 if total < 0x20 else total])


def framed(declared, payload):
    """A packet declaring the given length, with the right checksum."""
    packet = b"0" + b"%02d" % declared + payload
    return checksum(packet) + packet[1:]


def packet_codec():
    return {
        "switch_query": b"5041",
        "motion_reply": b"c052T",
        "switch_off_reply": b"r051F",
        "empty_payload": b"#03X",
        "wrong_checksum": b"6041",
        "too_short": b"504",
        "bad_digit": b"5x41",
        "trailing_bytes": b"5041XYZ",
        "declares_21": framed(21, b"A" * 18),
        "longest": framed(20, b"A" * 17),
        "declares_beyond": b"519ABCD",
        "high_bytes": bytes([0x25, ord("0"), ord("5"), 0x80, 0xFF]),
        "length_wraps_at_100": b"A" * 97,
    }


CONSOLE_RUN = 0x01
CONSOLE_LITERAL_LONGEST = 32
CONSOLE_RUN_SHORTEST = 240


def literal(text, longest):
    """Bytes that ConsumeRandomLengthString(longest) reads as text."""
    assert len(text) <= longest
    front = text.replace(b"\\", b"\\\\")
    return front + (b"\\e" if len(text) < longest else b"")


def console_script(pieces, chunk):
    """pieces: bytes for literal text, or (character, count) for a run; chunk:
    the size of each read of standard input."""
    front, back = b"", number_from_back(chunk - 1, 2)
    for piece in pieces:
        if isinstance(piece, tuple):
            character, count = piece
            # The character is read as a signed char: -128 plus the byte.
            back = bytes([(ord(character) + 128) % 256, count - CONSOLE_RUN_SHORTEST,
                          CONSOLE_RUN]) + back
            continue
        for start in range(0, max(len(piece), 1), CONSOLE_LITERAL_LONGEST):
            back = bytes([0]) + back
            front += literal(piece[start:start + CONSOLE_LITERAL_LONGEST], CONSOLE_LITERAL_LONGEST)
    return front + back


def console_answers():
    def answers(text, chunk):
        return console_script([text], chunk)

    return {
        "two_empty_answers": answers(b"\n\n", 512),
        "port_retries": answers(b"\r\nabc\r\n80 80\r\n9000\r\n", 5),
        "crlf_split_across_reads": answers(b"127.0.0.1\r\n8888\r\n", 10),
        "ctrl_z": answers(b"127.0.0.9\n\x1a8888\n", 1),
        "bases": answers(b"$22B8\n0x22b8\n%101\n&777\n-1\n+8888\n 8888\n", 7),
        "limits": answers(b"2147483647\n2147483648\n-2147483648\n$FFFFFFFF\n$100000000\n", 3),
        "nul_inside": answers(b"88\x0088 88\n0x\n+\n   \n", 2),
        "cr_only": answers(b"\r\r\n\n\r", 1),
        # Port answers at the 255-character limit, whole answer counted.
        "zeros_254": console_script([b"\n", ("0", 250), b"8888\n"], 100),
        "blanks_255": console_script([b"\n", (" ", 251), b"8888\r\n"], 600),
        "zeros_256": console_script([b"\n", ("0", 252), b"8888\n"], 255),
        "nul_then_255": console_script([b"\n8888\x00", ("x", 250), b"\n"], 64),
        "nul_then_256": console_script([b"\n8888\x00", ("x", 251), b"\n"], 256),
    }


QUEUED, OTHER_SENDER, REPEATED, MANY_REPEATS = 0x01, 0x02, 0x04, 0x08
FEW_REPEATS = 256
LONGEST_PIECE = 64
READ_FAULT, WAIT_FAULT = 0xF0, 0xE0


def script(entries):
    """entries: (flags, piece, repeats) for each datagram, in order."""
    front, back = b"", b""
    for flags, piece, repeats in entries:
        back = bytes([flags]) + back
        if flags & MANY_REPEATS:
            back = number_from_back(repeats - 1, 2) + back
        elif flags & REPEATED:
            assert repeats <= FEW_REPEATS
            back = number_from_back(repeats - 1, 1) + back
        front += literal(piece, LONGEST_PIECE)
    return front + back


def line_assembly():
    return {
        "one_reply": script([(QUEUED, b"c052T\r\n", 1)]),
        "split_reply": script([(0, b"c05", 1), (0, b"2T\r\n", 1)]),
        "two_lines": script([(0, b"5041\r\n6042\r\n", 1)]),
        "cr_alone": script([(0, b"c052T\r", 1), (0, b"\nr051F\r\n", 1)]),
        "empty_datagram": script([(0, b"", 1), (QUEUED, b"5041\r\n", 1)]),
        "other_sender": script([(OTHER_SENDER, b"5041\r\n", 1)]),
        "reset_then_reply": script([(READ_FAULT, b"x", 1), (WAIT_FAULT, b"", 1),
                                    (0, b"5041\r\n", 1)]),
        "flood_past_cap": script([(MANY_REPEATS, b"A" * 64, 1100), (REPEATED | QUEUED, b"B" * 64, 8),
                                  (0, b"5041\r\n", 1)]),
        "line_at_cap": script([(MANY_REPEATS, b"C" * 64, 1024), (0, b"\r\n", 1)]),
        "packed_lines": script([(REPEATED | QUEUED, b"5041\r\n", 200)]),
        "longer_than_buffer": script([(MANY_REPEATS, b"E" * 64, 1025), (0, b"\r\n", 1)]),
    }


write("fuzz_packet_codec", packet_codec())
write("fuzz_console_answers", console_answers())
write("fuzz_line_assembly", line_assembly())
