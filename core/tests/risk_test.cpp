#include "core/src/wallet/risk.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/address.h"
#include "core/src/constants.h"
#include "core/src/display.h"
#include "core/src/hex.h"
#include "core/src/json.h"
#include "core/src/wallet/decode.h"
#include "core/tests/support/instruction_bytes.h"
#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

using testing::cat;
using testing::key;
using testing::le;
using testing::short_key;

const std::string kWallet = key(1);

Bytes address_bytes(std::string_view text)
{
    Hash32 bytes = parse_builtin_address(text).bytes;
    return Bytes(bytes.begin(), bytes.end());
}

std::vector<std::string> keys(std::initializer_list<uint8_t> ns)
{
    std::vector<std::string> out;
    for (uint8_t n : ns)
        out.push_back(n == 0 ? std::string() : key(n));
    return out;
}

// The instructions of the programs' own client libraries
// (tests/vectors/gen_instructions.mjs), with the wallet as key 1.
TEST(InstructionRisks, JudgesTheClientLibrariesInstructions)
{
    static const Json vectors = testing::load_vectors("instructions.json");
    ASSERT_EQ(vectors["wallet"].get<std::string>(), kWallet);
    ProgramLabels labels = known_program_labels();
    size_t findings = 0;
    for (const Json& c : vectors["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        auto accounts = c["accounts"].get<std::vector<std::string>>();
        Bytes data = hex_decode(c["data"].get<std::string>()).value();
        auto finding = instruction_risks(
            c["program"].get<std::string>(), data, accounts, c["position"].get<size_t>(), kWallet, labels);
        if (c["risk"].is_null()) {
            EXPECT_FALSE(finding) << (finding ? finding->text : "");
            continue;
        }
        ASSERT_TRUE(finding);
        ++findings;
        EXPECT_EQ(risk_level_text(finding->level), c["risk"]["level"].get<std::string>());
        EXPECT_EQ(finding->text, c["risk"]["text"].get<std::string>());
    }
    EXPECT_GE(findings, 30u);
}

struct Case {
    std::string name;
    std::string_view program;
    Bytes data;
    std::vector<std::string> accounts;
    // Absent: no finding.
    std::optional<RiskLevel> level;
    std::string text = {};
    size_t position = 0;
};

TEST(InstructionRisks, LevelsAndTexts)
{
    const std::string spend_all_of_2 = "Lets " + short_key(4)
        + " spend all of this token from your account " + short_key(2)
        + ", whenever they like, without asking you again.";
    const std::string assign_rest = ". It could then take everything the account holds, now and later.";
    const Case cases[] = {
        // The line between a large allowance and "everything" is 2^63 - 1.
        {"approve just below the line", kTokenProgramId, cat({{4}, le(9'223'372'036'854'775'806ULL, 8)}),
            keys({2, 4, 1}), RiskLevel::Warn,
            "Lets " + short_key(4)
                + " spend up to 9,223,372,036,854,775,806 base units of this token from your account, without asking "
                  "you again."},
        {"approve at the line", kTokenProgramId, cat({{4}, le(9'223'372'036'854'775'807ULL, 8)}), keys({2, 4, 1}),
            RiskLevel::Critical, spend_all_of_2},
        {"approve of everything", kToken2022ProgramId, cat({{4}, le(~0ULL, 8)}), keys({2, 4, 1}), RiskLevel::Critical,
            spend_all_of_2},
        {"approve with 5 bytes of data", kTokenProgramId, cat({{4}, le(~0ULL, 4)}), keys({2, 4, 1}), RiskLevel::Warn,
            "Lets " + short_key(4) + " spend up to 0 base units of this token from your account, without asking you again."},
        {"approve by another owner to the wallet", kTokenProgramId, cat({{4}, le(~0ULL, 8)}), keys({2, 1, 3}), {}},
        {"approve without an owner", kTokenProgramId, cat({{4}, le(~0ULL, 8)}), keys({2, 4}), {}},
        {"approve checked reads the owner fourth", kTokenProgramId, cat({{13}, le(~0ULL, 8), {6}}), keys({2, 5, 4, 1}),
            RiskLevel::Critical, spend_all_of_2},
        {"approve checked owned by the mint position", kTokenProgramId, cat({{13}, le(~0ULL, 8), {6}}),
            keys({2, 1, 4, 3}), {}},
        {"approve of an unresolved delegate", kTokenProgramId, cat({{4}, le(10, 8)}), keys({2, 0, 1}), RiskLevel::Warn,
            "Lets ? spend up to 10 base units of this token from your account, without asking you again."},
        // An unresolved owner is no one's, even with an empty wallet text.
        {"approve by an unresolved owner", kTokenProgramId, cat({{4}, le(~0ULL, 8)}), keys({2, 4, 0}), {}},
        // SetAuthority: tag, type, then an optional new authority.
        {"set owner to no one", kTokenProgramId, {6, 2, 0}, keys({2, 1}), RiskLevel::Critical,
            "Gives ownership of your token account " + short_key(2) + " to no one. Everything in it becomes theirs."},
        {"set owner with a new key", kTokenProgramId, cat({{6, 2, 1}, Bytes(32, 9)}), keys({2, 1}), RiskLevel::Critical,
            "Gives ownership of your token account " + short_key(2) + " to " + short_key(9)
                + ". Everything in it becomes theirs."},
        {"set owner with the key cut short", kTokenProgramId, cat({{6, 2, 1}, Bytes(31, 9)}), keys({2, 1}),
            RiskLevel::Critical,
            "Gives ownership of your token account " + short_key(2) + " to no one. Everything in it becomes theirs."},
        {"set authority of the tag only", kTokenProgramId, {6}, keys({2, 1}), RiskLevel::Warn,
            "Changes an authority of " + short_key(2) + " to no one."},
        {"set freezing authority", kToken2022ProgramId, cat({{6, 1, 1}, Bytes(32, 9)}), keys({5, 1}), RiskLevel::Warn,
            "Hands a mint's freezing authority to " + short_key(9) + "."},
        {"set minting authority", kTokenProgramId, {6, 0, 0}, keys({5, 1}), RiskLevel::Warn,
            "Hands a mint's minting authority to no one."},
        {"set close authority", kTokenProgramId, cat({{6, 3, 1}, Bytes(32, 9)}), keys({2, 1}), RiskLevel::Warn,
            "Lets " + short_key(9) + " close your token account " + short_key(2) + " and keep its rent."},
        {"set authority of another", kTokenProgramId, {6, 2, 0}, keys({2, 3}), {}},
        // CloseAccount: account, destination, owner.
        {"close with the rent elsewhere", kTokenProgramId, {9}, keys({2, 3, 1}), RiskLevel::Warn,
            "Closes your token account " + short_key(2) + " and sends its rent to " + short_key(3) + ", not to you."},
        {"close with the rent to the wallet", kTokenProgramId, {9}, keys({2, 1, 1}), {}},
        {"close with two accounts", kTokenProgramId, {9}, keys({2, 1}), {}},
        {"close with the rent to an unresolved account", kTokenProgramId, {9}, keys({2, 0, 1}), RiskLevel::Warn,
            "Closes your token account " + short_key(2) + " and sends its rent to ?, not to you."},
        {"token empty data", kTokenProgramId, {}, keys({2, 4, 1}), {}},
        {"token transfer checked", kTokenProgramId, cat({{12}, le(5, 8), {6}}), keys({2, 5, 3, 1}), {}},
        {"token burn", kTokenProgramId, cat({{8}, le(5, 8)}), keys({2, 5, 1}), {}},
        {"token revoke", kTokenProgramId, {5}, keys({2, 1}), {}},
        // System program: the tag is a u32.
        {"assign to a known program", kSystemProgramId,
            cat({le(1, 4), address_bytes("JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4")}), keys({1}),
            RiskLevel::Critical, "Hands your account itself to the program Jupiter" + assign_rest},
        {"assign to the site program", kSystemProgramId, cat({le(1, 4), address_bytes(kSiteProgramId)}),
            keys({1}), RiskLevel::Critical, "Hands your account itself to the program vorlen" + assign_rest},
        {"assign to an unknown program", kSystemProgramId, cat({le(1, 4), Bytes(32, 9)}), keys({1}), RiskLevel::Critical,
            "Hands your account itself to the program " + short_key(9) + assign_rest},
        {"assign with 8 bytes of data", kSystemProgramId, cat({le(1, 4), le(0, 4)}), keys({1}), RiskLevel::Critical,
            "Hands your account itself to the program ?" + assign_rest},
        {"assign of another account", kSystemProgramId, cat({le(1, 4), Bytes(32, 9)}), keys({3, 1}), {}},
        {"assign with seed based on the wallet", kSystemProgramId, cat({le(10, 4), Bytes(40, 1)}), keys({3, 1}),
            RiskLevel::Critical,
            "Hands your account itself to another program (assign with seed). It could then take everything the account "
            "holds."},
        {"assign with seed of the wallet, based elsewhere", kSystemProgramId, cat({le(10, 4), Bytes(40, 1)}),
            keys({1, 3}), {}},
        {"advance nonce first, whoever the authority", kSystemProgramId, le(4, 4), keys({7, 8, 9}), RiskLevel::Warn,
            "Uses a durable nonce (" + short_key(7)
                + "): it never expires, so whoever holds it signed can send it whenever they like, long after you've "
                  "forgotten it."},
        {"advance nonce second", kSystemProgramId, le(4, 4), keys({7, 8, 1}), {}, {}, 1},
        {"advance nonce with no accounts", kSystemProgramId, le(4, 4), {}, RiskLevel::Warn,
            "Uses a durable nonce (?): it never expires, so whoever holds it signed can send it whenever they like, long "
            "after you've forgotten it."},
        {"system data of 3 bytes", kSystemProgramId, {1, 0, 0}, keys({1}), {}},
        {"system transfer", kSystemProgramId, cat({le(2, 4), le(~0ULL, 8)}), keys({1, 3}), {}},
        {"other program", kAssociatedTokenProgramId, {4}, keys({2, 4, 1}), {}},
    };
    ProgramLabels labels = known_program_labels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto finding = instruction_risks(c.program, c.data, c.accounts, c.position, kWallet, labels);
        if (!c.level) {
            EXPECT_FALSE(finding) << (finding ? finding->text : "");
            continue;
        }
        ASSERT_TRUE(finding);
        EXPECT_EQ(finding->level, *c.level);
        EXPECT_EQ(finding->text, c.text);
    }
}

TEST(InstructionRisks, AnEmptyWalletMatchesNoUnresolvedAccount)
{
    auto finding = instruction_risks(kTokenProgramId, cat({{4}, le(~0ULL, 8)}), keys({2, 4, 0}), 0, "", {});
    EXPECT_FALSE(finding);
}

TEST(InstructionRisks, HostileDataStaysInBounds)
{
    const std::string_view programs[] = {kSystemProgramId, kTokenProgramId, kToken2022ProgramId};
    const std::vector<std::string> account_sets[] = {{}, keys({0}), keys({1, 1, 1, 1}), keys({2, 1, 1})};
    ProgramLabels labels = known_program_labels();
    std::mt19937 random(109);
    for (int round = 0; round < 5000; ++round) {
        Bytes data(random() % 48);
        for (uint8_t& byte : data)
            byte = uint8_t(random());
        if (data.size() >= 4 && round % 2 == 0) {
            data[0] = uint8_t(random() % 16);
            data[1] = data[2] = data[3] = 0;
        }
        for (const auto& accounts : account_sets) {
            auto finding = instruction_risks(programs[round % 3], data, accounts, round % 2, kWallet, labels);
            if (finding) {
                EXPECT_LT(finding->text.size(), 300u);
            }
        }
    }
}

TEST(RiskFinding, JsonMembersInOrder)
{
    Json json = RiskFinding{RiskLevel::Critical, "All gone."};
    EXPECT_EQ(dump_json(json), R"({"level":"critical","text":"All gone."})");
    json = RiskFinding{RiskLevel::Warn, "Careful."};
    EXPECT_EQ(dump_json(json), R"({"level":"warn","text":"Careful."})");
}

TEST(RiskFinding, AddingKeepsTheFirstOfEqualFindings)
{
    std::vector<RiskFinding> findings;
    add_risk_finding(findings, {RiskLevel::Warn, "A."});
    add_risk_finding(findings, {RiskLevel::Critical, "A."});
    add_risk_finding(findings, {RiskLevel::Warn, "A."});
    add_risk_finding(findings, {RiskLevel::Warn, "B."});
    add_risk_finding(findings, {RiskLevel::Critical, "A."});
    const std::vector<RiskFinding> expected{{RiskLevel::Warn, "A."}, {RiskLevel::Critical, "A."}, {RiskLevel::Warn, "B."}};
    EXPECT_EQ(findings, expected);
}

} // namespace
} // namespace vorlen::core
