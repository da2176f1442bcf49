"""A computer running another mDNS implementation (python-zeroconf), for the LAN tests.

  zeroconf_peer.py browse                            prints each computer found or gone
  zeroconf_peer.py advertise <id> <name> <port> <ip> advertises like our program does
  zeroconf_peer.py host <id> <name> <port> <ip>...   advertises all the addresses in this order and
                                                     listens on each; a viewer that connects is
                                                     reported with its hello and declined

One JSON line per event on standard output; SIGTERM ends it (an advertisement is withdrawn first).
"""

import json
import select
import signal
import socket
import struct
import sys
import threading

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

SERVICE_TYPE = "_ovindra._tcp.local."


def say(line):
    print(json.dumps(line), flush=True)


def txt_strings(raw):
    """The TXT record's strings in their order on the wire."""
    strings, at = [], 0
    while at < len(raw):
        size = raw[at]
        strings.append(raw[at + 1:at + 1 + size].decode("utf-8", "replace"))
        at += 1 + size
    return strings


def browse(zc):
    def changed(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Removed:
            say({"removed": name})
            return
        info = zeroconf.get_service_info(service_type, name, timeout=3000)
        if info is None:
            say({"unresolved": name})
            return
        say({"added" if state_change is ServiceStateChange.Added else "updated": name,
             "server": info.server, "port": info.port,
             "addresses": info.parsed_addresses(IPVersion.V4Only), "txt": txt_strings(info.text)})

    return ServiceBrowser(zc, SERVICE_TYPE, handlers=[changed])


def advertise(zc, remote_id, name, port, ips):
    info = ServiceInfo(SERVICE_TYPE, f"{remote_id}.{SERVICE_TYPE}", port=port,
                       properties={"id": remote_id, "name": name, "v": "1"},
                       server=f"ovindra-{remote_id}.local.", addresses=[socket.inet_aton(ip) for ip in ips])
    zc.register_service(info)
    say({"registered": info.name})
    return info


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise ConnectionError("the viewer closed the connection")
        data += chunk
    return data


def serve(listeners, stop):
    """Reports each viewer's hello and the address it reached, then declines it."""
    while not stop.is_set():
        ready, _, _ = select.select(listeners, [], [], 0.1)
        for listener in ready:
            connection, _ = listener.accept()
            with connection:
                connection.settimeout(10)
                size = struct.unpack(">I", read_exactly(connection, 4))[0]
                hello = json.loads(read_exactly(connection, size))
                say({"connected": listener.getsockname()[0], "hello": hello})
                reply = json.dumps({"type": "reject", "reason": "declined"}).encode()
                connection.sendall(struct.pack(">I", len(reply)) + reply)


def listen(ips, port):
    listeners = []
    for ip in ips:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((ip, port))
        listener.listen(4)
        listeners.append(listener)
    return listeners


def main():
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    zc = Zeroconf(ip_version=IPVersion.V4Only)
    advertised = None
    if sys.argv[1:2] == ["browse"]:
        browse(zc)
        say({"browsing": True})
    elif sys.argv[1:2] == ["advertise"] and len(sys.argv) == 6:
        advertised = advertise(zc, sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:])
    elif sys.argv[1:2] == ["host"] and len(sys.argv) >= 6:
        listeners = listen(sys.argv[5:], int(sys.argv[4]))
        advertised = advertise(zc, sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:])
        threading.Thread(target=serve, args=(listeners, stop), daemon=True).start()
        say({"listening": True})
    else:
        say({"error": "usage: zeroconf_peer.py browse | advertise <id> <name> <port> <ip> | "
                      "host <id> <name> <port> <ip>..."})
        return 1
    while not stop.wait(0.1):
        pass
    if advertised is not None:
        zc.unregister_service(advertised)
    zc.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
