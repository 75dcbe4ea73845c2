#include "core/src/dynamic.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/hex.h"
#include "core/src/manifest.h"
#include "core/src/resolver.h"
#include "core/src/site_request.h"
#include "core/src/store.h"
#include "core/src/tx.h"
#include "core/tests/support/cluster_suite.h"
#include "core/tests/support/site_publisher.h"
#include "core/tests/support/vectors.h"

namespace vorlen::core {
namespace {

using testing::PublishedSite;
using testing::SiteContent;
using testing::SitePublisher;

const std::string kOwner = "4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T";
const std::string kLiteral = "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin";

TEST(RouteInstruction, PathAndQueryBehindTheirLengths)
{
    // After the first eight bytes each text follows its own two-byte little-endian length: 0400 is
    // 4 for "/api" (2f617069) and 0300 is 3 for "x=1" (783d31).
    EXPECT_EQ(hex_lower(route_instruction_data("/api", "x=1").value()),
        "49bdb21fe1305e8e" "0400" "2f617069" "0300" "783d31");

    // The longest text fills the two-byte length completely, ff ff being 65535. The expected size
    // adds up the eight leading bytes, the path length, the path, and the length of an empty
    // query, which is still written.
    const std::string longest(kMaxRouteText, 'a');
    auto accepted = route_instruction_data(longest, "");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->size(), 8 + 2 + kMaxRouteText + 2);
    EXPECT_EQ((*accepted)[8], 0xff);
    EXPECT_EQ((*accepted)[9], 0xff);
    // One byte too many is refused in either place: first in the path with an empty query, then in
    // the query behind a one-byte path. The limit holds for each text by itself, not for their
    // sum.
    for (const auto& [path, query] : {std::pair{longest + "a", std::string()}, std::pair{std::string("/"), longest + "a"}}) {
        auto refused = route_instruction_data(path, query);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::DynamicError);
        EXPECT_EQ(refused.error().http_status(), 414);
        EXPECT_EQ(refused.error().message(), "request is too long");
    }
}

TEST(RouteResponseBytes, StatusTypeAndBody)
{
    struct Case {
        const char* name;
        std::string hex;
        uint16_t status;
        std::string type;
        std::string body;
    };
    // Bytes are a little-endian status, one byte of type length, the type, then the body. 00 02 00
    // gives status 0x0200 = 512 and no type; c8 00 0a gives 200 and a ten-byte type, with "hello"
    // left as the body. In the third row the length c8 claims 200 bytes but four follow, so the
    // type is cut to those four and the body is empty. An invalid UTF-8 byte becomes U+FFFD.
    const Case cases[] = {
        {"status 512, nothing else", "000200", 512, "", ""},
        {"type and body", "c8000a746578742f706c61696e68656c6c6f", 200, "text/plain", "hello"},
        {"type runs past the end", "c800c861626364", 200, "abcd", ""},
        {"bad UTF-8 in the type", "2c0102ff41", 300, "\xEF\xBF\xBD" "A", ""},
        {"largest status", "ffff00", 65535, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_route_response(hex_decode(c.hex).value());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->content_type, c.type);
        EXPECT_EQ(std::string(r->body.begin(), r->body.end()), c.body);
    }
    // Status and type length need three bytes, so zero, one and two bytes are refused. The error
    // is a 502 because the handler is at fault, not the client.
    for (const std::string hex : {"", "c8", "c800"}) {
        auto r = parse_route_response(hex_decode(hex).value());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().http_status(), 502);
        EXPECT_EQ(r.error().message(), "handler returned a truncated response");
    }
}

TEST(RouteAccounts, FormDecoding)
{
    // An incomplete or non-hex escape stays in the text as written instead of failing the request.
    // A decoded byte that is not valid UTF-8 becomes U+FFFD, and %2B gives a plus that is not
    // turned into a space afterwards.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b", "a b"}, {"%41%62", "Ab"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%", "%"}, {"a%2", "a%2"},
        {"%ff", "\xEF\xBF\xBD"}, {"%2B", "+"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(form_decode(in), out) << in;
}

TEST(RouteAccounts, AddressesAndQueryParameters)
{
    // The literal comes first and the query parameter second, so the first step succeeds in each
    // case and a bad query shows only at the second step.
    const std::vector<RouteAccountSpec> specs = {
        {RouteAccountSpec::Kind::Address, kLiteral}, {RouteAccountSpec::Kind::Query, "owner"}};
    struct Case {
        const char* name;
        std::string query;
        std::optional<std::string> owner; // none: refused
    };
    // In the form-decoded name %65 is the letter e, which makes own%65r match owner. Only the
    // first matching parameter counts: a bad value there is refused even when a good one follows.
    const Case cases[] = {
        {"plain", "owner=" + kOwner + "&x=1", kOwner},
        {"empty pieces skipped", "&&x=1&&owner=" + kOwner, kOwner},
        {"the first match wins", "owner=" + kOwner + "&owner=" + kLiteral, kOwner},
        {"a name form-decoded", "own%65r=" + kOwner, kOwner},
        {"a bad first value is not passed over", "owner=nope&owner=" + kOwner, std::nullopt},
        {"plus decodes to a space", "owner=+" + kOwner, std::nullopt},
        {"missing", "x=1", std::nullopt},
        {"no value", "owner", std::nullopt},
        {"names match exactly", "Owner=" + kOwner, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cursor remembers its place between calls, and each call resolves one account. Errors
        // therefore appear only when the walk reaches the account that causes them.
        RouteAccountCursor cursor{specs, c.query};
        auto first = next_route_account(cursor);
        ASSERT_TRUE(first);
        EXPECT_EQ((*first)->to_base58(), kLiteral);
        auto second = next_route_account(cursor);
        // Missing, malformed and differently spelled parameters all end in the same 400, which
        // names the parameter the route asked for.
        if (!c.owner) {
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().http_status(), 400);
            EXPECT_EQ(second.error().message(), "query parameter owner must be an address");
            continue;
        }
        ASSERT_TRUE(second);
        EXPECT_EQ((*second)->to_base58(), *c.owner);
        // The end of the list is a success that holds no address, so a caller has to test the
        // result for an error first and for an address second.
        auto end = next_route_account(cursor);
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);
    }
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Route handlers as real programs in the cluster's VM (made by
// tests/vectors/gen_route_programs.mjs), served from one published site.
class ProgramRoutes : public testing::ClusterSuite<ProgramRoutes, 1> {
protected:
    static void SetUpTestSuite()
    {
        ClusterSuite::SetUpTestSuite();
        // An ASSERT that fails in the base set-up returns only from that function, so the failure
        // has to be tested here before the cluster is used.
        if (HasFatalFailure())
            return;
        const Json elves = testing::load_vectors("route_programs.json");
        for (const auto& [name, elf] : elves.items()) {
            // Addresses are random on each run, so tests look programs up by name in s_programs
            // instead of expecting fixed texts.
            const Address id = SitePublisher::random_address();
            testing::AccountFixture program;
            program.pubkey = id.to_base58();
            program.lamports = 10'000'000;
            // Under this loader the program account holds the ELF itself, so one executable
            // account per handler is enough; the upgradeable loader would need a second account
            // for the code.
            program.owner = "BPFLoader2111111111111111111111111111111111";
            program.executable = true;
            program.data_base64 = elf.get<std::string>();
            ASSERT_TRUE(cluster().set_account(program));
            s_programs[name] = id.to_base58();
        }
        // This has to come after the loop, since route() looks up each program in s_programs and
        // at() throws for a name that is not there yet.
        s_site = std::make_unique<PublishedSite>(publish_routed("routes"));
    }
    static void TearDownTestSuite()
    {
        // Undone in the reverse order of the set-up. As a static member the site would otherwise
        // stay alive until the process ends.
        s_site.reset();
        ClusterSuite::TearDownTestSuite();
    }

    // An entry in accounts is either an address as a string or an object such as {"query":
    // "owner"}, which takes the address from the request. By default the handler gets no accounts.
    static Json route(const std::string& path, const std::string& program, Json accounts = Json::array())
    {
        return Json{{"path", path}, {"program", s_programs.at(program)}, {"accounts", std::move(accounts)}};
    }

    // A site whose routes name every handler; its authority is funded, as
    // the authority pays for route simulations.
    static PublishedSite publish_routed(const std::string& slug)
    {
        SiteContent content;
        content.files = {{"/index.html", "<h1>home</h1>"}};
        content.extra = Json{{"routes",
            Json::array({route("/api", "page", Json::array({kLiteral, Json{{"query", "owner"}}})),
                route("/twice", "page", Json::array({kLiteral, kLiteral, Json{{"query", "owner"}}})),
                route("/s512", "status512"), route("/truncated", "truncated"), route("/short", "shortType"),
                route("/silent", "silent"), route("/fails", "fails"), route("/items/*", "page")})}};
        SitePublisher publisher(cluster(), 1024);
        PublishedSite site = publisher.publish(slug, content).value();
        // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
        // that returns the site.
        EXPECT_TRUE(cluster().call_result(0, "requestAirdrop", Json::array({site.authority.to_base58(), 1'000'000'000})));
        return site;
    }

    void SetUp() override
    {
        ClusterSuite::SetUp();
        // Each test starts with a new resolver, so nothing one test made it remember reaches the
        // next.
        m_resolver = make_resolver();
    }

    // The payers map goes from cluster name to address. Left empty, the authority of the requested
    // site pays. The endpoint is registered as localnet, the same name get() puts in its URLs.
    static std::shared_ptr<Resolver> make_resolver(std::map<std::string, Address> payers = {})
    {
        ResolverOptions options;
        options.endpoints = {{"localnet", cluster().endpoint_urls()}};
        options.route_payers = std::move(payers);
        return Resolver::create(std::move(options));
    }

    // The rest is appended to the host unchanged, so a test controls the exact spelling of path
    // and query. A null resolver means the one made in SetUp, and the default site is read from
    // s_site at each call.
    SiteResponse get(const std::string& rest, Resolver* resolver = nullptr, const PublishedSite& site = *s_site)
    {
        BlobFetchStats stats;
        return serve_site_request(resolver ? *resolver : *m_resolver,
            "sol://" + site.site.to_base58() + ".localnet" + rest, stats);
    }

    static std::string header(const SiteResponse& r, const std::string& name)
    {
        for (const auto& [n, v] : r.headers) {
            if (n == name)
                return v;
        }
        return "<none>";
    }

    // The params of the last simulateTransaction the cluster saw.
    static Json last_simulation()
    {
        // The log is searched from the newest entry back, since it also holds the other RPC calls
        // of a request. Read it right after the request in question, before another one is sent.
        Json log = cluster().requests(0).value();
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if ((*it)["method"] == "simulateTransaction")
                return (*it)["params"];
        }
        // After recording the failure it still returns two elements, a text and an object, so that
        // callers can index [0] and [1].
        ADD_FAILURE() << "no simulateTransaction was sent";
        return Json::array({"", Json::object()});
    }

    // The first parameter of simulateTransaction is the transaction in wire form as base64. It is
    // decoded with the project's own decoder; the test below also checks it with a separate one.
    static Transaction simulated_transaction()
    {
        return decode_transaction(base64_decode(last_simulation()[0].get<std::string>()).value()).value();
    }

    // Filled once for the whole suite and only read by the tests; publishing a second site reuses
    // the same programs.
    static inline std::map<std::string, std::string> s_programs;
    static inline std::unique_ptr<PublishedSite> s_site;
    std::shared_ptr<Resolver> m_resolver;
};

TEST_F(ProgramRoutes, AHandlerAnswersThroughASimulation)
{
    SiteResponse r = get("/api?owner=" + kOwner + "&x=1");
    ASSERT_EQ(r.status, 200) << text(r.body);
    EXPECT_EQ(text(r.body), "hello from the chain");
    // An answer from a handler has route set and file empty, which tells it apart from a published
    // file.
    EXPECT_FALSE(r.file);
    ASSERT_TRUE(r.route);
    EXPECT_EQ(r.route->program, s_programs.at("page"));
    ASSERT_TRUE(r.route->compute_units);
    EXPECT_GT(*r.route->compute_units, 0u);
    EXPECT_GT(r.route->slot, 0u);

    // The site's headers first, then the handler's in order.
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"content-security-policy", "x-content-type-options", "cache-control",
                         "x-vorlen-site", "x-vorlen-version", "x-vorlen-manifest", "x-vorlen-cluster", "content-type",
                         "x-vorlen-handler", "x-vorlen-compute-units", "x-vorlen-slot"}));
    EXPECT_EQ(header(r, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "cache-control"), "no-store");
    EXPECT_EQ(header(r, "x-vorlen-handler"), s_programs.at("page"));
    EXPECT_EQ(header(r, "x-vorlen-compute-units"), std::to_string(*r.route->compute_units));
    EXPECT_EQ(header(r, "x-vorlen-slot"), std::to_string(r.route->slot));

    const Json params = last_simulation();
    std::vector<std::string> keys;
    for (const auto& [key, value] : params[1].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"encoding", "sigVerify", "replaceRecentBlockhash", "commitment"}));
    // The transaction goes out unsigned, so sigVerify has to be false, and replaceRecentBlockhash
    // lets the node use a current blockhash in place of the one in the message.
    EXPECT_EQ(params[1], (Json{{"encoding", "base64"}, {"sigVerify", false}, {"replaceRecentBlockhash", true},
                             {"commitment", "confirmed"}}));

    // An independent reader sees the message the route should build.
    FILE* pipe = popen(("node " VORLEN_SOURCE_DIR "/tests/vectors/decode_transaction.mjs "
                           + params[0].get<std::string>())
                           .c_str(),
        "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[4096];
    // The output is read to its end before pclose, and the exit status is checked before parsing,
    // so a failing script is reported as such and not as bad JSON.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    const Json decoded = parse_json(out).value();
    const std::string query = "owner=" + kOwner + "&x=1";
    // The payer is the only signer and stands at index 0. The literal, the owner and the program
    // follow as 1, 2 and 3, all read-only and unsigned, which gives the 3 in the header, the
    // accounts [1, 2] and the program index 3. The signature is 64 zero bytes, written as 128 hex
    // digits.
    const Json expected = {
        {"version", 0},
        {"signatures", Json::array({std::string(128, '0')})},
        {"header", {{"numRequiredSignatures", 1}, {"numReadonlySignedAccounts", 0}, {"numReadonlyUnsignedAccounts", 3}}},
        {"accountKeys", Json::array({s_site->authority.to_base58(), kLiteral, kOwner, s_programs.at("page")})},
        {"recentBlockhash", "11111111111111111111111111111111"},
        {"instructions", Json::array({Json{{"programIdIndex", 3}, {"accounts", Json::array({1, 2})},
                             {"data", hex_lower(route_instruction_data("/api", query).value())}}})},
        {"addressTableLookups", 0},
    };
    EXPECT_EQ(decoded, expected) << decoded.dump(2);
}

TEST_F(ProgramRoutes, HandlerOutcomes)
{
    struct Case {
        std::string path;
        uint16_t status;
        std::string message; // empty for an answer
        std::string body_part;
    };
    const std::string silent = s_programs.at("silent");
    const std::string fails = s_programs.at("fails");
    // A status chosen by the handler is passed on even when it is as unusual as 512, while a
    // handler that fails or says nothing becomes a 502 whose page includes its program log. Quotes
    // appear as &quot; because the message is searched for in the HTML body. The last row shows
    // that the wildcard spans several path segments.
    const Case cases[] = {
        {"/s512", 512, "", ""},
        {"/short", 200, "", ""},
        {"/truncated", 502, "handler returned a truncated response", ""},
        {"/silent", 502, "handler " + silent + " returned no response", "Program " + silent + " success"},
        {"/fails", 502, "handler " + fails + " failed: {&quot;InstructionError&quot;:[0,{&quot;Custom&quot;:1}]}",
            "Program log: handler broke: no such item"},
        {"/items/7/detail", 200, "", "hello from the chain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SiteResponse r = get(c.path);
        EXPECT_EQ(r.status, c.status);
        if (c.message.empty()) {
            EXPECT_FALSE(r.error_kind);
            EXPECT_TRUE(r.route);
            EXPECT_EQ(text(r.body), c.body_part);
        } else {
            EXPECT_EQ(r.error_kind, "DynamicError");
            EXPECT_NE(text(r.body).find(c.message), std::string::npos) << text(r.body);
            // An empty body_part is found in any text, so the /truncated row really checks only
            // its message.
            EXPECT_NE(text(r.body).find(c.body_part), std::string::npos) << text(r.body);
        }
    }
    EXPECT_EQ(header(get("/s512"), "content-type"), "");
    EXPECT_EQ(header(get("/short"), "content-type"), "abcd");
}

TEST_F(ProgramRoutes, RequestsRefusedBeforeTheSimulation)
{
    // Both texts pass the limit by their prefixes: the query by the two bytes of "x=", the path by
    // the seven of "/items/".
    const std::string long_query = "x=" + std::string(kMaxRouteText, 'q');
    const std::string long_path = "/items/" + std::string(kMaxRouteText, 'p');
    struct Case {
        std::string rest;
        uint16_t status;
        std::string message;
    };
    // Accounts are resolved before the length is checked. The same long query therefore gives 400
    // when owner is missing and 414 once a valid owner stands before it.
    const Case cases[] = {
        {"/api", 400, "query parameter owner must be an address"},
        {"/api?owner=+" + kOwner, 400, "query parameter owner must be an address"},
        {"/api?" + long_query, 400, "query parameter owner must be an address"},
        {"/api?owner=" + kOwner + "&" + long_query, 414, "request is too long"},
        {long_path, 414, "request is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The log is emptied for each case so that a simulation from an earlier request cannot be
        // mistaken for one of this request. Other calls may still appear in it.
        ASSERT_TRUE(cluster().clear_requests());
        SiteResponse r = get(c.rest);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error_kind, "DynamicError");
        EXPECT_EQ(r.error_message, c.message);
        const Json log = cluster().requests(0).value();
        for (const Json& request : log)
            EXPECT_NE(request["method"], "simulateTransaction");
    }
    // The path is sent decoded, the query as written.
    ASSERT_TRUE(get("/items/a%20b?q=a%20b").route);
    EXPECT_EQ(simulated_transaction().message.instructions.at(0).data,
        route_instruction_data("/items/a b", "q=a%20b").value());
}

TEST_F(ProgramRoutes, KeysListedOnceAndPayers)
{
    // The literal twice, and the payer and program among the accounts.
    const std::string payer = s_site->authority.to_base58();
    ASSERT_EQ(get("/twice?owner=" + payer).status, 200);
    Message m = simulated_transaction().message;
    // The route names literal, literal, payer. The message lists each key once as payer 0, literal
    // 1, program 2, so the instruction refers to them as 1, 1, 0. Of the three keys one signs,
    // which leaves two read-only unsigned.
    EXPECT_EQ(address_texts(m.account_keys), (std::vector<std::string>{payer, kLiteral, s_programs.at("page")}));
    EXPECT_EQ(m.instructions.at(0).accounts, (Bytes{1, 1, 0}));
    EXPECT_EQ(m.instructions.at(0).program_id_index, 2);
    EXPECT_EQ(m.num_readonly_unsigned, 2);

    ASSERT_EQ(get("/twice?owner=" + s_programs.at("page")).status, 200);
    // With the program itself as owner the third account points at the program's own key, index 2.
    EXPECT_EQ(simulated_transaction().message.instructions.at(0).accounts, (Bytes{1, 1, 2}));

    // A second site pays with its own authority; a configured payer wins.
    PublishedSite other = publish_routed("routes-two");
    ASSERT_EQ(get("/s512", nullptr, other).status, 512);
    EXPECT_EQ(simulated_transaction().message.account_keys.at(0), other.authority);
    // The payer is set per cluster and takes precedence over the authority of the second site. The
    // first site's authority serves here because publish_routed has already funded it.
    auto paid = make_resolver({{"localnet", s_site->authority}});
    ASSERT_EQ(get("/s512", paid.get(), other).status, 512);
    EXPECT_EQ(simulated_transaction().message.account_keys.at(0), s_site->authority);
}

TEST_F(ProgramRoutes, AnswersOnlyANodeCouldGive)
{
    // Return data left by an inner call of another program.
    ASSERT_TRUE(cluster().set_fault(0, Json{{"mode", "returnFrom"}, {"program", kLiteral}}));
    // The return data now carries another program's id, so it does not count as the handler's
    // answer even though the handler ran.
    SiteResponse foreign = get("/s512");
    EXPECT_EQ(foreign.status, 502);
    EXPECT_EQ(foreign.error_message, "handler " + s_programs.at("status512") + " returned no response");
    // The fault would otherwise also change the requests that follow.
    ASSERT_TRUE(cluster().clear_fault(0));

    const std::string program = s_programs.at("status512");
    // Makes the cluster answer simulateTransaction with the given value and context, then requests
    // /s512. Other RPC methods are not named in the fault, so the site is still found as usual.
    auto answer = [&](Json value, Json context = Json{{"slot", 77}}) {
        Json result = {{"context", std::move(context)}, {"value", std::move(value)}};
        EXPECT_TRUE(cluster().set_fault(0, Json{{"mode", "answer"}, {"method", "simulateTransaction"}, {"result", result}}));
        return get("/s512");
    };
    // Builds returnData under the handler's own program id, so the answer passes the check that
    // the foreign one above fails.
    auto data = [&](const std::string& bytes) {
        return Json{{"data", Json::array({base64_encode(as_bytes(bytes)), "base64"})}, {"programId", program}};
    };

    // The length 3 is needed because the bytes contain zeros, at which a plain literal would end.
    // They parse as status 512 with no type. Without unitsConsumed the header is still sent, but
    // empty.
    SiteResponse bare = answer(Json{{"err", nullptr}, {"returnData", data(std::string("\x00\x02\x00", 3))}});
    EXPECT_EQ(bare.status, 512);
    EXPECT_EQ(header(bare, "x-vorlen-compute-units"), "");
    EXPECT_EQ(header(bare, "x-vorlen-slot"), "77");
    EXPECT_FALSE(bare.route->compute_units);

    // A negative unit count is treated like a missing one, and a context without a slot is
    // reported as slot 0.
    SiteResponse no_slot = answer(Json{{"returnData", data(std::string("\x00\x02\x00", 3))}, {"unitsConsumed", -1}}, Json::object());
    EXPECT_EQ(header(no_slot, "x-vorlen-slot"), "0");
    EXPECT_EQ(header(no_slot, "x-vorlen-compute-units"), "");

    // Data that is not base64 ends in the same error as data that is too short. There is no err
    // field either, and its absence is not taken for a failed program.
    SiteResponse broken = answer(Json{{"returnData", Json{{"data", Json::array({"not base64!"})}, {"programId", program}}}});
    EXPECT_EQ(broken.error_message, "handler returned a truncated response");

    // The length 0d is 13, which covers "text/html", the line break and "x:". Passed on, the break
    // would start a new header line, so the whole answer is refused.
    SiteResponse injected = answer(Json{{"returnData", data(std::string("\xc8\x00\x0dtext/html\r\nx:", 16))}});
    EXPECT_EQ(injected.status, 502);
    EXPECT_EQ(injected.error_message,
        "handler " + program + " returned a content type that is not valid header text");
}

TEST_F(ProgramRoutes, TooManyAccountsForOneMessage)
{
    // An instruction refers to accounts by one-byte index, so a message can address 256 keys.
    // These 256 random addresses plus payer and program make 258.
    Json accounts = Json::array();
    for (int i = 0; i < 256; ++i)
        accounts.push_back(SitePublisher::random_address().to_base58());
    SiteContent content;
    content.files = {{"/index.html", "home"}};
    content.extra = Json{{"routes", Json::array({route("/wide", "page", accounts)})}};
    SitePublisher publisher(cluster(), 1 << 16);
    auto site = publisher.publish("wide", content);
    ASSERT_TRUE(site) << site.error().message();
    SiteResponse r = get("/wide", nullptr, *site);
    // A 502, not a 4xx, because the site's route is too wide and no change to the request would
    // help.
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.error_message,
        "route of " + s_programs.at("page") + " names more than 256 accounts, more than one message can hold");
}

} // namespace
} // namespace vorlen::core
