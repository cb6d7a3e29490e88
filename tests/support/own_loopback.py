#!/usr/bin/env python3
"""Runs a command with a network of its own: only a loopback, which no other process shares, and a
/tmp of its own.

    own_loopback.py <command> [arguments...]

Suites that start editors run beside one another and beside the other users of this machine: the
editor's command-line bridge takes the first free of its ten loopback ports, and enough editors at
once take them all. Under this the command's editors (and the clients that talk to them) have
every port to themselves, and nothing it starts can reach beyond the machine. The X servers they
start pick a display number by the sockets free in their network and the locks and sockets in
/tmp: each command has its own of both, or two would take the same number and one would take the
other's socket file (through which the web engine's sandboxed processes reach it).

A user and network namespace (unprivileged, the same user and group inside); the loopback is
brought up while this process still holds the namespace's rights, which the command, started as
this same user, does not get.
"""
import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
MS_NOSUID = 0x2
MS_NODEV = 0x4
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def fail(message):
    sys.stderr.write(f"own_loopback: {message}\n")
    sys.exit(1)


def main():
    if len(sys.argv) < 2:
        fail("usage: own_loopback.py <command> [arguments...]")
    uid, gid = os.getuid(), os.getgid()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0:
        error = ctypes.get_errno()
        fail(f"cannot make a network of its own (unshare: {os.strerror(error)}); "
             "user namespaces must be allowed (sysctl kernel.unprivileged_userns_clone=1)")
    with open("/proc/self/setgroups", "w") as out:
        out.write("deny")
    with open("/proc/self/uid_map", "w") as out:
        out.write(f"{uid} {uid} 1")
    with open("/proc/self/gid_map", "w") as out:
        out.write(f"{gid} {gid} 1")
    # Mounts made here stay here; then an empty /tmp.
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0 or \
            libc.mount(b"tmpfs", b"/tmp", b"tmpfs", MS_NOSUID | MS_NODEV, b"mode=1777") != 0:
        fail(f"cannot give the command a /tmp of its own (mount: {os.strerror(ctypes.get_errno())})")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
    try:
        os.execvp(sys.argv[1], sys.argv[1:])
    except OSError as error:
        fail(f"cannot start {sys.argv[1]}: {error.strerror}")


if __name__ == "__main__":
    main()
