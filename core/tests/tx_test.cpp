/*
 * Checks the transaction wire format in both directions, for legacy and version 0 messages.
 * Messages built by sample_message are encoded, wrapped with zero signatures and turned into bytes
 * by wire, then parsed back, either intact or damaged in a chosen way. Much of it turns on
 * message_bytes, the exact bytes a transaction was parsed from, which are kept beside the decoded
 * fields and written out again unchanged. The tests share only the small builders at the top and
 * do not depend on their order.
 */
#include "core/src/tx.h"

#include <random>

#include <gtest/gtest.h>

namespace vorlen::core {
namespace {

// Gives each key a recognisable repeated byte, so that swapped or shifted keys show up in a
// comparison.
Address filled(uint8_t n)
{
    Address address;
    address.bytes.fill(n);
    return address;
}

// A message with something in every field, legacy or version 0.
Message sample_message(bool versioned, uint8_t signers = 1)
{
    Message message;
    message.versioned = versioned;
    message.num_required_signatures = signers;
    message.num_readonly_signed = 0;
    message.num_readonly_unsigned = 1;
    // Makes two keys more than there are signers. With one signer the keys are filled with 1, 2
    // and 3, and index signers + 1 is 2, the last key, which serves as the program and is the one
    // read-only unsigned key.
    for (uint8_t i = 0; i < signers + 2; ++i)
        message.account_keys.push_back(filled(uint8_t(i + 1)));
    message.recent_blockhash.fill(0xAB);
    message.instructions.push_back({uint8_t(signers + 1), {0, 1}, {2, 0x40, 0x0D, 0x03, 0x00}});
    // An instruction with no accounts and no data covers zero-length lists in the middle of a
    // message.
    message.instructions.push_back({uint8_t(signers + 1), {}, {}});
    if (versioned)
        message.address_table_lookups.push_back({filled(0x77), {3, 0}, {9}});
    return message;
}

// The signatures are all zero, so the result is well-formed but not validly signed; the parser
// tests need no more than that.
Bytes wire(const Message& message) { return serialize_transaction(serialize_message(message)); }

TEST(CompactU16, ReadsAndWritesTheShortestForm)
{
    struct Case {
        // Wider than 16 bits because three groups of seven bits reach 2097151, the value of
        // kMaxCompactU16, well past 65535.
        uint32_t value;
        Bytes bytes;
    };
    // Each byte carries seven bits, lowest first, and a set high bit means another byte follows.
    // For 128 the low seven bits are 0, giving 0x80, and the remaining 1 gives 0x01.
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x80, 0x80, 0x01}},
        {65535, {0xFF, 0xFF, 0x03}},
        {kMaxCompactU16, {0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes written;
        write_compact_u16(written, c.value);
        EXPECT_EQ(written, c.bytes);
        size_t position = 0;
        EXPECT_EQ(read_compact_u16(c.bytes, position), c.value);
        EXPECT_EQ(position, c.bytes.size());
    }
}

TEST(CompactU16, AcceptsNonMinimalFormsAndRefusesOverlongOrShortOnes)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<uint32_t> value;
        // Where the position must stand afterwards: just past the bytes used on success, and still
        // at its start on failure.
        size_t end;
    };
    // Extra zero groups add nothing to the value, so 0x81 0x80 0x00 reads as 1. A third byte with
    // its high bit set is refused, as that would ask for a fourth.
    const Case cases[] = {
        {"non-minimal zero", {0x80, 0x00}, 0, 2},
        {"non-minimal one, three bytes", {0x81, 0x80, 0x00}, 1, 3},
        {"stops at the first clear high bit", {0x05, 0xFF}, 5, 1},
        {"third byte continues", {0x80, 0x80, 0x80}, std::nullopt, 0},
        {"ends after a continuation", {0x80}, std::nullopt, 0},
        {"empty", {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t position = 0;
        EXPECT_EQ(read_compact_u16(c.bytes, position), c.value);
        EXPECT_EQ(position, c.end);
    }
}

TEST(CompactU16, ReadsFromTheGivenPosition)
{
    // Reading starts at 0x80 and ends after 0x01, so the position goes from 1 to 3 and the
    // neighbours 0xAA and 0xBB are not touched.
    Bytes bytes{0xAA, 0x80, 0x01, 0xBB};
    size_t position = 1;
    EXPECT_EQ(read_compact_u16(bytes, position), 128u);
    EXPECT_EQ(position, 3u);
    // A position equal to the size is a legal argument and reads as an empty input.
    position = 4;
    EXPECT_EQ(read_compact_u16(bytes, position), std::nullopt);
    EXPECT_EQ(position, 4u);
}

TEST(SerializeMessage, WrapsWithOneZeroSignaturePerSigner)
{
    Message message = sample_message(false, 2);
    Transaction transaction = serialize_message(message);
    EXPECT_EQ(transaction.signatures.size(), 2u);
    EXPECT_EQ(transaction.message, message);
    EXPECT_EQ(transaction.message_bytes, encode_message(message));

    Bytes bytes = serialize_transaction(transaction);
    // One count byte and two signatures of 64 bytes come before the message, which therefore
    // starts at offset 129. A wrong size stops the test before the iterator arithmetic below can
    // run past the end.
    ASSERT_EQ(bytes.size(), 1 + 128 + transaction.message_bytes.size());
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_TRUE(std::all_of(bytes.begin() + 1, bytes.begin() + 129, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(bytes.begin() + 129, bytes.end(), transaction.message_bytes.begin()));
}

TEST(SerializeMessage, LayoutOfLegacyAndVersionZero)
{
    Message message;
    message.num_required_signatures = 1;
    message.num_readonly_unsigned = 1;
    message.account_keys = {filled(1), filled(2)};
    message.recent_blockhash.fill(9);
    message.instructions.push_back({1, {0}, {7, 8}});

    // The three header counts, then the number of keys. The second byte is 0 because
    // num_readonly_signed keeps its default.
    Bytes expected{0x01, 0x00, 0x01, 0x02};
    expected.insert(expected.end(), 32, 1);
    expected.insert(expected.end(), 32, 2);
    expected.insert(expected.end(), 32, 9);
    // One instruction: program index 1, one account with index 0, then two data bytes, 7 and 8.
    // The program index has no length before it, while both lists do.
    expected.insert(expected.end(), {0x01, 0x01, 0x01, 0x00, 0x02, 0x07, 0x08});
    EXPECT_EQ(encode_message(message), expected);

    // Version 0 adds the prefix and a lookup count, even with no lookups.
    message.versioned = true;
    Bytes versioned{0x80};
    versioned.insert(versioned.end(), expected.begin(), expected.end());
    versioned.push_back(0x00);
    EXPECT_EQ(encode_message(message), versioned);
}

TEST(ParseTransaction, ReadsBackWhatWasWritten)
{
    for (bool versioned : {false, true}) {
        SCOPED_TRACE(versioned ? "version 0" : "legacy");
        Message message = sample_message(versioned, 2);
        Transaction built = serialize_message(message);
        // Makes the two signatures differ, so a parser that swapped them or reset them to zero
        // would fail.
        built.signatures[1].fill(0x5A);
        Bytes bytes = serialize_transaction(built);

        auto parsed = parse_transaction(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, built);
        EXPECT_EQ(serialize_transaction(*parsed), bytes);
        EXPECT_EQ(parse_message(parsed->message_bytes), message);
    }
}

TEST(ParseTransaction, VersionByte)
{
    Bytes legacy = wire(sample_message(false));
    Bytes v0 = wire(sample_message(true));
    // Offset 65 follows one count byte and one 64-byte signature. If the layout moved, the loop
    // below would overwrite some other byte and prove nothing about versions.
    ASSERT_EQ(v0[65], 0x80);
    auto parsed = parse_transaction(v0);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->message.versioned);
    parsed = parse_transaction(legacy);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->message.versioned);
    EXPECT_TRUE(parsed->message.address_table_lookups.empty());

    // The high bit marks a versioned message and the low seven bits give the version, so these
    // stand for versions 1, 2 and 127.
    for (uint8_t version : {0x81, 0x82, 0xFF}) {
        SCOPED_TRACE(int(version));
        Bytes other = v0;
        other[65] = version;
        EXPECT_FALSE(parse_transaction(other));
    }
}

TEST(ParseTransaction, RefusesDefects)
{
    Bytes good = wire(sample_message(true, 1));
    ASSERT_TRUE(parse_transaction(good));

    Bytes trailing = good;
    trailing.push_back(0);
    Bytes legacy_trailing = wire(sample_message(false));
    legacy_trailing.push_back(0);

    // The header asks for two signers; only one signature is present.
    Message two = sample_message(false, 2);
    Transaction short_of_one = serialize_message(two);
    // The header is inside message_bytes and still asks for two, so only the signature list and
    // its count change.
    short_of_one.signatures.pop_back();
    // Two signatures, the header asks for one.
    Transaction one_too_many = serialize_message(sample_message(false, 1));
    one_too_many.signatures.push_back({});

    // Announces 2097151 signatures, about 134 MB, with no data behind the count.
    Bytes huge_count{0xFF, 0xFF, 0x7F};
    Bytes overlong_count{0x80, 0x80, 0x80, 0x00};
    Bytes header_only{0x00, 0x01, 0x00, 0x00};

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"trailing byte, version 0", trailing},
        {"trailing byte, legacy", legacy_trailing},
        {"one signature, header wants two", serialize_transaction(short_of_one)},
        {"two signatures, header wants one", serialize_transaction(one_too_many)},
        {"signature count past the data", huge_count},
        {"signature count of four bytes", overlong_count},
        {"no message", {0x00}},
        {"header cut short", {0x00, 0x00, 0x00}},
        {"no key count", header_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_transaction(c.bytes));
    }
}

TEST(DecodeTransaction, ReportsWhatCallersShow)
{
    Bytes bytes = wire(sample_message(false));
    auto decoded = decode_transaction(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->message, sample_message(false));

    bytes.push_back(0);
    decoded = decode_transaction(bytes);
    // Unlike parse_transaction, this call returns an error that callers can show, so both its kind
    // and its exact wording are fixed here.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), ErrorKind::Error);
    EXPECT_EQ(decoded.error().message(), "could not decode the transaction");
}

TEST(ParseTransaction, EveryTruncationFails)
{
    for (bool versioned : {false, true}) {
        Bytes bytes = wire(sample_message(versioned, 2));
        // Stops one short of the full size, since the whole input is valid. Length 0 is included.
        for (size_t length = 0; length < bytes.size(); ++length) {
            SCOPED_TRACE(length);
            EXPECT_FALSE(parse_transaction(ByteView(bytes).first(length)));
        }
    }
}

TEST(ParseTransaction, NonMinimalCountsParseAndSerialiseMinimally)
{
    Message message = sample_message(false, 1);
    Bytes message_bytes = encode_message(message);
    Bytes bytes{0x81, 0x00}; // one signature, non-minimal
    bytes.insert(bytes.end(), 64, 0x11);
    bytes.insert(bytes.end(), message_bytes.begin(), message_bytes.end());

    auto parsed = parse_transaction(bytes);
    ASSERT_TRUE(parsed);
    Bytes again = serialize_transaction(*parsed);
    // The signature count is written again in its shortest form, 0x01 in place of 0x81 0x00, which
    // saves one byte.
    EXPECT_EQ(again.size(), bytes.size() - 1);
    EXPECT_EQ(again[0], 0x01);
    EXPECT_TRUE(std::equal(again.begin() + 65, again.end(), message_bytes.begin()));

    // Inside the message a non-minimal count survives in message_bytes:
    // signatures cover those bytes, so they are never rewritten.
    Bytes odd_message = message_bytes;
    // Offset 3 follows the three header bytes. The count is 3 because one signer brings two
    // further keys.
    odd_message[3] = 0x83; // key count 3 as 0x83 0x00
    odd_message.insert(odd_message.begin() + 4, 0x00);
    Bytes odd{0x01};
    odd.insert(odd.end(), 64, 0);
    odd.insert(odd.end(), odd_message.begin(), odd_message.end());
    parsed = parse_transaction(odd);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->message, message);
    EXPECT_EQ(serialize_transaction(*parsed), odd);
    // Encoding from the decoded fields gives the minimal form, so it cannot stand in for
    // message_bytes once a message has been signed.
    EXPECT_EQ(encode_message(parsed->message), message_bytes);
}

TEST(ParseTransaction, HeaderAndIndexesAreNotCheckedAgainstKeys)
{
    Message message = sample_message(false, 1);
    // The message has three keys, so 200, 250 and 99 are all out of range, yet parsing succeeds.
    // Code that uses these indexes on account_keys has to check them first.
    message.num_readonly_unsigned = 200;
    message.instructions[0].program_id_index = 250;
    message.instructions[0].accounts = {99};
    auto parsed = parse_transaction(wire(message));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->message, message);
}

// parse(serialise(parse(x))) == parse(x) for whatever parses, and the bytes
// come back unchanged when the counts were minimal. Random bytes rarely
// parse, so the inputs are valid transactions with bytes flipped.
TEST(ParseTransaction, RoundTripsOnMutatedInputs)
{
    // The standard fixes the output of mt19937 for a given seed, so every run tries the same
    // inputs and a failing round can be repeated.
    std::mt19937 random(7);
    const Bytes seeds[] = {wire(sample_message(false, 1)), wire(sample_message(true, 2)), wire(sample_message(true, 1))};
    size_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes = seeds[round % 3];
        int flips = 1 + int(random() % 3);
        // In an assignment the right side is evaluated first, so the new byte is drawn before its
        // position and the sequence does not vary between compilers.
        for (int i = 0; i < flips; ++i)
            bytes[random() % bytes.size()] = uint8_t(random());
        // About a quarter of the inputs are also cut to a shorter length, which may be 0.
        if (random() % 4 == 0)
            bytes.resize(random() % bytes.size());

        auto parsed = parse_transaction(bytes);
        if (!parsed)
            continue;
        ++accepted;
        Bytes again = serialize_transaction(*parsed);
        auto reparsed = parse_transaction(again);
        ASSERT_TRUE(reparsed);
        ASSERT_EQ(*reparsed, *parsed);
        // A first byte below 0x80 is a signature count in one byte, which is always minimal.
        // Counts inside the message need no such test, since message_bytes is written back as it
        // was read.
        if (bytes[0] < 0x80) {
            ASSERT_EQ(again, bytes);
        }
    }
    // Guards against a loop that passes only because hardly any input got as far as the
    // comparisons.
    EXPECT_GT(accepted, 100u);
}

TEST(ParseMessage, ReadsABareMessageToItsLastByte)
{
    for (bool versioned : {false, true}) {
        SCOPED_TRACE(versioned);
        Message message = sample_message(versioned);
        Bytes bytes = encode_message(message);
        EXPECT_EQ(parse_message(bytes), message);
        bytes.push_back(0);
        EXPECT_FALSE(parse_message(bytes));
        // The first pop removes the extra byte and the second cuts the message itself short by
        // one.
        bytes.pop_back();
        bytes.pop_back();
        EXPECT_FALSE(parse_message(bytes));
    }
    // Read as a legacy message, the fourth letter, n, would be a key count of 110, which needs
    // 3520 bytes that the text does not have.
    EXPECT_FALSE(parse_message(as_bytes("Sign in to example.sol")));
    EXPECT_FALSE(parse_message({}));
}

} // namespace
} // namespace vorlen::core
