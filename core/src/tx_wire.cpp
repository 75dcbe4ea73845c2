/*
 * Reads and writes Solana transactions and messages in their binary wire form. Parsing goes
 * through a Reader, which checks the bytes left before it moves on; the first read that fails ends
 * the whole parse with none. parse_transaction takes the signatures itself and hands the rest to
 * read_message, which must use it up to the last byte. In the other direction encode_message
 * produces the message bytes, and serialize_transaction puts the signatures in front of them
 * without looking at the decoded message.
 */
#include "core/src/tx.h"

#include <algorithm>

namespace vorlen::core {

namespace {

// Reads from outside input: every read checks what is left first, and no
// buffer is sized from a count before the bytes it counts are there.
class Reader {
public:
    explicit Reader(ByteView bytes)
        : m_bytes(bytes)
    {
    }

    size_t remaining() const { return m_bytes.size() - m_position; }
    bool at_end() const { return m_position == m_bytes.size(); }
    size_t position() const { return m_position; }

    std::optional<uint8_t> byte()
    {
        if (at_end())
            return std::nullopt;
        return m_bytes[m_position++];
    }

    // Gives a view into the input, not a copy, so callers copy what they keep.
    std::optional<ByteView> take(size_t count)
    {
        // Comparing with what is left, rather than adding `count` to the position, cannot
        // overflow.
        if (count > remaining())
            return std::nullopt;
        ByteView part = m_bytes.subspan(m_position, count);
        m_position += count;
        return part;
    }

    // Passes m_position by reference; it moves only when the whole number was read.
    std::optional<uint32_t> compact() { return read_compact_u16(m_bytes, m_position); }

    // A compact-u16 length followed by that many bytes.
    std::optional<Bytes> byte_string()
    {
        auto length = compact();
        if (!length)
            return std::nullopt;
        auto part = take(*length);
        if (!part)
            return std::nullopt;
        return Bytes(part->begin(), part->end());
    }

    std::optional<Address> address()
    {
        auto part = take(32);
        if (!part)
            return std::nullopt;
        return Address::from(*part);
    }

private:
    ByteView m_bytes;
    size_t m_position = 0;
};

std::optional<CompiledInstruction> read_instruction(Reader& reader)
{
    CompiledInstruction instruction;
    auto program = reader.byte();
    if (!program)
        return std::nullopt;
    instruction.program_id_index = *program;
    auto accounts = reader.byte_string();
    if (!accounts)
        return std::nullopt;
    instruction.accounts = std::move(*accounts);
    auto data = reader.byte_string();
    if (!data)
        return std::nullopt;
    instruction.data = std::move(*data);
    return instruction;
}

std::optional<AddressTableLookup> read_lookup(Reader& reader)
{
    AddressTableLookup lookup;
    auto key = reader.address();
    if (!key)
        return std::nullopt;
    lookup.account_key = *key;
    auto writable = reader.byte_string();
    if (!writable)
        return std::nullopt;
    lookup.writable_indexes = std::move(*writable);
    auto readonly = reader.byte_string();
    if (!readonly)
        return std::nullopt;
    lookup.readonly_indexes = std::move(*readonly);
    return lookup;
}

// Only the layout is judged: account indexes and header counts are stored as read. The smallest
// legacy message has 37 bytes: 3 of header, 1 key count, 32 of blockhash and 1 instruction count.
std::optional<Message> read_message(ByteView bytes)
{
    Reader reader(bytes);
    Message message;

    auto first = reader.byte();
    if (!first)
        return std::nullopt;
    // The high bit marks a versioned message and the low seven bits give the version: 0x80 is
    // version 0 and is read on, 0x81 is version 1 and refused. A legacy message therefore starts
    // with a byte below 0x80.
    if (*first & 0x80) {
        if ((*first & 0x7F) != 0)
            return std::nullopt;
        message.versioned = true;
    } else {
        // A legacy message has no prefix: this byte is the header's first.
        reader = Reader(bytes);
    }

    auto header = reader.take(3);
    if (!header)
        return std::nullopt;
    message.num_required_signatures = (*header)[0];
    message.num_readonly_signed = (*header)[1];
    message.num_readonly_unsigned = (*header)[2];

    // The keys are fixed-size, so their count can be checked against the
    // bytes left before anything is reserved.
    auto key_count = reader.compact();
    if (!key_count)
        return std::nullopt;
    // The product is at most 2097151 * 32 = 67108832, which size_t holds without wrapping.
    auto keys = reader.take(size_t(*key_count) * 32);
    if (!keys)
        return std::nullopt;
    message.account_keys.reserve(*key_count);
    for (size_t offset = 0; offset < keys->size(); offset += 32)
        message.account_keys.push_back(Address::from(keys->subspan(offset, 32)));

    auto blockhash = reader.take(32);
    if (!blockhash)
        return std::nullopt;
    std::copy(blockhash->begin(), blockhash->end(), message.recent_blockhash.begin());

    // Instructions and lookups are not sized up front: their counts say
    // nothing certain about the bytes that follow until each is read.
    auto instruction_count = reader.compact();
    if (!instruction_count)
        return std::nullopt;
    // A false count cannot keep this loop running: an instruction takes at least three bytes
    // (program index and two lengths), so the input runs out first. A lookup below takes at least
    // 34.
    for (uint32_t i = 0; i < *instruction_count; ++i) {
        auto instruction = read_instruction(reader);
        if (!instruction)
            return std::nullopt;
        message.instructions.push_back(std::move(*instruction));
    }

    if (message.versioned) {
        auto lookup_count = reader.compact();
        if (!lookup_count)
            return std::nullopt;
        for (uint32_t i = 0; i < *lookup_count; ++i) {
            auto lookup = read_lookup(reader);
            if (!lookup)
                return std::nullopt;
            message.address_table_lookups.push_back(std::move(*lookup));
        }
    }

    // Trailing bytes refuse the message, so the bytes parse_transaction keeps are exactly the ones
    // decoded here.
    if (!reader.at_end())
        return std::nullopt;
    return message;
}

} // namespace

std::optional<uint32_t> read_compact_u16(ByteView bytes, size_t& position)
{
    uint32_t value = 0;
    // A local cursor, so that `position` stays put when the number is cut short or too long.
    size_t at = position;
    for (int i = 0; i < 3; ++i) {
        if (at >= bytes.size())
            return std::nullopt;
        uint8_t byte = bytes[at++];
        // AC 02 gives 0x2C | (2 << 7) = 44 + 256 = 300.
        value |= uint32_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) {
            position = at;
            return value;
        }
    }
    return std::nullopt;
}

// 300 is written as AC 02: the low seven bits with the high bit set, then the remaining 2. Zero
// still takes one byte. Values above kMaxCompactU16 take more than three bytes, which
// read_compact_u16 refuses.
void write_compact_u16(Bytes& buffer, uint32_t value)
{
    while (value >= 0x80) {
        buffer.push_back(uint8_t((value & 0x7F) | 0x80));
        value >>= 7;
    }
    buffer.push_back(uint8_t(value));
}

std::optional<Transaction> parse_transaction(ByteView bytes)
{
    Reader reader(bytes);
    auto signature_count = reader.compact();
    if (!signature_count)
        return std::nullopt;

    Transaction transaction;
    // Nothing is reserved from the count, so memory grows only with signatures really present.
    for (uint32_t i = 0; i < *signature_count; ++i) {
        auto part = reader.take(64);
        if (!part)
            return std::nullopt;
        Signature& signature = transaction.signatures.emplace_back();
        std::copy(part->begin(), part->end(), signature.begin());
    }

    ByteView rest = bytes.subspan(reader.position());
    auto message = read_message(rest);
    // Signatures belong to signers by position, so each required signer needs its slot, even an
    // all-zero one.
    if (!message || message->num_required_signatures != transaction.signatures.size())
        return std::nullopt;
    // Copied, not encoded again: a length given as 80 00 reads as 0 but would be written back as
    // 00, changing the signed bytes.
    transaction.message_bytes.assign(rest.begin(), rest.end());
    transaction.message = std::move(*message);
    return transaction;
}

Result<Transaction> decode_transaction(ByteView bytes)
{
    auto transaction = parse_transaction(bytes);
    if (!transaction)
        return fail(ErrorKind::Error, "could not decode the transaction");
    return std::move(*transaction);
}

std::optional<Message> parse_message(ByteView bytes) { return read_message(bytes); }

// Mirrors read_message field by field, so a change to one needs the same change in the other.
// Lookups are written only when the message is marked versioned.
Bytes encode_message(const Message& message)
{
    Bytes out;
    auto put = [&out](ByteView part) { out.insert(out.end(), part.begin(), part.end()); };
    auto put_string = [&](const Bytes& part) {
        write_compact_u16(out, uint32_t(part.size()));
        put(part);
    };

    if (message.versioned)
        out.push_back(0x80);
    out.push_back(message.num_required_signatures);
    out.push_back(message.num_readonly_signed);
    out.push_back(message.num_readonly_unsigned);
    write_compact_u16(out, uint32_t(message.account_keys.size()));
    for (const Address& key : message.account_keys)
        put(key.view());
    put(message.recent_blockhash);
    write_compact_u16(out, uint32_t(message.instructions.size()));
    for (const CompiledInstruction& instruction : message.instructions) {
        out.push_back(instruction.program_id_index);
        put_string(instruction.accounts);
        put_string(instruction.data);
    }
    if (message.versioned) {
        write_compact_u16(out, uint32_t(message.address_table_lookups.size()));
        for (const AddressTableLookup& lookup : message.address_table_lookups) {
            put(lookup.account_key.view());
            put_string(lookup.writable_indexes);
            put_string(lookup.readonly_indexes);
        }
    }
    return out;
}

Transaction serialize_message(Message message)
{
    Transaction transaction;
    // Encoded before the move below, which takes the vectors out of `message`.
    transaction.message_bytes = encode_message(message);
    transaction.signatures.assign(message.num_required_signatures, Signature{});
    transaction.message = std::move(message);
    return transaction;
}

// Writes only the signatures and message_bytes: a change to `message` alone has no effect here
// until message_bytes is encoded anew.
Bytes serialize_transaction(const Transaction& transaction)
{
    Bytes out;
    // A compact-u16 count takes up to three bytes.
    out.reserve(3 + 64 * transaction.signatures.size() + transaction.message_bytes.size());
    write_compact_u16(out, uint32_t(transaction.signatures.size()));
    for (const Signature& signature : transaction.signatures)
        out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), transaction.message_bytes.begin(), transaction.message_bytes.end());
    return out;
}

} // namespace vorlen::core
