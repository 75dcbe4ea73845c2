#include "core/src/hash.h"

#include <cstdlib>

#include <openssl/evp.h>

namespace vorlen::core {

// The digest calls fail only when memory runs out; a wrong digest would be
// worse than stopping.
namespace {

void check(int ok)
{
    if (ok != 1)
        std::abort();
}

template <size_t N>
std::array<uint8_t, N> one_shot(const EVP_MD* md, ByteView bytes)
{
    std::array<uint8_t, N> out{};
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr));
    if (length != N)
        std::abort();
    return out;
}

// Fetched once: OpenSSL 3 looks an implementation up in its provider
// tables on every call that names a digest by EVP_sha256().
const EVP_MD* fetched(const char* name)
{
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md)
        std::abort();
    return md;
}

const EVP_MD* sha256_md()
{
    static const EVP_MD* const md = fetched("SHA256");
    return md;
}

const EVP_MD* sha512_md()
{
    static const EVP_MD* const md = fetched("SHA512");
    return md;
}

} // namespace

Hash32 sha256(ByteView bytes) { return one_shot<32>(sha256_md(), bytes); }

std::array<uint8_t, 64> sha512(ByteView bytes) { return one_shot<64>(sha512_md(), bytes); }

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256()
    : m_state(std::make_unique<State>())
{
    m_state->ctx = EVP_MD_CTX_new();
    if (!m_state->ctx)
        std::abort();
    check(EVP_DigestInit_ex(m_state->ctx, sha256_md(), nullptr));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(ByteView bytes)
{
    check(EVP_DigestUpdate(m_state->ctx, bytes.data(), bytes.size()));
    return *this;
}

Hash32 Sha256::finish()
{
    Hash32 out{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(m_state->ctx, out.data(), &length));
    return out;
}

} // namespace vorlen::core
