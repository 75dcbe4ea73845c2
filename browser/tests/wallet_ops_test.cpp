// The wallet operations an approved approval runs, and the small rules
// around them: which kinds sign, how an address is shortened, and texts no
// keyboard makes.
#include "browser/src/flows/wallet_ops.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/approval.h"
#include "browser/src/flows/approval_queue.h"
#include "core/src/wallet/wallet.h"
#include "support/flows_fixture.h"

namespace vorlen::browser {
namespace {

using testing::FlowsFixture;
using testing::WalletState;

// The kind has to be a JSON string that matches exactly: a capital letter, a trailing space or an
// array around the right word all count as not signing. A payload that is no object, such as a
// bare string or null, has to answer false as well.
TEST(WalletOps, OnlyTheSigningKindsSign)
{
    struct Case {
        const char* payload;
        bool signing;
    };
    const std::vector<Case> cases{
        {R"({"kind":"signin"})", true},
        {R"({"kind":"message"})", true},
        {R"({"kind":"transaction"})", true},
        {R"({"kind":"setup"})", false},
        {R"({"kind":"secret"})", false},
        {R"({"kind":"touchid"})", false},
        {R"({"kind":"Transaction"})", false},
        {R"({"kind":"transaction "})", false},
        {R"({"kind":["transaction"]})", false},
        {R"({"mode":"transaction"})", false},
        {R"("transaction")", false},
        {R"(null)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        auto payload = core::parse_json(c.payload);
        ASSERT_TRUE(payload);
        EXPECT_EQ(is_signing_approval(*payload), c.signing);
    }
}

TEST(WalletOps, AnAddressIsShortenedBetweenWholeCharacters)
{
    struct Case {
        std::string text;
        std::string brief;
    };
    // Length is counted in bytes, cuts in characters. Ten bytes stay whole and eleven become four
    // characters, the ellipsis and four more. Three euro signs, a space and an "a" are eleven
    // bytes but five characters, so the two ends overlap and the short form comes out longer than
    // the text.
    const std::vector<Case> cases{
        {"", ""},
        {"abcdefghij", "abcdefghij"},
        {"abcdefghijk", "abcd\u2026hijk"},
        {"HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk", "HAgk\u2026Kpqk"},
        // Ten bytes in four characters stay whole; eleven are cut by
        // characters, never inside one.
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"\u20ac\u20ac\u20ac a", "\u20ac\u20ac\u20ac \u2026\u20ac\u20ac a"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u2026\u00e9\u00e9\u00e9\u00e9"},
        {"\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604",
            "\U0001F600\U0001F601\U0001F602\U0001F603\u2026\U0001F601\U0001F602\U0001F603\U0001F604"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(brief_address(c.text), c.brief);
    }
}

TEST(WalletOps, APasswordNoKeyboardTypesStillOpensOnlyItsWallet)
{
    // 100,000 characters with a U+0000 and a U+202E (right-to-left
    // override) inside: the whole text is the password, byte for byte.
    std::string password(100'000, 'p');
    // Set by index, as a zero inside a C string literal would end the text there.
    password[10] = '\0';
    // U+202E takes three bytes in UTF-8, so it replaces three and the size stays at 100,000.
    password.replace(500, 3, "\u202e");
    ASSERT_EQ(password.size(), 100'000u);

    FlowsFixture f(WalletState::None);
    App& app = f.app;
    app.slots.start_setup_flow(app);
    ASSERT_EQ(f.head()["mode"], "create");
    answer_approval(app, app.approvals.front().id, true,
        DialogReplyFields{core::secret_from_text(password), core::secret_from_text(password), {}});
    // The status is read only after the jobs the answer started have run.
    f.run_jobs();
    ASSERT_EQ(f.status()["state"], "unlocked");

    struct Case {
        const char* name;
        std::string text;
        bool opens;
    };
    std::string without_override = password;
    without_override.replace(500, 3, "ppp");
    std::string one_more = password + "p";
    // Each wrong text is what a lossy reading would leave: one ended by the zero byte, one with
    // the override filtered out, one that ignores extra length.
    const std::vector<Case> cases{
        {"cut at the U+0000", password.substr(0, 10), false},
        {"the override left out", without_override, false},
        {"one character more", one_more, false},
        {"the same text", password, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto guard = app.wallet->lock();
        // Setup left the wallet unlocked, so every row locks it first; otherwise a refused
        // password could not be told from an accepted one.
        core::lock_wallet(*guard);
        auto unlocked = core::unlock_wallet(*guard, c.text);
        EXPECT_EQ(unlocked.has_value(), c.opens);
    }
}

} // namespace
} // namespace vorlen::browser
