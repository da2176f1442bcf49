"""An mDNS querier for the LAN tests: queries sent from the mDNS port to the group, and the answers
a responder multicasts back counted.

  multicast_query.py <from-ip> <interface-ip> <responder-ip> <name> <count> <spacing-ms>

Waits until the responder has been quiet for 1.2 s (its announcements are over), then sends
<count> queries for <name> (any type) from <from-ip>:5353 out of the interface that holds
<interface-ip>, <spacing-ms> apart, and listens 1.2 s past the last. Prints one JSON line:
{"sent": count, "answers": responses heard from <responder-ip>}.
"""

import json
import select
import socket
import struct
import sys
import time

GROUP, PORT = "224.0.0.251", 5353


def encoded_name(text):
    out = b""
    for label in text.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def mdns_socket(address):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind((address, PORT))
    return sock


def main():
    source, interface, responder, name = sys.argv[1:5]
    count, spacing = int(sys.argv[5]), int(sys.argv[6]) / 1000

    listener = mdns_socket("0.0.0.0")
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        socket.inet_aton(GROUP) + socket.inet_aton(interface))
    sender = mdns_socket(source)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(interface))
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)

    def answers_until(deadline, quiet=None):
        """Responses from the responder until the deadline, or until it has been quiet that long."""
        heard, last = 0, time.monotonic()
        while True:
            now = time.monotonic()
            end = deadline if quiet is None else min(deadline, last + quiet)
            if now >= end:
                return heard
            ready, _, _ = select.select([listener], [], [], end - now)
            if not ready:
                continue
            packet, (address, _) = listener.recvfrom(9000)
            if address == responder and len(packet) >= 12 and packet[2] & 0x80:
                heard, last = heard + 1, time.monotonic()

    answers_until(time.monotonic() + 6, quiet=1.2)

    query = struct.pack(">HHHHHH", 0, 0, 1, 0, 0, 0) + encoded_name(name) + struct.pack(">HH", 255, 1)
    heard, start = 0, time.monotonic()
    for i in range(count):
        sender.sendto(query, (GROUP, PORT))
        heard += answers_until(start + (i + 1) * spacing)
    heard += answers_until(time.monotonic() + 1.2)
    print(json.dumps({"sent": count, "answers": heard}), flush=True)


main()
