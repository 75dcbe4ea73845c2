// Transactions to review come from web pages: whatever the bytes, the review
// either refuses them or gives a record whose parts stay bounded by them.
// The client points at a closed port, so lookup tables and rents fail at
// once and the review must carry on without them.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/src/http.h"
#include "core/src/rpc.h"
#include "core/src/wallet/review.h"

using namespace vorlen::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RpcClient client("http://127.0.0.1:9", build_http_agent(1), 0);
    static RentCache rents;
    const Address wallet = parse_builtin_address("HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk");
    const DeclaredPrograms declared = std::vector<std::string>{"11111111111111111111111111111111"};
    auto review = review_transaction(ByteView(data, size), wallet, client, declared, Simulate::No, rents);
    if (!review)
        return 0;
    const auto& instructions = (*review)["instructions"];
    if (instructions.size() > size || (*review)["programs"].size() > instructions.size())
        abort();
    if ((*review)["undeclared"].get<size_t>() > (*review)["programs"].size())
        abort();
    return 0;
}
