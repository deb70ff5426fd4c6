// Sha256: FIPS 180-4 SHA-256, with the x86 SHA extensions where the processor has them.
//
// Our own rather than a library's: Qt 6.4's QCryptographicHash takes about 10 ms for a 1.4 MB
// image, and libcrypto, fast at hashing, costs a command more than that hash to load and bind
// (over 20,000 relocations) before it does anything. Every transfer hashes what it sends before
// the first byte goes, so both sit in front of the scale.
#include "Sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define FLASHKIT_SHA_X86 1
#endif

namespace {
// The 64 round constants of FIPS 180-4, aligned to 16 bytes because ShaExtensionBlocks reads four
// at a time with _mm_load_si128, which needs an aligned address.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};
constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Rotate right; every call passes n from 2 to 25, so neither shift reaches 32.
inline uint32_t Rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
// Reads four bytes as one word, most significant first, as SHA-256 takes its message: bytes 01 02
// 03 04 give 0x01020304.
inline uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Compresses `blocks` consecutive 64-byte blocks into state in plain C++, the path used wherever
// the extensions are absent or not chosen.
void PortableBlocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = BigEndian32(data + 4 * i);
        // Expands the 16 message words to the 64 the rounds consume, each new word mixing four
        // earlier ones.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) +
                                ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 =
                (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's result to the incoming state, rather than replacing it, chains each
        // block to the one before.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef FLASHKIT_SHA_X86
// The SHA extensions keep the state as two halves, ABEF and CDGH, and run two rounds an
// instruction; the message schedule takes two more.
__attribute__((target("sha,sse4.1,ssse3"))) void
ShaExtensionBlocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
    // Shuffle control for _mm_shuffle_epi8 that makes each load give big-endian words, as
    // BigEndian32 does on the portable path.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // state holds a..h in order; these shuffles with the alignr and blend below regroup the eight
    // words into the two halves rnds2 works on.
    const __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i w[16];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
#pragma GCC unroll 16
        // Unrolled, the schedule of later words overlaps the rounds of earlier ones: a third
        // less time than the loop as written.
        for (int i = 0; i < 16; ++i) {
            // The first four groups are the loaded words; from the fifth on, msg1, msg2 and the
            // alignr term derive four more schedule words from the previous sixteen.
            if (i >= 4) {
                __m128i x = _mm_sha256msg1_epu32(w[i - 4], w[i - 3]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[i - 1], w[i - 2], 4));
                w[i] = _mm_sha256msg2_epu32(x, w[i - 1]);
            }
            __m128i m = _mm_add_epi32(
                w[i], _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
            // rnds2 takes only the low two lanes of m, so moving the upper two down feeds the
            // other two words to the second pair of rounds.
            m = _mm_shuffle_epi32(m, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
        }
        // Adds the saved halves back, the same chaining the portable path does into state.
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    // Undoes the regrouping at entry, so m_state again holds a..h in order for the portable path
    // and Finish.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}
#endif
} // namespace

bool Sha256::HasShaExtensions() {
#ifdef FLASHKIT_SHA_X86
    // Probed once and cached: leaf 1 reports SSSE3 and SSE4.1 in ECX, leaf 7 subleaf 0 reports SHA
    // in EBX, and a leaf the processor lacks gives false.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const bool sse = (c & bit_SSSE3) && (c & bit_SSE4_1);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return sse && (b & bit_SHA);
    }();
    return has;
#else
    return false;
#endif
}

// Starts on the portable path; Engine::Portable keeps it there on any processor.
Sha256::Sha256(Engine engine) : m_blocks(PortableBlocks) {
#ifdef FLASHKIT_SHA_X86
    if (engine == Engine::Best && HasShaExtensions())
        m_blocks = ShaExtensionBlocks;
#else
    (void)engine;
#endif
    std::memcpy(m_state, kInitial, sizeof m_state);
}

void Sha256::Add(const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    m_total += size;
    // Tops up a partly filled block first: with 60 bytes pending and 10 added, 4 complete it, it
    // is compressed, and the other 6 go on below.
    if (m_pendingSize > 0) {
        const size_t take = std::min(size, sizeof m_pending - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, p, take);
        m_pendingSize += take;
        p += take;
        size -= take;
        if (m_pendingSize < sizeof m_pending)
            return;
        m_blocks(m_state, m_pending, 1);
        m_pendingSize = 0;
    }
    // Whole blocks are compressed straight from the caller's data; only the last size % 64 bytes
    // are copied into m_pending.
    if (size >= 64) {
        m_blocks(m_state, p, size / 64);
        p += size / 64 * 64;
        size %= 64;
    }
    std::memcpy(m_pending, p, size);
    m_pendingSize = size;
}

std::array<uint8_t, 32> Sha256::Finish() {
    const uint64_t bits = m_total * 8;
    uint8_t tail[72] = {0x80};
    // Pads so the 8-byte bit length ends a block: 20 pending gives padding 36 and one block; 60
    // pending gives 60 and two blocks; 56 pending gives the largest tail, 64 + 8 bytes.
    const size_t padding = (m_pendingSize < 56 ? 56 : 120) - m_pendingSize;
    for (int i = 0; i < 8; ++i)
        tail[padding + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    // bits was taken before this Add, so the tail bytes that Add counts into m_total stay out of
    // the encoded length.
    Add(tail, padding + 8);
    std::array<uint8_t, 32> digest{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[size_t(4 * i + j)] = uint8_t(m_state[i] >> (24 - 8 * j));
    return digest;
}
