#include "core/src/pda.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>

#include <openssl/bn.h>

#include "core/src/hash.h"

namespace vorlen::core {

namespace {

using BigNum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BnCtx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BigNum bn() { return BigNum(BN_new(), &BN_free); }

// The field prime p = 2^255 - 19, the curve constant d = -121665/121666 and
// the exponent (p - 1) / 2 of Euler's criterion, built once.
struct Field {
    BigNum p = bn();
    BigNum d = bn();
    BigNum euler = bn();

    Field()
    {
        BnCtx ctx(BN_CTX_new(), &BN_CTX_free);
        BN_set_bit(p.get(), 255);
        BN_sub_word(p.get(), 19);
        BigNum numerator = bn();
        BigNum denominator = bn();
        BN_set_word(numerator.get(), 121665);
        BN_sub(numerator.get(), p.get(), numerator.get());
        BN_set_word(denominator.get(), 121666);
        BN_mod_inverse(denominator.get(), denominator.get(), p.get(), ctx.get());
        BN_mod_mul(d.get(), numerator.get(), denominator.get(), p.get(), ctx.get());
        BN_copy(euler.get(), p.get());
        BN_sub_word(euler.get(), 1);
        BN_rshift1(euler.get(), euler.get());
    }
};

const Field& field()
{
    static const Field instance;
    return instance;
}

} // namespace

bool is_on_curve(const Hash32& bytes)
{
    const Field& f = field();
    BnCtx ctx(BN_CTX_new(), &BN_CTX_free);
    // The sign bit (top bit of the last byte) picks x's sign; it plays no
    // part in whether an x exists.
    Hash32 y_bytes = bytes;
    y_bytes[31] &= 0x7F;
    BigNum y = bn(), yy = bn(), u = bn(), v = bn(), uv = bn(), chi = bn();
    BN_lebin2bn(y_bytes.data(), 32, y.get());
    BN_nnmod(y.get(), y.get(), f.p.get(), ctx.get());
    // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1. v is never zero
    // because -1/d is not a square, so x exists exactly when u = 0 or u v is
    // a square (Euler's criterion: (u v)^((p-1)/2) = 1).
    BN_mod_sqr(yy.get(), y.get(), f.p.get(), ctx.get());
    BN_mod_sub(u.get(), yy.get(), BN_value_one(), f.p.get(), ctx.get());
    BN_mod_mul(v.get(), f.d.get(), yy.get(), f.p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), BN_value_one(), f.p.get(), ctx.get());
    if (BN_is_zero(u.get()))
        return true;
    BN_mod_mul(uv.get(), u.get(), v.get(), f.p.get(), ctx.get());
    BN_mod_exp(chi.get(), uv.get(), f.euler.get(), f.p.get(), ctx.get());
    return BN_is_one(chi.get());
}

namespace {

// Derived addresses are asked for again and again (every blob of every
// file a cold load reads, every name) and each costs curve arithmetic per
// bump tried. The answer depends only on the seeds and the program, so it
// is remembered, up to a bound past which the memory starts afresh.
class DerivedAddresses {
public:
    static constexpr size_t kMaxEntries = 16384;

    static std::string key(std::span<const ByteView> seeds, const Address& program_id)
    {
        std::string key(as_text(program_id.view()));
        for (ByteView seed : seeds) {
            key += static_cast<char>(seed.size());
            key += as_text(seed);
        }
        return key;
    }

    std::optional<std::pair<Address, uint8_t>> find(const std::string& key)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return std::nullopt;
        return it->second;
    }

    void insert(std::string key, std::pair<Address, uint8_t> found)
    {
        std::lock_guard lock(m_mutex);
        if (m_entries.size() >= kMaxEntries)
            m_entries.clear();
        m_entries.emplace(std::move(key), found);
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::pair<Address, uint8_t>> m_entries;
};

DerivedAddresses& derived_addresses()
{
    static DerivedAddresses* const memory = new DerivedAddresses();
    return *memory;
}

std::pair<Address, uint8_t> search_program_address(std::span<const ByteView> seeds, const Address& program_id);

} // namespace

std::pair<Address, uint8_t> find_program_address(std::span<const ByteView> seeds, const Address& program_id)
{
    for (ByteView seed : seeds) {
        if (seed.size() > 32) {
            std::fprintf(stderr, "internal error: a program-derived address seed is longer than 32 bytes\n");
            std::abort();
        }
    }
    std::string key = DerivedAddresses::key(seeds, program_id);
    if (auto known = derived_addresses().find(key))
        return *known;
    auto found = search_program_address(seeds, program_id);
    derived_addresses().insert(std::move(key), found);
    return found;
}

namespace {

std::pair<Address, uint8_t> search_program_address(std::span<const ByteView> seeds, const Address& program_id)
{
    static constexpr std::string_view kMarker = "ProgramDerivedAddress";
    for (int bump = 255; bump >= 0; --bump) {
        const uint8_t bump_byte = static_cast<uint8_t>(bump);
        Sha256 hasher;
        for (ByteView seed : seeds)
            hasher.update(seed);
        hasher.update(ByteView(&bump_byte, 1)).update(program_id.view()).update(as_bytes(kMarker));
        Hash32 digest = hasher.finish();
        if (!is_on_curve(digest))
            return {Address{digest}, bump_byte};
    }
    std::fprintf(stderr, "internal error: entered unreachable code: no viable bump for a program-derived address\n");
    std::abort();
}

} // namespace

} // namespace vorlen::core
