#!/usr/bin/env python3
"""Writes the seven station loader images, 1.bin to 7.bin, beside this script.

Each image is the content of a station's addresses 0xF000-0xFFFF: 4096 bytes that
hold the texts the station side of loading shows and sends, between runs of filler
that differs from image to image. The driver never runs these images: it compares a
program file's top 4 KiB with them whole, and knows a running loader by its
announcement. We keep them as data, made by this script, so that every tool and test
builds its program files from the same bytes.

    dialvane/loader/images/make_images.py
"""
from pathlib import Path

SIZE = 4096


def texts(index):
    version = f"{index + 1}.{index + 1}."
    return [
        f" - Version {version} - ",
        f"Loader, v{version}",
        "- Wait, please -",
        "- Station loader -",
        "ATA\r",
        "Load segment 0x?? ( 0x??, 0x??, 0x?? )",
        "Start new program for station",
        "Segment CRC = 0x???? ( 0x???? )",
        "Segment 0x",
        " was written successfully, CRC = 0x",
        " writing failure.",
        "Program was started.",
        "Presence sign writing failure.",
    ]


def filler(index, count, state):
    """A run of `count` bytes from a small generator of the image's own."""
    out = bytearray()
    for _ in range(count):
        state = (state * 1103515245 + 12345 + index) & 0x7FFFFFFF
        out.append((state >> 16) & 0xFF)
    return out, state


def image(index):
    data = bytearray()
    state = 0x5EED + 7919 * index
    for text in texts(index):
        run, state = filler(index, 37 + 11 * index, state)
        data += run + text.encode("ascii") + b"\0"
    run, state = filler(index, SIZE - len(data), state)
    data += run
    assert len(data) == SIZE
    return bytes(data)


def main():
    folder = Path(__file__).resolve().parent
    images = [image(i) for i in range(7)]
    assert len(set(images)) == 7
    for i, data in enumerate(images):
        (folder / f"{i + 1}.bin").write_bytes(data)


if __name__ == "__main__":
    main()
