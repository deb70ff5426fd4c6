// Sha256: the SHA-256 digest of what a transfer sends, for its job record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// An incremental SHA-256. On a processor with the SHA extensions the blocks go through them,
/// otherwise through the plain rounds; the digest is the same either way.
class Sha256 {
public:
    enum class Engine { Best, Portable };
    explicit Sha256(Engine engine = Engine::Best);

    void Add(const void* data, size_t size);
    /// The digest of everything added; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

    /// True when this processor runs the SHA extensions (and the SSE they build on).
    static bool HasShaExtensions();

private:
    using Blocks = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);
    Blocks m_blocks;
    uint32_t m_state[8];
    uint8_t m_pending[64];
    size_t m_pendingSize = 0;
    uint64_t m_total = 0;
};
