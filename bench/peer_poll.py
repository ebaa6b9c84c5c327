#!/usr/bin/python3
"""What a user would write instead of Kivora: poll the controller and print each weight.

    peer_poll.py PORT STIME

Probes with "AT" until "OK", then sends "PV01?" every (STIME + 1) x 0.5 s and prints the
text after "=" of each reply.
"""
import sys
import time

import serial


def main():
    port, stime = sys.argv[1], int(sys.argv[2])
    period = (stime + 1) * 0.5
    line = serial.Serial(port, 9600, timeout=1.0)
    while True:
        line.write(b"AT\r")
        if line.readline().strip() == b"OK":
            break
        time.sleep(2.5)
    due = time.monotonic()
    while True:
        due += period
        time.sleep(max(0.0, due - time.monotonic()))
        line.write(b"PV01?\r")
        reply = line.readline().strip()
        if reply.startswith(b"PV01="):
            print(reply[5:].decode("ascii", "replace"), flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
