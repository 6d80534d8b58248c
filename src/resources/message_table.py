#!/usr/bin/python3
"""Writes Trelvo.exe's message table: event 1 is its one string as it stands ("%1").

With it, an event log source "Trelvo" registered with Trelvo.exe as its EventMessageFile shows
each event's line in Event Viewer without the "description cannot be found" preamble.
    src/resources/message_table.py OUT.bin
"""

import struct
import sys

MESSAGES = {1: "%1\r\n"}


def main():
    ids = sorted(MESSAGES)
    entries = b""
    for message_id in ids:
        text = MESSAGES[message_id].encode("utf-16-le") + b"\0\0"
        length = 4 + len(text)
        padded = (length + 3) // 4 * 4
        # MESSAGE_RESOURCE_ENTRY: length, flags (1: UTF-16), text, padded to four bytes.
        entries += struct.pack("<HH", padded, 1) + text + bytes(padded - length)
    # MESSAGE_RESOURCE_DATA with one block covering every id (they are consecutive).
    header = struct.pack("<I", 1) + struct.pack("<III", ids[0], ids[-1], 4 + 12)
    with open(sys.argv[1], "wb") as out:
        out.write(header + entries)


if __name__ == "__main__":
    main()
