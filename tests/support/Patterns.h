// Pattern: test data that no off-by-one, repeated block or swapped piece can pass for.
#pragma once

#include <QByteArray>

/// `size` bytes from a linear congruential sequence started by `seed`: no runs, no period a
/// packet, block or file size could line up with, and another seed gives other bytes.
inline QByteArray Pattern(int size, int seed) {
    QByteArray data(size, '\0');
    quint32 x = 0x9E3779B9u * quint32(seed + 1);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

/// `size` bytes of a bitmap as the scale takes it: every byte has its top bit set, so the file
/// can never pass for a seven-bit setting file.
inline QByteArray Bitmap(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(0x80 | (i * 7 % 128));
    return b;
}
