"""A one-shot resolver for the LAN tests: one plain DNS query to a responder's mDNS port from an
ordinary port, as tools that are no mDNS responder send it.

  unicast_query.py <from-ip> <to-ip> <name> <padding-questions>

The query asks for <name> (any type) and <padding-questions> names that nobody has. Prints one
JSON line: {"sent": bytes, "reply": bytes or null, "questions": count or null}.
"""

import json
import socket
import struct
import sys


def encoded_name(text):
    out = b""
    for label in text.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def main():
    source, target, name, padding = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    names = [name] + [f"padding-question-{i}.example.local." for i in range(padding)]
    query = struct.pack(">HHHHHH", 0x4242, 0, len(names), 0, 0, 0)
    for each in names:
        query += encoded_name(each) + struct.pack(">HH", 255, 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    sock.settimeout(2.0)
    sock.sendto(query, (target, 5353))
    try:
        reply, _ = sock.recvfrom(65535)
        print(json.dumps({"sent": len(query), "reply": len(reply), "questions": struct.unpack(">H", reply[4:6])[0]}))
    except socket.timeout:
        print(json.dumps({"sent": len(query), "reply": None, "questions": None}))


main()
