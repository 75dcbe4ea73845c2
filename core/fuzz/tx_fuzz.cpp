// Transactions arrive from web pages: whatever the bytes, parsing must stay
// inside them, and whatever parses must survive a write and a re-read.
#include <cstdlib>

#include "core/src/tx.h"

using namespace vorlen::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteView input(data, size);

    if (auto transaction = parse_transaction(input)) {
        Bytes again = serialize_transaction(*transaction);
        auto reparsed = parse_transaction(again);
        if (!reparsed || !(*reparsed == *transaction))
            abort();
        // Only the signature count can be written in a longer form.
        if (size > 0 && data[0] < 0x80 && again != Bytes(input.begin(), input.end()))
            abort();
        if (!(parse_message(transaction->message_bytes) == transaction->message))
            abort();
    }

    if (auto message = parse_message(input)) {
        Transaction wrapped = serialize_message(*message);
        auto reparsed = parse_message(wrapped.message_bytes);
        if (!reparsed || !(*reparsed == *message))
            abort();
        if (wrapped.signatures.size() != message->num_required_signatures)
            abort();
        auto transaction = parse_transaction(serialize_transaction(wrapped));
        if (!transaction || !(transaction->message == *message))
            abort();
    }
    return 0;
}
