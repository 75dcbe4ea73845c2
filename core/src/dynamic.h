#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/address.h"
#include "core/src/bytes.h"
#include "core/src/error.h"
#include "core/src/site_response.h"

namespace vorlen::core {

// Program-backed routes: a request path answered by simulating the route's
// on-chain program and turning its return data into status, content type
// and body. Nothing is signed or sent.

class Resolver;
struct ProgramRoute;
struct RouteAccountSpec;
struct SiteResolution;

// What a route answer was made of, for the browser's page information.
struct RouteServed {
    std::optional<uint64_t> compute_units;
    std::string program;
    uint64_t slot = 0;
};

struct RouteAnswer {
    uint16_t status = 200;
    HeaderList headers;
    Bytes body;
    RouteServed served;
};

// The first eight bytes of every route instruction.
inline constexpr std::array<uint8_t, 8> kRouteDiscriminator = {0x49, 0xbd, 0xb2, 0x1f, 0xe1, 0x30, 0x5e, 0x8e};
// Path and query each travel behind a u16 length.
inline constexpr size_t kMaxRouteText = 65535;

// Walks a route's account list against the request query (without "?").
struct RouteAccountCursor {
    std::span<const RouteAccountSpec> specs;
    std::string_view query;
    size_t next = 0;
};

// The next account of the route: a fixed address, or the address in the
// first query parameter whose form-decoded name matches. None when the list
// is done; a missing or bad parameter is a DynamicError 400.
[[nodiscard]] Result<std::optional<Address>> next_route_account(RouteAccountCursor& cursor);

// application/x-www-form-urlencoded decoding of one name or value: "+" is a
// space, %XX escapes are decoded, broken escapes stay as written; the bytes
// are read as UTF-8 with U+FFFD for bad sequences.
std::string form_decode(std::string_view text);

struct RouteResponse {
    uint16_t status = 0;
    std::string content_type;
    Bytes body;
};

// A handler's return data: u16 status, a length byte, the content type, the
// body. A short content type is cut at the end of the data.
[[nodiscard]] Result<RouteResponse> parse_route_response(ByteView bytes);

// Discriminator, u16 path length, path, u16 query length, query.
[[nodiscard]] Result<Bytes> route_instruction_data(std::string_view path, std::string_view query);

// Answers a request whose normalised path matched the route, through one
// simulateTransaction on the cluster's primary endpoint.
[[nodiscard]] Result<RouteAnswer> serve_program_route(Resolver& resolver, const ProgramRoute& route,
    const SiteResolution& resolution, const std::string& path);

} // namespace vorlen::core
