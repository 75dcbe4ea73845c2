/*
 * Builds the JSON that stands in for the program's approval prompts and for the window state
 * around them, so that tests need no running wallet or chain. Each prompt is kept as JSON text in
 * one table under a name. approval_payload looks a name up, puts the fixture wallet into the text,
 * parses it and adds the fields that are common to all prompts. Its result can be passed to
 * chrome_snapshot_with, which sets it into an otherwise fixed window snapshot. The order of
 * approval_payload_names matters as well, because the payload ids are counted from it.
 */
#include "support/approval_fixtures.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "support/chrome_fixtures.h"

namespace vorlen::testing {

namespace {

// Takes the value without looking at an error, so it is meant for text this code supplies itself:
// the table's bodies, once the wallet is filled in, and the snapshot literal. Don't pass it input
// that may fail to parse.
core::Json parse(std::string_view text) { return core::parse_json(text).value(); }

// The table is built on the first call and lives until the program ends, so references and
// iterators into it stay valid. The transparent std::less<> lets find take a string_view without
// first building a std::string.
const std::map<std::string, std::string, std::less<>>& bodies()
{
    // A new entry also needs its name in approval_payload_names, or its id falls outside the
    // listed range. The amounts are in lamports and agree with each other, so change them
    // together. In "transaction", the fee 5000 plus deposits 2039280 gives the total 2044280, and
    // 2500000000 less that is the balance after, 2497955720. In "upkeep-close" the rent comes
    // back: 1000000000 + 6117840 - 5000 = 1006112840. In "transaction-danger" the simulation
    // fails, so its balance after is null.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"setup-create", R"({"kind": "setup", "mode": "create", "requester": null})"},
        {"setup-connect", R"({"kind": "setup", "mode": "create",
            "requester": {"label": "Dravik explorer", "site": "dravik.sol", "declared": true, "cluster": "devnet"}})"},
        {"setup-encrypt", R"({"kind": "setup", "mode": "encrypt", "requester": null})"},
        {"setup-restore", R"({"kind": "setup", "mode": "restore", "requester": null})"},
        {"import", R"({"kind": "import", "mode": null, "requester": null})"},
        {"add", R"({"kind": "add", "mode": null, "requester": null})"},
        {"remove-imported", R"({"kind": "remove", "mode": null, "requester": null, "label": "Trading",
            "address": "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM", "imported": true})"},
        {"remove-derived", R"({"kind": "remove", "mode": null, "requester": null, "label": "Account 2",
            "address": "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM", "imported": false})"},
        {"reveal-phrase", R"({"kind": "reveal", "mode": "phrase", "requester": null, "label": "Account 1"})"},
        {"reveal-key", R"({"kind": "reveal", "mode": "key", "requester": null, "label": "Account 1"})"},
        {"secret-phrase", R"({"kind": "secret", "mode": null, "requester": null, "what": "phrase",
            "words": [null, null, null, null, null, null, null, null, null, null, null, null],
            "key": null, "label": "Account 1", "backup": true})"},
        {"secret-key", R"({"kind": "secret", "mode": null, "requester": null, "what": "key", "words": [], "key": null,
            "label": "Account 1", "backup": false})"},
        {"signin", R"({"kind": "signin", "mode": null,
            "requester": {"label": "Dravik explorer", "site": "dravik.sol", "declared": true, "cluster": "devnet"},
            "domain": "dravik.sol", "host": "dravik.sol", "mismatch": false, "wallet": "WALLET", "connected": false,
            "statement": "Sign in to keep your watch list across devices.",
            "fields": ["URI: sol://dravik.sol/login?next=a: b", "Version: 1", "Chain ID: devnet", "Nonce: 8c1f40ea",
              "- Resources", "https://dravik.example/terms"]})"},
        {"signin-mismatch", R"({"kind": "signin", "mode": null,
            "requester": {"label": "Free airdrop", "site": "free-drop.sol", "declared": true, "cluster": "devnet"},
            "domain": "dravik.sol", "host": "free-drop.sol", "mismatch": true, "wallet": "WALLET", "connected": true,
            "statement": null, "fields": ["Nonce: 77aa01"]})"},
        {"message", R"({"kind": "message", "mode": null,
            "requester": {"label": "Dravik explorer", "site": "dravik.sol", "declared": true, "cluster": "devnet"},
            "message": "Welcome to Dravik!\n\nSign this message to prove you own this account.\nNonce: 4b1f",
            "mismatch": false, "signInFor": null, "host": "dravik.sol"})"},
        {"message-mismatch", R"({"kind": "message", "mode": null,
            "requester": {"label": "Free airdrop", "site": "free-drop.sol", "declared": true, "cluster": "devnet"},
            "message": "dravik.sol wants you to sign in with your Solana account:\nWALLET",
            "mismatch": true, "signInFor": "dravik.sol", "host": "free-drop.sol"})"},
        {"transaction", R"({"kind": "transaction", "mode": null,
            "requester": {"label": "Orca pools", "site": "orca.sol", "declared": true, "cluster": "devnet"},
            "cluster": "devnet", "crossCluster": false, "send": false, "wallet": "WALLET",
            "analysis": {
              "simulation": {"ok": true, "error": null, "logs": [], "unitsConsumed": 48213,
                "balanceBefore": 2500000000, "balanceAfter": 2497955720},
              "risks": [], "warnings": [], "undeclared": 0,
              "tokenChanges": [{"ui": "+12.5", "symbol": "USDC", "mint": "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v",
                "name": "USD Coin", "delta": "12500000"},
                {"ui": "-0.4", "symbol": null, "mint": "So11111111111111111111111111111111111111112", "name": null, "delta": "-400000000"}],
              "programs": [{"address": "ComputeBudget111111111111111111111111111111", "name": "Compute Budget", "declared": null, "depth": "top"},
                {"address": "whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc", "name": "Orca Whirlpool", "declared": true, "depth": "top"},
                {"address": "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA", "name": "Token Program", "declared": true, "depth": "inner"}],
              "cost": {"fee": 5000, "deposits": 2039280, "transfers": 0, "total": 2044280},
              "instructions": [
                {"index": 1, "program": "ComputeBudget111111111111111111111111111111", "name": "SetComputeUnitLimit",
                  "decoded": true, "summary": "Limit 200,000 compute units", "deposit": null, "out": null, "accounts": []},
                {"index": 2, "program": "whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc", "name": "swap", "decoded": true,
                  "summary": "Swap 0.4 SOL for USDC in pool SOL/USDC", "deposit": 2039280,
                  "out": {"from": "WALLET", "lamports": 400000000},
                  "accounts": [{"address": "WALLET", "role": "authority", "signer": true, "writable": true, "lookup": false},
                    {"address": "HJPjoWUrhoZzkNfRpHuieeFk9WcZWjwy6PBjZ81ngndJ", "role": "pool", "signer": false, "writable": true, "lookup": true},
                    {"address": null, "role": "oracle", "signer": false, "writable": false, "lookup": false}]}]}})"},
        {"transaction-danger", R"({"kind": "transaction", "mode": null,
            "requester": {"label": "Orca pools", "site": "orca.sol", "declared": true, "cluster": "devnet"},
            "cluster": "mainnet", "crossCluster": true, "send": true, "wallet": "WALLET",
            "analysis": {
              "simulation": {"ok": false, "error": "custom program error: 0x1771", "unitsConsumed": 12040,
                "logs": ["Program Dra1n11111111111111111111111111111111111 invoke [1]", "Program log: Instruction: Sweep",
                  "Program Dra1n11111111111111111111111111111111111 failed: custom program error: 0x1771"],
                "balanceBefore": 2500000000, "balanceAfter": null},
              "risks": [{"level": "critical", "text": "Hands the authority of your token account to another account."},
                {"level": "warn", "text": "Writes to 14 accounts."}],
              "warnings": ["Calls Dra1n…1111, which orca.sol has not declared"], "undeclared": 1,
              "tokenChanges": [],
              "programs": [{"address": "Dra1n11111111111111111111111111111111111111", "name": null, "declared": false, "depth": "top"},
                {"address": "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA", "name": "Token Program", "declared": null, "depth": "inner"}],
              "cost": {"fee": 5000, "deposits": 0, "transfers": 0, "total": 5000},
              "instructions": [{"index": 1, "program": "Dra1n11111111111111111111111111111111111111", "name": null,
                "decoded": false, "summary": null, "deposit": null, "out": null,
                "accounts": [{"address": "WALLET", "role": "payer", "signer": true, "writable": true, "lookup": false}]}]}})"},
        {"send", R"({"kind": "transaction", "mode": null, "requester": null, "cluster": "devnet", "crossCluster": false,
            "send": true, "wallet": "WALLET",
            "transfer": {"summary": {"ui": "2.497955", "symbol": "SOL", "empties": true},
              "check": {"address": "HJPjoWUrhoZzkNfRpHuieeFk9WcZWjwy6PBjZ81ngndJ", "name": null, "own": "Savings",
                "warnings": ["You have never sent to this address."], "notes": ["A system account holding 0.1 SOL"]}},
            "analysis": {"simulation": {"ok": true, "error": null, "logs": [], "unitsConsumed": 450,
                "balanceBefore": 2497960955, "balanceAfter": 0},
              "risks": [], "warnings": [], "undeclared": 0, "tokenChanges": [],
              "programs": [{"address": "11111111111111111111111111111111", "name": "System Program", "declared": null, "depth": "top"}],
              "cost": {"fee": 5000, "deposits": 0, "transfers": 2497955955, "total": 2497960955},
              "instructions": [{"index": 1, "program": "11111111111111111111111111111111", "name": "transfer", "decoded": true,
                "summary": "Send 2.497955955 SOL", "deposit": null, "out": {"from": "WALLET", "lamports": 2497955955},
                "accounts": [{"address": "WALLET", "role": "from", "signer": true, "writable": true, "lookup": false},
                  {"address": "HJPjoWUrhoZzkNfRpHuieeFk9WcZWjwy6PBjZ81ngndJ", "role": "to", "signer": false, "writable": true,
                    "lookup": false}]}]}})"},
        {"upkeep-close", R"({"kind": "transaction", "mode": null, "requester": null, "cluster": "devnet",
            "crossCluster": false, "send": true, "wallet": "WALLET",
            "upkeep": {"kind": "close", "title": "Close 3 empty token accounts", "rent": 6117840},
            "analysis": {"simulation": {"ok": true, "error": null, "logs": [], "unitsConsumed": 8922,
                "balanceBefore": 1000000000, "balanceAfter": 1006112840},
              "risks": [], "warnings": [], "undeclared": 0, "tokenChanges": [],
              "programs": [{"address": "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA", "name": "Token Program", "declared": null, "depth": "top"}],
              "cost": {"fee": 5000, "deposits": 0, "transfers": 0, "total": 5000},
              "instructions": [{"index": 1, "program": "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA", "name": "closeAccount",
                "decoded": true, "summary": "Close an empty USDC account", "deposit": null, "out": null, "accounts": []}]}})"},
        {"upkeep-revoke", R"({"kind": "transaction", "mode": null, "requester": null, "cluster": "devnet",
            "crossCluster": false, "send": true, "wallet": "WALLET",
            "upkeep": {"kind": "revoke", "title": "Revoke 2 spending approvals", "rent": 0},
            "analysis": {"simulation": {"ok": true, "error": null, "logs": [], "unitsConsumed": 5211,
                "balanceBefore": 1000000000, "balanceAfter": 999995000},
              "risks": [], "warnings": [], "undeclared": 0, "tokenChanges": [],
              "programs": [{"address": "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA", "name": "Token Program", "declared": null, "depth": "top"}],
              "cost": {"fee": 5000, "deposits": 0, "transfers": 0, "total": 5000}, "instructions": []}})"},
        {"batch", R"({"kind": "transaction", "mode": null,
            "requester": {"label": "Dravik explorer", "site": "dravik.sol", "declared": true, "cluster": "devnet"},
            "cluster": "devnet", "crossCluster": false, "send": false, "wallet": "WALLET", "analysis": null})"},
    };
    return table;
}

} // namespace

// Gives the names in the order of the table's source text. They can't be read off the map instead,
// since it iterates in sorted order: "add" would come first and every id would change.
std::vector<std::string> approval_payload_names()
{
    // Append new names at the end. One inserted in the middle raises the id of each name after it
    // by one, which shows up wherever an id is compared or recorded.
    return {"setup-create", "setup-connect", "setup-encrypt", "setup-restore", "import", "add", "remove-imported",
        "remove-derived", "reveal-phrase", "reveal-key", "secret-phrase", "secret-key", "signin", "signin-mismatch",
        "message", "message-mismatch", "transaction", "transaction-danger", "send", "upkeep-close", "upkeep-revoke",
        "batch"};
}

// Returns a fresh object on each call, so a caller may alter it without affecting later calls. The
// caller chooses only the name and the locked flag; the other shared fields have fixed values.
core::Json approval_payload(std::string_view name, bool locked)
{
    const auto& table = bodies();
    const auto found = table.find(name);
    // An unknown name yields JSON null instead of an error. Passed on to chrome_snapshot_with,
    // that looks the same as a window with no approval open, so a misspelt name can go unnoticed
    // unless the caller checks for null.
    if (found == table.end())
        return nullptr;
    // Works on a copy, because the table is shared by all calls and has to keep its WALLET marks.
    std::string body = found->second;
    // Replaces each WALLET mark in the raw text, which also reaches marks inside longer strings,
    // such as the message of "message-mismatch". The lower-case key "wallet" doesn't match and
    // stays. The 6 is the length of the mark. The search resumes where the new text begins, so the
    // loop ends only if kFixtureWallet doesn't itself contain WALLET. As the result is parsed
    // afterwards, the address must also need no JSON escaping.
    for (size_t at = body.find("WALLET"); at != std::string::npos; at = body.find("WALLET", at))
        body.replace(at, 6, kFixtureWallet);
    core::Json payload = parse(body);
    // The table holds null as the analysis of "batch"; the real one is generated here. This has to
    // happen before the fields are copied into the result below.
    if (name == "batch")
        payload["analysis"] = batch_review(8);
    // Kept in a variable because each call returns a new vector, and the iterators subtracted
    // below must all belong to the same one.
    const auto names = approval_payload_names();
    // The id is 100 plus the position in the list: "setup-create" gets 100, "import" 104 and
    // "batch", the last of 22, gets 121. A name that is in the table but not in the list would get
    // 122, and so would any other such name, so their ids would no longer be distinct.
    core::Json out = {{"id", 100 + (std::find(names.begin(), names.end(), name) - names.begin())}};
    // Copies the body's top-level fields over the id set above, so a body with its own "id" would
    // replace the counted one.
    for (auto& [key, value] : payload.items())
        out[key] = value;
    // Set after the copy, so these values win over a body field of the same name. They describe a
    // prompt at rest: not busy, no error and no attempt made yet.
    out["busy"] = false;
    out["error"] = nullptr;
    out["attempt"] = 0;
    out["locked"] = locked;
    out["touchId"] = false;
    out["armed"] = true;
    return out;
}

// Parses the literal anew on each call, so the snapshot belongs to the caller. Its parts have to
// agree: activeId names the single tab, and nav repeats that tab's url and display text. The
// wallet stays null even when the approval put in names one.
core::Json chrome_snapshot_with(const core::Json& approval, int queued)
{
    core::Json snap = parse(R"({
      "appearance": {"source": "system", "dark": false},
      "tabs": [{"id": 1, "title": "Grey", "favicon": null, "loading": false, "kind": "web", "frozen": false,
          "pinned": false, "version": null, "url": "data:text/html,grey", "display": "data:text/html,grey"}],
      "activeId": 1,
      "nav": {"url": "data:text/html,grey", "display": "data:text/html,grey", "loading": false,
        "canGoBack": false, "canGoForward": false, "zoom": 1.0, "internal": false},
      "trust": {"kind": "web", "secure": false},
      "cluster": "devnet",
      "wallet": null,
      "sidebar": {"open": false, "section": "site", "width": 410.0},
      "style": {"available": false, "id": "site", "own": false, "defaultId": null, "styles": [], "userPath": ""},
      "find": null,
      "approval": null,
      "still": true,
      "queued": 0})");
    // Both values go in as given and aren't checked against each other: a null approval may come
    // with a queue above zero. Null leaves the snapshot as the literal has it, with no approval.
    snap["approval"] = approval;
    snap["queued"] = queued;
    return snap;
}

// Twelve words, as many as the null places in the "secret-phrase" payload. That payload keeps its
// nulls, as nothing here writes the words into it. If the number changes, change both.
std::vector<std::string> fixture_phrase_words()
{
    return {"velvet", "harbor", "quantum", "maple", "orbit", "lantern", "crisp", "meadow", "tundra", "saddle", "ember",
        "pivot"};
}

} // namespace vorlen::testing
