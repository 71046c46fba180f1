"""A stand-in for the Discord desktop client's local IPC endpoint: a Unix
stream socket named discord-ipc-0 in a folder the launcher is pointed at
through XDG_RUNTIME_DIR. It answers the handshake with a READY dispatch and
every request with a plain reply, and records what each connection sent.
"""
import json
import os
import socket
import struct
import threading
import time


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def frame(opcode, value):
    payload = json.dumps(value).encode()
    return struct.pack("<II", opcode, len(payload)) + payload


class FakeDiscord:
    def __init__(self, folder):
        self.path = os.path.join(folder, "discord-ipc-0")
        self.lock = threading.Lock()
        self.connections = []  # one list of (seconds since start, opcode, payload) per connection
        self.started = time.monotonic()
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(8)
        self.closed = False
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()

    def accept_loop(self):
        while not self.closed:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with self.lock:
                self.connections.append([])
                record = self.connections[-1]
            threading.Thread(target=self.serve, args=(connection, record), daemon=True).start()

    def serve(self, connection, record):
        with connection:
            while True:
                header = read_exactly(connection, 8)
                if header is None:
                    return
                opcode, length = struct.unpack("<II", header)
                body = read_exactly(connection, length)
                if body is None:
                    return
                payload = json.loads(body)
                with self.lock:
                    record.append((time.monotonic(), opcode, payload))
                if opcode == 0:
                    reply = {"cmd": "DISPATCH", "evt": "READY", "data": {"v": 1, "user": {"id": "1"}}}
                else:
                    reply = {"cmd": payload.get("cmd"), "evt": None, "nonce": payload.get("nonce"), "data": {}}
                try:
                    connection.sendall(frame(1, reply))
                except OSError:
                    return

    def connection_count(self):
        with self.lock:
            return len(self.connections)

    def activities(self, index):
        """The activities connection index asked for, in order (None for a clear),
        each with the time it arrived."""
        with self.lock:
            frames = list(self.connections[index]) if index < len(self.connections) else []
        return [(at, payload["args"]["activity"]) for at, opcode, payload in frames
                if opcode == 1 and payload.get("cmd") == "SET_ACTIVITY"]

    def handshake_time(self, index):
        with self.lock:
            frames = list(self.connections[index]) if index < len(self.connections) else []
        return next((at for at, opcode, _ in frames if opcode == 0), None)

    def close(self):
        self.closed = True
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.server.close()
        try:
            os.remove(self.path)
        except OSError:
            pass
