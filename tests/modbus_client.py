#!/usr/bin/python3
"""A Modbus client for the tests, driven one request per line on standard input.

    modbus_client.py tcp PORT            (127.0.0.1 only)
    modbus_client.py rtu DEVICE BAUD PARITY

Requests, each answered by one line on standard output:
    ri|rh|rc|rd UNIT ADDRESS COUNT   read input/holding registers, coils, discrete inputs
    wc UNIT ADDRESS 0|1              write coil
    wr UNIT ADDRESS VALUE            write one holding register
    wm UNIT ADDRESS VALUE...         write holding registers
    wf UNIT ADDRESS FLOAT ORDER      write a float32 as two registers, ORDER abcd or cdab
    raw UNIT HEX                     (tcp) a PDU sent on its own socket, the unit as given
    rawrtu UNIT HEX                  (rtu) a whole frame, CRC included, as given
    junkrtu UNIT SECONDS             (rtu) random bytes without a pause, that long
    hog UNIT MEGABYTES               (tcp) requests sent and no reply read
    flood UNIT tare|sv3 COUNT        writes back to back: TARE coils, or SV03 as 1, 2, ...
                                     COUNT; answered "ok A busy B other C"
Answers: "ok V..." (registers or bits as 0/1), "exception N", "no reply".

Debian's pymodbus (3.0.0rc1) is imported by /usr/bin/python3. It accepts a reply
from any unit to a request to unit 255, so "raw" uses a plain socket wherever the
unit matters.
"""

import os
import socket
import struct
import sys
import time

from pymodbus.exceptions import ModbusException


def connect(argv):
    if argv[1] == "tcp":
        from pymodbus.client import ModbusTcpClient

        return ModbusTcpClient("127.0.0.1", port=int(argv[2]), timeout=2, retries=0)
    from pymodbus.client import ModbusSerialClient

    return ModbusSerialClient(
        method="rtu", port=argv[2], baudrate=int(argv[3]), parity=argv[4],
        bytesize=8, stopbits=1, timeout=2, retries=0)


def raw(port, unit, pdu):
    with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
        s.sendall(struct.pack(">HHHB", 0x1234, 0, len(pdu) + 1, unit) + pdu)
        try:
            reply = s.recv(300)
        except socket.timeout:
            return "no reply"
    if len(reply) < 8:
        return "no reply"
    if reply[:2] != b"\x12\x34" or reply[6] != unit:
        return "mismatched " + reply.hex()
    return "reply " + reply[7:].hex()


def raw_rtu(client, frame):
    """A frame as given (address, PDU and CRC) on the serial line; the reply's bytes."""
    if client.socket is None:  # closed by the client after a request went unanswered
        client.connect()
    port = client.socket
    port.reset_input_buffer()
    port.write(frame)
    port.timeout = 1
    reply = port.read(256)
    return "reply " + reply.hex() if reply else "no reply"


def junk_rtu(client, seconds):
    """Random bytes on the serial line without a pause, for this long."""
    if client.socket is None:
        client.connect()
    deadline = time.monotonic() + seconds
    sent = 0
    while time.monotonic() < deadline:
        sent += client.socket.write(os.urandom(256))
    client.socket.flush()
    return "sent %d" % sent


def hog(port, megabytes):
    """Requests sent and no reply read: whether the server closed the connection
    before this many megabytes went."""
    request = struct.pack(">HHHB", 1, 0, 6, 1) + bytes.fromhex("0400000007")
    burst = request * 1000
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.settimeout(10)
        sent = 0
        try:
            while sent < megabytes * 1_000_000:
                s.sendall(burst)
                sent += len(burst)
        except (ConnectionError, socket.timeout) as error:
            return "closed %s after %d bytes" % (type(error).__name__, sent)
    return "still open after %d bytes" % sent


def flood(client, unit, kind, count):
    """Writes back to back, each waiting only for its reply; how they were answered."""
    ok = busy = other = 0
    for i in range(1, count + 1):
        try:
            if kind == "tare":
                result = client.write_coil(0, True, slave=unit)
            else:
                result = client.write_registers(104, float_words(float(i), "abcd"), slave=unit)
        except ModbusException:
            other += 1
            continue
        if not result.isError():
            ok += 1
        elif getattr(result, "exception_code", None) == 6:
            busy += 1
        else:
            other += 1
    return "ok %d busy %d other %d" % (ok, busy, other)


def float_words(value, order):
    high, low = struct.unpack(">HH", struct.pack(">f", value))
    return [high, low] if order == "abcd" else [low, high]


def request(client, argv, words):
    op, unit = words[0], int(words[1])
    if op == "raw":
        return raw(int(argv[2]), unit, bytes.fromhex(words[2]))
    if op == "rawrtu":
        return raw_rtu(client, bytes.fromhex(words[2]))
    if op == "junkrtu":
        return junk_rtu(client, float(words[2]))
    if op == "hog":
        return hog(int(argv[2]), int(words[2]))
    if op == "flood":
        return flood(client, unit, words[2], int(words[3]))
    address = int(words[2])
    args = [int(w) for w in words[3:]] if op != "wf" else []
    calls = {
        "ri": lambda: client.read_input_registers(address, args[0], slave=unit),
        "rh": lambda: client.read_holding_registers(address, args[0], slave=unit),
        "rc": lambda: client.read_coils(address, args[0], slave=unit),
        "rd": lambda: client.read_discrete_inputs(address, args[0], slave=unit),
        "wc": lambda: client.write_coil(address, bool(args[0]), slave=unit),
        "wr": lambda: client.write_register(address, args[0], slave=unit),
        "wm": lambda: client.write_registers(address, args, slave=unit),
        "wf": lambda: client.write_registers(
            address, float_words(float(words[3]), words[4]), slave=unit),
    }
    try:
        result = calls[op]()
    except ModbusException:
        return "no reply"
    if result.isError():
        code = getattr(result, "exception_code", None)
        return "exception %d" % code if code is not None else "no reply"
    if op in ("ri", "rh"):
        return "ok " + " ".join(str(r) for r in result.registers)
    if op in ("rc", "rd"):
        return "ok " + " ".join(str(int(b)) for b in result.bits[: args[0]])
    return "ok"


def main():
    client = connect(sys.argv)
    client.connect()
    for line in sys.stdin:
        words = line.split()
        if words:
            print(request(client, sys.argv, words), flush=True)
    client.close()


if __name__ == "__main__":
    main()
