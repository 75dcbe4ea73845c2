// The check of a send's recipient: what the typed text stands for and what
// the send screen must refuse, warn about or mention.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/json.h"
#include "core/src/pda.h"
#include "core/src/quorum.h"
#include "core/src/resolution.h"
#include "core/src/text.h"
#include "core/src/wallet/decode.h"
#include "core/src/wallet/transfer.h"

namespace vorlen::core {

namespace {

// A token account of Token-2022 carries an account-type byte and the
// immutable-owner extension that the associated token program adds.
constexpr uint64_t kTokenAccountSize = 165;
// The 165 base bytes plus 1 for the account type and 4 for the extension's type and length, which
// has no data of its own: 170.
constexpr uint64_t kToken2022AccountSize = 170;
// Mainnet's rent of a classic token account, for a node that gives no rent.
constexpr uint64_t kDefaultTokenAccountRent = 2'039'280;

// The owner recorded in a `.sol` name's account: bytes 32-63 of the name
// service record header. Every endpoint must agree on it.
Result<Address> name_owner(const RecipientReads& reads, const std::string& name)
{
    // The account's address is worked out from the name alone, so the network is asked only what
    // that account holds.
    Address account = TRY(sns_name_account(name));
    std::array<Address, 1> addresses{account};
    QuorumRead read = TRY(quorum_fetch(reads.pool, addresses, reads.commitment, reads.clock));
    // One address was asked for, so only the front entry matters. A null entry means the account
    // doesn't exist, which is reported as an unregistered name rather than as a failed read.
    if (read.accounts.empty() || !read.accounts.front())
        return fail(ErrorKind::Error, fmt::format("{} isn't registered on this cluster.", name));
    const Bytes& data = read.accounts.front()->data;
    // The owner ends at byte 64, so shorter data would make the subspan below run past the end.
    if (data.size() < 64)
        return fail(ErrorKind::Error, fmt::format("{}'s name account is malformed.", name));
    return Address::from(ByteView(data).subspan(32, 32));
}

// What has been learned so far, gathered by judge_account and check_recipient and copied into the
// answer at the end. The order within each list is the order in the answer.
struct Findings {
    std::vector<std::string> blockers;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
    // Set when the recipient is itself a token account for the token being sent. The tokens then
    // go straight to it, and no associated account is looked up or created.
    bool direct = false;
};

// What the recipient account itself says: a program, a mint, a token
// account, an account of some other program.
void judge_account(const Json& account, const std::optional<RecipientToken>& token, Findings& findings)
{
    // Tested before the owner, because a program's account also has an owner (its loader) and
    // would otherwise get only the milder warning at the end.
    if (const Json& executable = json_member(account, "executable"); executable.is_boolean() && executable.get<bool>()) {
        findings.blockers.push_back("This is a program, not a wallet. Anything sent to it is likely lost.");
        return;
    }
    // A plain wallet belongs to the system program, and an address with no account yet has no
    // owner at all. Neither gives anything to report.
    auto owner = json_string(account, "owner");
    if (!owner || owner->empty() || *owner == kSystemProgramId)
        return;
    // The node fills in "parsed" only for programs whose data it can decode. For others the type
    // stays empty and the account falls through to the general warning.
    const Json& parsed = json_member(json_member(account, "data"), "parsed");
    std::string type = json_string(parsed, "type").value_or("");
    bool token_owned = *owner == kTokenProgramId || *owner == kToken2022ProgramId;
    if (token_owned && type == "mint") {
        findings.blockers.push_back("This is a token's mint, not a wallet. Anything sent to it is lost.");
        return;
    }
    if (token_owned && type == "account") {
        const Json& info = json_member(parsed, "info");
        auto holder = json_string(info, "owner");
        // With no token, as in a send of SOL, the first test fails and a token account is refused
        // whatever its mint. With a token, only an account of that same mint is accepted.
        if (token && json_string(info, "mint") == token->mint.to_base58()) {
            findings.notes.push_back(fmt::format("A token account for this token, owned by {}.", short_address(holder)));
            findings.direct = true;
        } else {
            findings.blockers.push_back(fmt::format(
                "This is a token account, not a wallet: send to its owner, {}, instead.", holder.value_or("")));
        }
        return;
    }
    // Reached by accounts of other programs, and by accounts of the token programs that are
    // neither a mint nor a token account. An owner without a known label is shown by its shortened
    // address.
    ProgramLabels labels = known_program_labels();
    auto label = labels.find(*owner);
    findings.warnings.push_back(fmt::format("This account belongs to the {} program, not a person's wallet. Send here "
                                            "only if that's what you mean to do.",
        label != labels.end() ? label->second : short_address(*owner)));
}

} // namespace

// Fails only when the text names no address or a read fails. A recipient that must be refused is
// still a successful result, with the reason in "blockers", so the caller has to look there before
// sending.
Result<RecipientCheck> check_recipient(const RecipientReads& reads, std::string_view text, const Address& sender,
    const std::optional<RecipientToken>& token, std::span<const OwnAccount> own_accounts,
    std::span<const std::string> past_recipients)
{
    if (reads.pool.empty())
        return fail(ErrorKind::RpcError, "no RPC endpoints to read from");
    // The first endpoint answers the plain reads below. Only the owner of a name goes through the
    // quorum, since that answer decides where the money goes.
    RpcClient& client = *reads.pool.front();
    const std::string input(trim_blanks(text));
    const std::string lower = ascii_lower(input);
    std::optional<std::string> name;
    Address recipient;
    if (lower.ends_with(".sol")) {
        // The lowercase form is used for names only. Base58 tells upper from lower case, so an
        // address is parsed from the text as typed.
        name = lower;
        recipient = TRY(name_owner(reads, lower));
    } else if (auto parsed = parse_base58_address(input)) {
        recipient = *parsed;
    } else {
        return fail(ErrorKind::Error, kNotAnAddressText);
    }
    const std::string address = recipient.to_base58();

    Findings findings;
    // Who the recipient looks like: how to name them, and their address.
    std::optional<std::pair<std::string, std::string>> lookalike;
    if (name)
        findings.notes.push_back(fmt::format("{} belongs to {}.", *name, short_address(address)));
    std::optional<std::string> own;
    for (const OwnAccount& account : own_accounts) {
        if (account.address == address) {
            own = account.label;
            break;
        }
    }
    // The sender is usually one of the own accounts too, so it is tested first and gets the
    // warning instead of the note. The label found above stays set either way and is returned as
    // "own".
    if (recipient == sender)
        findings.warnings.push_back("This is the account you're sending from.");
    else if (own)
        findings.notes.push_back(fmt::format("Your account “{}”.", *own));
    if (list_contains_str(address, past_recipients))
        findings.notes.push_back("You've sent to this address before.");
    // Own accounts are compared before past recipients and the first match wins, so an address
    // resembling both is described by the user's own account.
    for (const OwnAccount& account : own_accounts) {
        if (looks_alike(account.address, address)) {
            lookalike.emplace(fmt::format("your account “{}”", account.label), account.address);
            break;
        }
    }
    if (!lookalike) {
        for (const std::string& past : past_recipients) {
            if (looks_alike(past, address)) {
                lookalike.emplace("an address you've sent to", past);
                break;
            }
        }
    }
    if (lookalike) {
        // Put at the front so that it comes before warnings already gathered, such as the one
        // about the sending account.
        findings.warnings.insert(findings.warnings.begin(),
            fmt::format("Looks like {} ({}) but isn't: scammers send small amounts from lookalike addresses so you "
                        "copy theirs. Check every character.",
                lookalike->first, short_address(lookalike->second)));
    }
    // A public key is a point on the ed25519 curve, while program-derived addresses are chosen to
    // lie off it, so no private key can exist for them.
    if (!is_on_curve(recipient.bytes))
        findings.warnings.push_back("No one holds a key for this address (it's a program address): only its program "
                                    "can move what's sent here.");

    Json answer = TRY(rpc_call(client, "getMultipleAccounts",
        Json::array({Json::array({address}), {{"encoding", "jsonParsed"}, {"commitment", "confirmed"}}})));
    // Static because the reference below may bind to it. It stands in for a missing account, so
    // later lookups see null and the balance becomes 0.
    static const Json missing;
    const Json& value = json_member(answer, "value");
    const Json& account = value.is_array() && !value.empty() ? value.front() : missing;
    const uint64_t lamports = json_u64(json_member(account, "lamports")).value_or(0);
    judge_account(account, token, findings);

    // A balance already proves use, which saves the second request. An empty address may still
    // have a history, so one signature is enough to count it as used.
    bool used = lamports > 0;
    if (!used) {
        Json signatures = TRY(rpc_call(client, "getSignaturesForAddress", Json::array({address, {{"limit", 1}}})));
        used = signatures.is_array() && !signatures.empty();
        if (!used && !own)
            findings.warnings.push_back("This address has never been used. Check it with whoever gave it to you.");
    }

    Json creates = nullptr;
    // Skipped when a blocker was found, since the send won't go ahead, and when the tokens go
    // directly to a token account.
    if (token && !findings.direct && findings.blockers.empty()) {
        Address destination = associated_token_address(recipient, token->mint, token->token_program);
        // Only the account's existence matters, so the slice of length 0 keeps its data out of the
        // reply.
        Json existing = TRY(rpc_call(client, "getAccountInfo",
            Json::array({destination.to_base58(),
                {{"encoding", "base64"}, {"commitment", "confirmed"}, {"dataSlice", {{"offset", 0}, {"length", 0}}}}})));
        if (json_member(existing, "value").is_null()) {
            // Rent grows with size, so the node is asked for 170 bytes under Token-2022 and 165
            // under the classic program.
            bool token_2022 = token->token_program == parse_builtin_address(kToken2022ProgramId);
            Json rent = TRY(rpc_call(client, "getMinimumBalanceForRentExemption",
                Json::array({token_2022 ? kToken2022AccountSize : kTokenAccountSize})));
            uint64_t lamports_needed = json_u64(rent).value_or(kDefaultTokenAccountRent);
            // Stays null when nothing has to be created; otherwise "createsAccount" carries the
            // rent in lamports. With the default of 2,039,280 that is 0.00203928 SOL.
            creates = lamports_needed;
            findings.notes.push_back(fmt::format(
                "They have no account for this token yet: sending makes one, for {} of rent paid by you.",
                format_sol(lamports_needed)));
        }
    }

    Json check = Json::object();
    check["input"] = input;
    check["address"] = address;
    check["name"] = json_opt_string(name);
    check["own"] = json_opt_string(own);
    check["lamports"] = lamports;
    check["used"] = used;
    check["direct"] = findings.direct;
    check["createsAccount"] = creates;
    check["blockers"] = findings.blockers;
    check["warnings"] = findings.warnings;
    check["notes"] = findings.notes;
    return check;
}

} // namespace vorlen::core
