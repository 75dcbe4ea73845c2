/*
 * Checks how a CoreError maps to an HTTP status, what it carries, and how TRY hands errors up
 * through nested calls. The small functions half, check_even and quarter exist only to give TRY a
 * value, a void result and a chain to work on.
 */
#include "core/src/error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlen::core {
namespace {

TEST(CoreError, StatusComesFromTheKindExceptForDynamicErrors)
{
    // Only DynamicError takes its status from the field. The RpcError row passes 414 as well and
    // still gives 502, which is fixed by its kind.
    struct Case {
        ErrorKind kind;
        uint16_t status_field;
        uint16_t expected;
    } cases[] = {
        {ErrorKind::SolUrlError, 0, 400},
        {ErrorKind::NotFoundError, 0, 404},
        {ErrorKind::AccountError, 0, 404},
        {ErrorKind::IntegrityError, 0, 502},
        {ErrorKind::QuorumError, 0, 502},
        {ErrorKind::ManifestError, 0, 502},
        {ErrorKind::RpcError, 414, 502},
        {ErrorKind::DynamicError, 414, 414},
        {ErrorKind::DynamicError, 400, 400},
        {ErrorKind::Error, 0, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(error_kind_name(c.kind)));
        EXPECT_EQ(CoreError(c.kind, "x", c.status_field).http_status(), c.expected);
    }
}

TEST(CoreError, MakeCoreErrorCarriesOnlyKindAndMessage)
{
    CoreError e = make_core_error(ErrorKind::RpcError, "getSlot: boom", 414);
    EXPECT_EQ(e.kind(), ErrorKind::RpcError);
    EXPECT_EQ(e.message(), "getSlot: boom");
    EXPECT_TRUE(e.details().empty());
    EXPECT_EQ(e.data(), nullptr);
    EXPECT_EQ(e.http_status(), 502);

    // The data keeps insertion order, so b is dumped before a; the default nlohmann json type
    // would sort the keys.
    e.set_data(nlohmann::ordered_json{{"b", 1}, {"a", 2}});
    ASSERT_NE(e.data(), nullptr);
    EXPECT_EQ(e.data()->dump(), R"({"b":1,"a":2})");
}

TEST(CoreError, KindNamesAndDefaultTexts)
{
    EXPECT_EQ(error_kind_name(ErrorKind::QuorumError), "QuorumError");
    EXPECT_EQ(error_kind_default_text(ErrorKind::QuorumError), "RPC endpoints disagree");
    EXPECT_EQ(error_kind_default_text(ErrorKind::SolUrlError), "not a sol:// address");
    EXPECT_EQ(error_kind_default_text(ErrorKind::DynamicError), "program route failed");
}

Result<int> half(int n)
{
    if (n % 2 != 0)
        return fail(ErrorKind::Error, "odd");
    return n / 2;
}

Result<void> check_even(int n)
{
    if (n % 2 != 0)
        return fail(ErrorKind::Error, "odd");
    return {};
}

Result<int> quarter(int n)
{
    // TRY is used in three ways here: as a statement on a void result, as an initializer, and
    // inside a return.
    TRY(check_even(n));
    int h = TRY(half(n));
    return TRY(half(h));
}

TEST(CoreError, TryPropagatesTheFirstError)
{
    // 8 becomes 4 and then 2. 6 passes check_even but its half, 3, fails in the second call to
    // half, while 7 already stops at check_even.
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().message(), "odd");
    EXPECT_EQ(quarter(7).error().message(), "odd");
}

} // namespace
} // namespace vorlen::core
