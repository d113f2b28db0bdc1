#!/usr/bin/env python3
"""Runs a command with its standard error on a terminal of a given width.

    on_terminal.py COLUMNS COMMAND [ARGUMENT ...]

Standard input and output stay as they are; what the command writes to the terminal
is copied to this program's standard output. Exits with the command's status.
"""
import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios


def main():
    columns = int(sys.argv[1])
    command = sys.argv[2:]
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    child = subprocess.Popen(command, stderr=terminal, stdout=subprocess.DEVNULL)
    os.close(terminal)
    seen = bytearray()
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal's last writer has gone
            break
        if not chunk:
            break
        seen += chunk
    sys.stdout.buffer.write(bytes(seen))
    sys.stdout.flush()
    sys.exit(child.wait())


if __name__ == "__main__":
    main()
