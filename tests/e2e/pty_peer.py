#!/usr/bin/env python3
"""A minimal scale on the far end of a pseudo-terminal, for the serial link's check runs.

program: NAK to the command package, checks every data package (sequence bytes, CRC-16 with the
         scale's table), NAKs the first try of package 3 and ACKs the rest, ACKs EOT; prints the
         number of packages and the MD5 of the accepted data.
read:    serves the range of command package 17 as data frames, each written in two pieces so
         that the program must assemble it across notifications, sends the first try of frame 2
         with a wrong checksum, ends with EOT; prints the MD5 of what it served.
"""
import hashlib
import os
import sys


def crc_table():
    table = []
    for i in range(256):
        crc = i << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
        table.append(crc & 0xFFFF)
    for index, value in ((79, 0xB928), (108, 0xADA2), (109, 0xBD08), (160, 0xB5E2),
                         (168, 0x34EA), (231, 0xBDC9)):
        table[index] = value
    return table


TABLE = crc_table()


def crc16(data):
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFF) ^ TABLE[(crc >> 8) ^ b]
    return crc


class Line:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        self.buf = b''

    def take(self, n):
        while len(self.buf) < n:
            self.buf += os.read(self.fd, 4096)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, data):
        os.write(self.fd, data)


def program(line):
    accepted = b''
    count = 0
    tries = {}
    while True:
        b = line.take(1)[0]
        if b == 0x02:
            line.take(9)
            line.send(b'\x15')
        elif b == 0x01:
            p = line.take(132)
            n = len(accepted) // 128 + 1
            tries[n] = tries.get(n, 0) + 1
            ok = p[0] == n % 128 and p[1] == p[0] and crc16(p[2:130]) == (p[130] << 8 | p[131])
            if not ok:
                print("bad package", n, file=sys.stderr)
                line.send(b'\x15')
            elif n == 3 and tries[n] == 1:
                line.send(b'\x15')
            else:
                accepted += p[2:130]
                count += 1
                line.send(b'\x06')
        elif b == 0x04:
            line.send(b'\x06')
            break
    print(count, "packages", hashlib.md5(accepted).hexdigest(), flush=True)


def read(line, flash):
    while line.take(1)[0] != 0x02:
        pass
    c = line.take(9)
    start = c[1] << 16 | c[2] << 8 | c[3]
    length = c[4] << 16 | c[5] << 8 | c[6]
    frames = (length + 127) // 128
    data = flash[start - 0x020000:start - 0x020000 + frames * 128]
    k, acks, tries = 1, 0, {}

    def frame(k):
        d = data[(k - 1) * 128:k * 128]
        tries[k] = tries.get(k, 0) + 1
        checksum = sum(d) % 128
        if k == 2 and tries[k] == 1:
            checksum = (checksum + 1) % 128
        return bytes([1, k % 128, k % 128]) + d + bytes([checksum])

    while acks < 2:
        b = line.take(1)[0]
        if k > frames:
            acks += b == 0x06
            continue
        if b == 0x06:
            k += 1
            if k > frames:
                line.send(b'\x04')
                continue
        elif b != 0x15:
            continue
        f = frame(k)
        line.send(f[:50])
        line.send(f[50:])
    print("served", hashlib.md5(data).hexdigest(), flush=True)


def main():
    line = Line(sys.argv[2])
    if sys.argv[1] == 'program':
        program(line)
    else:
        read(line, bytes((i * 13 + (i >> 9)) & 0xFF for i in range(0x60000)))


main()
