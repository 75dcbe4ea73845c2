/*
 * Checks a site's manifest document and turns it into a SiteManifest whose files can be found by
 * path. Bytes go through parse_json; parse_manifest then checks the version and hands files,
 * programs, routes and connect sources to a parser each. The first failure ends the whole parse,
 * so a caller never receives a partly filled manifest. The lookup helpers report a missing or
 * wrongly typed member as null, and their callers decide whether that is an error or a default.
 */
#include "core/src/manifest.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/address.h"
#include "core/src/json.h"

namespace vorlen::core {

namespace {

// JavaScript's Number.MAX_SAFE_INTEGER: sites are published by tools that
// count in doubles.
constexpr double kMaxSafeInteger = 9007199254740991.0;

std::unexpected<CoreError> manifest_error(std::string message) { return fail(ErrorKind::ManifestError, message); }

// The pointer looks into `object` and is good only while that value lives unchanged. A member
// written as null gives a pointer to a JSON null, not nullptr, so callers that treat both as
// absent test for both.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Missing and wrongly typed look the same to the caller. For an optional member this means a wrong
// type is ignored: "title": 5 leaves the title unset.
const std::string* string_member(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Upper-case digits fail, so a hash has just one accepted spelling and can be compared as text.
bool is_hash_text(const Json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The content type becomes a response header: a line break would let a
// site add headers of its own. A tab is legal inside a header value.
bool has_control_character(std::string_view text, bool allow_tab)
{
    // The bytes are read as unsigned: where char is signed, the bytes of non-ASCII UTF-8 text
    // would be negative and count as below 0x20.
    for (unsigned char c : text) {
        if ((c < 0x20 && !(allow_tab && c == '\t')) || c == 0x7f)
            return true;
    }
    return false;
}

// Reads integers and floats alike through double, so 5 and 5.0 both give 5, while 1.5, -1 and
// 9007199254740992 give none.
std::optional<uint64_t> whole_size(const Json* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    // Written as a negated range test so that NaN fails too. The range has to be settled before
    // the cast below, because converting a double that does not fit the integer type is undefined.
    if (!(number >= 0 && number <= kMaxSafeInteger) || std::floor(number) != number)
        return std::nullopt;
    return static_cast<uint64_t>(number);
}

// Follows JavaScript's truth rules rather than asking for a boolean: 0, "", null and a missing
// member are false, but the string "false", [] and {} are true.
bool js_truthy(const Json* value)
{
    if (!value)
        return false;
    switch (value->type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value->get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return value->get<double>() != 0;
    case Json::value_t::string:
        return !value->get_ref<const std::string&>().empty();
    default:
        return true;
    }
}

// The checks run in a fixed order (path, type, encoding, size, sha256, blobs), which decides the
// message when several are broken. An entry that is not an object fails as having no content type.
// An empty blob list is accepted.
Result<ManifestFile> parse_file(const std::string& path, const Json& entry)
{
    if (path.empty() || path[0] != '/')
        return manifest_error(fmt::format("file path {} must start with /", path));

    ManifestFile file;
    file.path = path;
    const std::string* type = string_member(entry, "type");
    if (!type)
        return manifest_error(fmt::format("{} has no content type", path));
    // The type is quoted as JSON in the message, so the control character appears escaped instead
    // of raw.
    if (has_control_character(*type, true))
        return manifest_error(fmt::format("{} has a bad content type {}", path, json_quote(*type)));
    file.type = *type;

    // Kept as a raw value rather than read with string_member, so the message can tell a missing
    // encoding ("undefined") from one of the wrong type.
    const Json* encoding = member(entry, "encoding");
    if (!encoding || !encoding->is_string()
        || (*encoding != "identity" && *encoding != "br" && *encoding != "gzip"))
        return manifest_error(fmt::format("{} has unknown encoding {}", path, json_as_js_text(encoding)));
    file.encoding = encoding->get<std::string>();

    auto size = whole_size(member(entry, "size"));
    if (!size)
        return manifest_error(fmt::format("{} has a bad size", path));
    file.size = *size;

    const Json* sha = member(entry, "sha256");
    if (!sha || !is_hash_text(*sha))
        return manifest_error(fmt::format("{} has a bad sha256", path));
    file.sha256 = sha->get<std::string>();

    const Json* blobs = member(entry, "blobs");
    if (!blobs || !blobs->is_array())
        return manifest_error(fmt::format("{} has bad blob hashes", path));
    // Room is taken from the length of the array already in memory, not from a number the manifest
    // declares.
    file.blobs.reserve(blobs->size());
    for (const Json& blob : *blobs) {
        if (!is_hash_text(blob))
            return manifest_error(fmt::format("{} has bad blob hashes", path));
        file.blobs.push_back(blob.get<std::string>());
    }
    return file;
}

// A missing or null list means no programs; any other value that is not an array is an error.
Result<std::vector<std::string>> parse_programs(const Json* programs)
{
    std::vector<std::string> list;
    if (!programs || programs->is_null())
        return list;
    if (!programs->is_array())
        return manifest_error("manifest lists are not arrays");
    // Every element must be text before any is read as an address.
    for (const Json& program : *programs) {
        if (!program.is_string())
            return manifest_error(fmt::format("declared program {} is not an address", json_as_js_text(&program)));
    }
    // get_ref throws on a value that is not a string, so this loop depends on the one above. For
    // ["bad!", 7] the error names 7, because the type pass finishes first.
    for (const Json& program : *programs) {
        const auto& text = program.get_ref<const std::string&>();
        if (!parse_base58_address(text))
            return manifest_error(fmt::format("declared program {} is not an address", text));
        list.push_back(text);
    }
    return list;
}

Result<ProgramRoute> parse_route(const Json& element)
{
    // Built before the check so that the messages below can name the route even when its path is
    // missing ("undefined") or not a string.
    const std::string label = json_as_js_text(member(element, "path"));
    const std::string* path = string_member(element, "path");
    if (!path || path->empty() || (*path)[0] != '/')
        return manifest_error(fmt::format("route {} must start with /", label));

    ProgramRoute route;
    route.path = *path;
    const std::string* program = string_member(element, "program");
    if (!program || !parse_base58_address(*program))
        return manifest_error(fmt::format("route {} has a bad program", label));
    route.program = *program;

    const Json* accounts = member(element, "accounts");
    // An absent or non-array `accounts` gives a route without accounts; only a bad element inside
    // an array is an error.
    if (!accounts || !accounts->is_array())
        return route;
    for (const Json& spec : *accounts) {
        // A string that is not an address also fails the object test of the next branch and ends
        // in the error. An object such as {"query": "mint"} becomes a Query spec with the value
        // "mint".
        if (spec.is_string() && parse_base58_address(spec.get_ref<const std::string&>())) {
            route.accounts.push_back({RouteAccountSpec::Kind::Address, spec.get<std::string>()});
        } else if (const std::string* query = spec.is_object() ? string_member(spec, "query") : nullptr) {
            route.accounts.push_back({RouteAccountSpec::Kind::Query, *query});
        } else {
            return manifest_error(fmt::format("route {} has a bad account spec {}", label, dump_json(spec)));
        }
    }
    return route;
}

Result<std::vector<ProgramRoute>> parse_routes(const Json* routes)
{
    std::vector<ProgramRoute> list;
    if (!routes || routes->is_null())
        return list;
    if (!routes->is_array())
        return manifest_error("manifest routes are not an array");
    for (const Json& element : *routes)
        list.push_back(TRY(parse_route(element)));
    return list;
}

Result<std::vector<std::string>> parse_connect(const Json* connect)
{
    std::vector<std::string> list;
    if (!connect || connect->is_null())
        return list;
    if (!connect->is_array())
        return manifest_error("manifest lists are not arrays");
    for (const Json& source : *connect) {
        if (!source.is_string())
            return manifest_error(fmt::format("bad connect source {}", dump_json(source)));
        // Sources are written into the page's content security policy: a ";"
        // would start a directive of the site's choosing ahead of ours, a ","
        // a second policy, and a line break a header of its own.
        const auto& text = source.get_ref<const std::string&>();
        // A tab is refused here, unlike in a content type. One bad source, such as "a; script-src
        // *", fails the whole manifest instead of being dropped from the list.
        if (has_control_character(text, false) || text.find_first_of(";,") != std::string::npos)
            return manifest_error(fmt::format("bad connect source {}", dump_json(source)));
        list.push_back(text);
    }
    return list;
}

// Appends to `out` and calls itself for array elements, one level per nested array.
// [1,[2,null],"a"] becomes "1,2,,a": brackets vanish, and a null inside an array leaves only its
// comma, while a null on its own prints "null".
void js_text_into(const Json& value, std::string& out)
{
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        return;
    case Json::value_t::string:
        out += value.get_ref<const std::string&>();
        return;
    case Json::value_t::object:
        out += "[object Object]";
        return;
    case Json::value_t::array: {
        bool first = true;
        for (const Json& element : value) {
            if (!first)
                out += ',';
            // Cleared before the null test, so a leading null still counts as an element: [null,1]
            // gives ",1".
            first = false;
            if (!element.is_null())
                js_text_into(element, out);
        }
        return;
    }
    default:
        out += dump_json(value);
        return;
    }
}

} // namespace

// A null pointer stands for a missing member and differs from a JSON null, which prints as "null".
std::string json_as_js_text(const Json* value)
{
    if (!value)
        return "undefined";
    std::string out;
    js_text_into(*value, out);
    return out;
}

Result<SiteManifest> parse_manifest(Json document)
{
    static const Json kEmptyObject = Json::object();
    // A document such as [] is read as an empty object and so fails the version check below, with
    // "undefined" as its version.
    const Json& root = document.is_object() ? document : kEmptyObject;

    const Json* version = member(root, "vorlen");
    // Compared as a number, so 1 and 1.0 both pass and the string "1" does not.
    if (!version || !version->is_number() || version->get<double>() != 1.0)
        return manifest_error(fmt::format("unsupported manifest version {}", json_as_js_text(version)));

    const Json* files = member(root, "files");
    if (!files || !files->is_object())
        return manifest_error("manifest has no files");

    SiteManifest manifest;
    manifest.files.reserve(files->size());
    for (const auto& [path, entry] : files->items())
        manifest.files.push_back(TRY(parse_file(path, entry)));

    manifest.programs = TRY(parse_programs(member(root, "programs")));
    manifest.routes = TRY(parse_routes(member(root, "routes")));
    manifest.connect = TRY(parse_connect(member(root, "connect")));

    // An empty title is kept, whereas an empty `index` or `notFound` counts as absent and leaves
    // the default in place.
    if (const std::string* title = string_member(root, "title"))
        manifest.title = *title;
    if (const std::string* index = string_member(root, "index"); index && !index->empty())
        manifest.index = *index;
    manifest.spa = js_truthy(member(root, "spa"));
    if (const std::string* not_found = string_member(root, "notFound"); not_found && !not_found->empty())
        manifest.not_found = *not_found;

    // Positions are stored rather than pointers, so the index stays right when the manifest is
    // moved or copied. emplace would keep the first position if a path came twice.
    for (size_t i = 0; i < manifest.files.size(); ++i)
        manifest.path_index.emplace(manifest.files[i].path, i);
    // This has to come last: `root` and the member pointers look into `document`. The fields above
    // hold their own copies by now.
    manifest.document = std::make_shared<const Json>(std::move(document));
    return manifest;
}

// The reader's plain text error is wrapped here, so callers see a ManifestError whether the JSON
// or its content was bad.
Result<SiteManifest> parse_manifest_bytes(ByteView bytes)
{
    auto document = parse_json(as_text(bytes));
    if (!document)
        return manifest_error(fmt::format("manifest is not JSON: {}", document.error()));
    return parse_manifest(std::move(*document));
}

// The result points into manifest.files and must not outlive the manifest. The path is copied
// because the map's default hash takes only std::string keys.
const ManifestFile* manifest_file_lookup(const SiteManifest& manifest, std::string_view path)
{
    auto it = manifest.path_index.find(std::string(path));
    return it == manifest.path_index.end() ? nullptr : &manifest.files[it->second];
}

} // namespace vorlen::core
