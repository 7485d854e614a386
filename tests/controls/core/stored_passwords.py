#!/usr/bin/env python3
"""Works out stored password texts independently of the product's cipher unit, for the
known-answer table of TarnEncryptTest.cpp.

Blowfish as its designer published it, written here from the description alone: the initial P-array
and S-boxes are the hexadecimal digits of pi's fractional part, computed below (not copied from a
table), and the result is checked against published test vectors before anything is printed. A
stored text is: the password bytes (GB2312/CP936) padded to whole 8-byte blocks with n bytes of
value n (1 to 8), enciphered in ECB mode under the key "318264", and written 3 bytes to 4 symbols of
the alphabet below (a shorter last group of 2 or 3 symbols, no pad symbol).

Usage: python3 tests/controls/core/stored_passwords.py  (prints the C++ table rows)
"""

ALPHABET = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
KEY = b"318264"


def pi_hex_fraction_words(count):
    """The first `count` 32-bit words of pi's fractional part, by Machin's formula in integers."""
    bits = count * 32 + 64
    one = 1 << bits

    def arctan_inverse(x):
        total, term, n, sign = 0, one // x, 1, 1
        x2 = x * x
        while term:
            total += sign * (term // n)
            term //= x2
            n += 2
            sign = -sign
        return total

    pi = 16 * arctan_inverse(5) - 4 * arctan_inverse(239)  # pi * 2**bits
    fraction = pi - (3 << bits)
    fraction >>= 64  # drop the guard bits
    return [(fraction >> (32 * (count - 1 - i))) & 0xFFFFFFFF for i in range(count)]


class Blowfish:
    def __init__(self, key):
        words = pi_hex_fraction_words(18 + 4 * 256)
        self.p = words[:18]
        self.s = [words[18 + 256 * i:18 + 256 * (i + 1)] for i in range(4)]
        k = 0
        for i in range(18):
            data = 0
            for _ in range(4):
                data = (data << 8) | key[k % len(key)]
                k += 1
            self.p[i] ^= data
        left = right = 0
        for i in range(0, 18, 2):
            left, right = self._encipher(left, right)
            self.p[i], self.p[i + 1] = left, right
        for box in self.s:
            for i in range(0, 256, 2):
                left, right = self._encipher(left, right)
                box[i], box[i + 1] = left, right

    def _f(self, x):
        a, b, c, d = x >> 24, (x >> 16) & 0xFF, (x >> 8) & 0xFF, x & 0xFF
        return ((((self.s[0][a] + self.s[1][b]) & 0xFFFFFFFF) ^ self.s[2][c]) + self.s[3][d]) & 0xFFFFFFFF

    def _encipher(self, left, right):
        for i in range(16):
            left ^= self.p[i]
            right ^= self._f(left)
            left, right = right, left
        left, right = right, left
        right ^= self.p[16]
        left ^= self.p[17]
        return left, right

    def encipher_block(self, block):
        left, right = self._encipher(int.from_bytes(block[:4], "big"), int.from_bytes(block[4:], "big"))
        return left.to_bytes(4, "big") + right.to_bytes(4, "big")


def check_published_vectors():
    # Eric Young's test vectors for Blowfish (key, plaintext, ciphertext).
    vectors = [
        ("0000000000000000", "0000000000000000", "4EF997456198DD78"),
        ("FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"),
        ("3000000000000000", "1000000000000001", "7D856F9A613063F2"),
        ("1111111111111111", "1111111111111111", "2466DD878B963C9D"),
        ("0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"),
        ("FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"),
    ]
    for key, plain, cipher in vectors:
        got = Blowfish(bytes.fromhex(key)).encipher_block(bytes.fromhex(plain))
        assert got.hex().upper() == cipher, (key, plain, got.hex(), cipher)


def to_text(data):
    out = []
    for i in range(0, len(data), 3):
        group = data[i:i + 3]
        bits = int.from_bytes(group + b"\0" * (3 - len(group)), "big")
        symbols = [ALPHABET[(bits >> shift) & 0x3F] for shift in (18, 12, 6, 0)]
        out.extend(symbols[:len(group) + 1])
    return "".join(out)


def stored_text(password):
    data = password.encode("gb2312")
    n = 8 - len(data) % 8
    data += bytes([n]) * n
    cipher = Blowfish(KEY)
    return to_text(b"".join(cipher.encipher_block(data[i:i + 8]) for i in range(0, len(data), 8)))


def c_literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


if __name__ == "__main__":
    check_published_vectors()
    for password in ["", "a", "Secret1", "1234567", "12345678", "sa@Shop#2024!", "仓库密码", "p" * 24]:
        print("    {%s, %s}," % (c_literal(stored_text(password)), c_literal(password)))
