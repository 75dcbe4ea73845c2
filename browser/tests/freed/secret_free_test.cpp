// No freed memory block holds the wallet's password or recovery phrase:
// this program replaces free() with one that looks into every block before
// handing it back, while the test names what must not be there. Every
// buffer that held a secret has to be zeroed before it is released.
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/src/flows/approval_queue.h"
#include "browser/src/flows/setup_prompt.h"
#include "support/flows_fixture.h"

extern "C" void __libc_free(void* block);

namespace {

// What the replaced free() looks for: fixed storage, never on the heap, so
// the search itself allocates and frees nothing.
struct Needles {
    std::array<std::array<char, 256>, 2> text{};
    std::array<size_t, 2> size{};
    std::atomic<bool> armed = false;
    std::atomic<int> found = 0;
};
Needles g_needles;

void look_into(void* block)
{
    const size_t size = malloc_usable_size(block);
    for (size_t i = 0; i < g_needles.size.size(); ++i) {
        const size_t n = g_needles.size[i];
        if (n && memmem(block, size, g_needles.text[i].data(), n))
            g_needles.found.fetch_add(1);
    }
}

} // namespace

extern "C" void free(void* block)
{
    if (block && g_needles.armed.load(std::memory_order_acquire))
        look_into(block);
    __libc_free(block);
}

namespace vorlen::browser {
namespace {

using testing::FlowsFixture;

void arm(std::string_view first, std::string_view second = {})
{
    g_needles.armed = false;
    for (size_t i = 0; i < 2; ++i) {
        const std::string_view text = i == 0 ? first : second;
        ASSERT_LT(text.size(), g_needles.text[i].size());
        std::memcpy(g_needles.text[i].data(), text.data(), text.size());
        g_needles.size[i] = text.size();
    }
    g_needles.found = 0;
    g_needles.armed = true;
}

int disarm()
{
    g_needles.armed = false;
    g_needles.text = {};
    g_needles.size = {};
    return g_needles.found.load();
}

TEST(SecretsInFreedMemory, TheReplacedFreeSeesAPlainCopy)
{
    // The check itself: a copy freed without zeroing is found.
    arm("a plainly freed password");
    {
        std::string copy("a plainly freed password, in a string long enough for the heap");
    }
    EXPECT_EQ(disarm(), 1);
}

TEST(SecretsInFreedMemory, NeitherThePasswordNorThePhraseIsLeftBehind)
{
    FlowsFixture f;
    App& app = f.app;
    static constexpr char kPassword[] = "a distinctive wallet password";
    // From the dialog's answer through the wallet job that creates the
    // wallet, the password is only ever freed zeroed.
    arm(kPassword);
    start_setup_flow(app);
    answer_approval(app, app.approvals.front().id, true,
        DialogReplyFields{core::secret_from_text(kPassword), core::secret_from_text(kPassword), {}});
    ASSERT_EQ(f.run_jobs(), 1u);
    EXPECT_EQ(disarm(), 0) << "a freed block held the password";
    ASSERT_EQ(f.head()["kind"], "secret");

    // The phrase the secret approval shows, and its first three words.
    std::array<char, 256> phrase{};
    std::array<char, 64> three{};
    {
        auto revealed = approval_secret(app, app.approvals.front().id);
        ASSERT_TRUE(revealed && revealed->words.size() == 12);
        size_t at = 0;
        for (size_t i = 0; i < 12; ++i) {
            const std::string_view word = core::secret_text(revealed->words[i]);
            if (i)
                phrase[at++] = ' ';
            std::memcpy(phrase.data() + at, word.data(), word.size());
            at += word.size();
            if (i == 2)
                std::memcpy(three.data(), phrase.data(), at);
        }
    }
    arm(phrase.data(), three.data());
    // Shown, approved as written down, the wallet file saved: the record
    // and every copy handed to the chrome leave zeroed.
    auto shown = approval_secret(app, app.approvals.front().id);
    shown.reset();
    answer_approval(app, app.approvals.front().id, true, std::nullopt);
    EXPECT_TRUE(app.approvals.empty());
    f.run_jobs();
    EXPECT_EQ(f.status()["backedUp"], true);
    EXPECT_EQ(disarm(), 0) << "a freed block held the phrase";
    phrase.fill(0);
    three.fill(0);
}

} // namespace
} // namespace vorlen::browser
