"""The loopback network the benchmark runs on.

bench/run gives the benchmark a network namespace of its own when the system allows it, so that port
3000, which the page's security policy names, is free whatever else runs on the machine. A new
namespace starts with its loopback interface down.
"""

import fcntl
import socket
import struct
import time

_SIOCGIFFLAGS = 0x8913
_SIOCSIFFLAGS = 0x8914
_IFF_UP = 0x1


def bring_up_loopback() -> None:
    """Sets the loopback interface up when it is down; leaves it alone otherwise."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(probe, _SIOCGIFFLAGS, request)[:18])[1]
        if not flags & _IFF_UP:
            fcntl.ioctl(probe, _SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | _IFF_UP))


def _taken(port: int) -> bool:
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait_for_free_port(port: int, timeout: float, say) -> None:
    """Waits, a bounded time, for another program to give up `port`."""
    if not _taken(port):
        return
    say(f"Port {port} is taken by another program; waiting up to {timeout:g} s for it")
    deadline = time.monotonic() + timeout
    while _taken(port):
        if time.monotonic() > deadline:
            raise AssertionError(f"port {port} stayed taken for {timeout:g} s")
        time.sleep(2)
