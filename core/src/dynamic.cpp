/*
 * Answers a site request by simulating a call to an on-chain program and turning its return data
 * into an HTTP response. `serve_program_route` drives it: it collects the accounts the route
 * names, packs path and query into instruction data, builds a one-instruction message and sends it
 * to the cluster's RPC node with `simulateTransaction`. The result is then checked for an error,
 * for its source program and for a well-formed reply. Nothing is signed or submitted, so a request
 * leaves no change on the chain. Errors carry an HTTP status: 400 or 414 for a bad request, 502
 * for a bad route or handler reply.
 */
#include "core/src/dynamic.h"

#include <map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/base64.h"
#include "core/src/hex.h"
#include "core/src/json.h"
#include "core/src/manifest.h"
#include "core/src/resolution.h"
#include "core/src/resolver.h"
#include "core/src/rpc.h"
#include "core/src/tx.h"
#include "core/src/utf8.h"

namespace vorlen::core {

namespace {

// One byte indexes the account keys of a message.
constexpr size_t kMaxMessageKeys = 256;

// Little-endian, low byte first. Bits above the sixteenth are dropped, so the caller must bound
// the value beforehand.
void append_u16(Bytes& out, size_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Header text may carry tab but no other control character, or a page could
// end the header and write its own.
bool is_header_text(std::string_view text)
{
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

// The position of the key in the list, appending it when new.
Result<uint8_t> key_index(std::vector<Address>& keys, const Address& key, const std::string& program)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            return static_cast<uint8_t>(i);
    }
    // Checked only for a new key, so a full list still resolves the keys it holds. The last key
    // added gets index 255, the highest that one byte can carry.
    if (keys.size() == kMaxMessageKeys)
        return fail(ErrorKind::DynamicError,
            fmt::format("route of {} names more than {} accounts, more than one message can hold", program,
                kMaxMessageKeys),
            502);
    keys.push_back(key);
    return static_cast<uint8_t>(keys.size() - 1);
}

std::vector<std::string> log_lines(const Json& value)
{
    std::vector<std::string> lines;
    auto logs = value.find("logs");
    if (logs != value.end() && logs->is_array()) {
        for (const Json& line : *logs) {
            if (line.is_string())
                lines.push_back(line.get<std::string>());
        }
    }
    return lines;
}

// The node sends the data as an array whose first element is the base64 text. A wrong shape or
// undecodable text gives empty bytes, which `parse_route_response` then reports as a truncated
// response.
Bytes return_bytes(const Json& return_data)
{
    const Json& data = json_member(return_data, "data");
    if (!data.is_array() || data.empty() || !data[0].is_string())
        return {};
    return base64_decode(data[0].get<std::string>()).value_or(Bytes{});
}

} // namespace

// Decodes form-encoded text: "a%20b+c" becomes "a b c". A percent sign without two hex digits
// after it is kept as it stands, so decoding never fails.
std::string form_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size()) {
            auto byte = hex_decode(text.substr(i + 1, 2));
            if (byte) {
                bytes += static_cast<char>((*byte)[0]);
                i += 2;
            } else {
                bytes += c;
            }
        } else {
            bytes += c;
        }
    }
    // UTF-8 is checked only now, because one character may be spread over several escapes:
    // "%C3%A9" is a single "é".
    return utf8_lossy(bytes);
}

// Yields the route's accounts one per call, in the order of the specs, and an empty optional once
// they are used up. The cursor moves on before the account is resolved, so a call after an error
// would go on with the next spec.
Result<std::optional<Address>> next_route_account(RouteAccountCursor& cursor)
{
    if (cursor.next >= cursor.specs.size())
        return std::optional<Address>();
    const RouteAccountSpec& spec = cursor.specs[cursor.next++];
    if (spec.kind == RouteAccountSpec::Kind::Address) {
        if (auto address = parse_base58_address(spec.value))
            return std::optional<Address>(*address);
        // The manifest reader checked it; a bad one can only mean a bug.
        return fail(ErrorKind::DynamicError, "route has a bad account", 502);
    }
    std::string_view query = cursor.query;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // Without a further "&" the rest becomes empty, which ends the loop after this piece.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty())
            continue;
        const size_t eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        // The name is decoded before the comparison, so an escaped spelling of the parameter
        // matches too.
        if (form_decode(name) != spec.value)
            continue;
        const std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        if (auto address = parse_base58_address(value))
            return std::optional<Address>(*address);
        // The first parameter with the right name decides. If its value is no address, a later one
        // of the same name isn't tried and the request fails with 400.
        break;
    }
    return fail(ErrorKind::DynamicError, fmt::format("query parameter {} must be an address", spec.value), 400);
}

// Reads two bytes of status, low byte first, then one byte for the length of the content type, the
// type itself and the body up to the end. The bytes 200, 0 give status 200.
Result<RouteResponse> parse_route_response(ByteView bytes)
{
    if (bytes.size() < 3)
        return fail(ErrorKind::DynamicError, "handler returned a truncated response", 502);
    RouteResponse response;
    response.status = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    // Clamps the declared length to the bytes present: in a 10-byte reply that declares a type of
    // 20 bytes, the type is the remaining 7 and the body is empty.
    const size_t type_end = std::min(bytes.size(), size_t{3} + bytes[2]);
    response.content_type = utf8_lossy(as_text(bytes.subspan(3, type_end - 3)));
    response.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(type_end), bytes.end());
    return response;
}

Result<Bytes> route_instruction_data(std::string_view path, std::string_view query)
{
    // Each length is written in sixteen bits, so `kMaxRouteText` must not exceed 65535. The limit
    // applies to the raw query, before form decoding.
    if (path.size() > kMaxRouteText || query.size() > kMaxRouteText)
        return fail(ErrorKind::DynamicError, "request is too long", 414);
    Bytes data(kRouteDiscriminator.begin(), kRouteDiscriminator.end());
    data.reserve(data.size() + 4 + path.size() + query.size());
    append_u16(data, path.size());
    data.insert(data.end(), path.begin(), path.end());
    append_u16(data, query.size());
    data.insert(data.end(), query.begin(), query.end());
    return data;
}

Result<RouteAnswer> serve_program_route(Resolver& resolver, const ProgramRoute& route,
    const SiteResolution& resolution, const std::string& path)
{
    // A payer configured for the cluster takes precedence; otherwise the site's authority stands
    // in.
    const auto payer_entry = resolver.route_payers().find(resolution.cluster);
    const Address payer = payer_entry != resolver.route_payers().end() ? payer_entry->second : resolution.authority;
    std::shared_ptr<RpcClient> client = TRY(primary_rpc_client(resolver, resolution.cluster));
    const std::optional<Address> program = parse_base58_address(route.program);
    if (!program)
        return fail(ErrorKind::DynamicError, "route has a bad program", 502);

    std::string_view query = resolution.url.query;
    // With the "?" left on, the first parameter's name would include it and never match a spec.
    if (query.starts_with('?'))
        query.remove_prefix(1);

    // The payer must stay first: the runtime takes the fee payer from position 0 and counts
    // signers from the front. A route account equal to the payer reuses index 0.
    std::vector<Address> keys{payer};
    Bytes account_indexes;
    RouteAccountCursor cursor{route.accounts, query};
    while (true) {
        std::optional<Address> account = TRY(next_route_account(cursor));
        if (!account)
            break;
        // Keys are stored once, but indexes keep the route's order and repeats: accounts A, B, A
        // give 1, 2, 1 when none of them is the payer.
        account_indexes.push_back(TRY(key_index(keys, *account, route.program)));
    }
    const uint8_t program_index = TRY(key_index(keys, *program, route.program));
    Bytes data = TRY(route_instruction_data(path, query));

    Message message;
    message.versioned = true;
    message.num_required_signatures = 1;
    message.num_readonly_signed = 0;
    // Only the payer is writable: every other key, the program too, is read.
    message.num_readonly_unsigned = static_cast<uint8_t>(keys.size() - 1);
    message.account_keys = std::move(keys);
    message.instructions.push_back(CompiledInstruction{program_index, std::move(account_indexes), std::move(data)});
    const Bytes wire = serialize_transaction(serialize_message(std::move(message)));

    Json config = Json::object();
    config["encoding"] = "base64";
    // No signature is made here, so the node must not verify any. Asking it to replace the
    // blockhash spares a separate call for a recent one; the RPC method doesn't allow that
    // together with signature checks.
    config["sigVerify"] = false;
    config["replaceRecentBlockhash"] = true;
    config["commitment"] = resolver.commitment();
    const Json result = TRY(rpc_call(*client, "simulateTransaction", Json::array({base64_encode(wire), config})));

    const Json& value = json_member(result, "value");
    const std::vector<std::string> logs = log_lines(value.is_object() ? value : Json::object());
    const Json& err = json_member(value, "err");
    if (!err.is_null()) {
        CoreError error = make_core_error(ErrorKind::DynamicError,
            fmt::format("handler {} failed: {}", route.program, dump_json(err)), 502);
        // The program's log lines go with the error, since they often tell more than the error
        // value.
        error.set_details(logs);
        return std::unexpected(std::move(error));
    }
    const Json& return_data = json_member(value, "returnData");
    const Json& source = json_member(return_data, "programId");
    // Return data belongs to the program that set it last, which can be one the handler called.
    // Data from another program is therefore not taken as the handler's answer.
    if (return_data.is_null() || !source.is_string() || source.get<std::string>() != route.program) {
        CoreError error = make_core_error(ErrorKind::DynamicError,
            fmt::format("handler {} returned no response", route.program), 502);
        error.set_details(logs);
        return std::unexpected(std::move(error));
    }
    RouteResponse answer = TRY(parse_route_response(return_bytes(return_data)));
    if (!is_header_text(answer.content_type))
        return fail(ErrorKind::DynamicError,
            fmt::format("handler {} returned a content type that is not valid header text", route.program), 502);

    const std::optional<uint64_t> units = json_u64(json_member(value, "unitsConsumed"));
    // A missing slot is reported as 0, whereas missing compute units stay absent in `served` and
    // give an empty header value.
    const uint64_t slot = json_u64(json_member(json_member(result, "context"), "slot")).value_or(0);

    RouteAnswer response;
    response.status = answer.status;
    response.body = std::move(answer.body);
    response.headers = site_response_headers(resolution,
        {{"content-type", answer.content_type}, {"cache-control", "no-store"}, {"x-vorlen-handler", route.program},
            {"x-vorlen-compute-units", units ? std::to_string(*units) : std::string()},
            {"x-vorlen-slot", std::to_string(slot)}});
    response.served = RouteServed{units, route.program, slot};
    return response;
}

} // namespace vorlen::core
