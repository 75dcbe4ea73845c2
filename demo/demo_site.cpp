/*
 * Turns a site folder into a site running on a local cluster. The manifest, the files and the
 * optional programs are read into memory first; then the program accounts are written, the site is
 * published and bound to its name, and its authority is funded. A failure at any step travels up
 * through TRY as a Result and ends the run there, with nothing already written to the cluster
 * undone.
 */
#include "demo_site.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/settings.h"
#include "core/src/base64.h"
#include "core/src/pda.h"

namespace vorlen::demo {

using core::ErrorKind;
using core::Result;
using core::fail;
using testing::FileEncoding;
using testing::SiteContent;
using testing::SiteFile;

namespace {

// The type points into string literals, which outlive the table; read_site_folder copies it into
// each SiteFile.
struct FileKind {
    std::string_view type;
    FileEncoding encoding;
};

// Text travels compressed, as a publisher would store it, so the demo also
// shows the browser decoding what it checks; pictures are stored as they are.
const std::map<std::string, FileKind, std::less<>> kKinds = {
    {".html", {"text/html; charset=utf-8", FileEncoding::Br}},
    {".css", {"text/css; charset=utf-8", FileEncoding::Br}},
    {".js", {"text/javascript; charset=utf-8", FileEncoding::Br}},
    {".json", {"application/json", FileEncoding::Gzip}},
    {".svg", {"image/svg+xml", FileEncoding::Br}},
    {".png", {"image/png", FileEncoding::Identity}},
    {".txt", {"text/plain; charset=utf-8", FileEncoding::Br}},
};

// Site files are small: this stops a stray large file from being published.
constexpr std::uintmax_t kMaxFileSize = 4u << 20;

// Asks for the size before opening, so a file over the limit is refused without being loaded, and
// a missing one is reported with the system's reason. The limit itself is allowed: 4194304 bytes
// pass, 4194305 do not.
Result<std::string> read_text(const std::filesystem::path& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return fail(ErrorKind::Error, fmt::format("{}: {}", path.string(), error.message()));
    if (size > kMaxFileSize)
        return fail(ErrorKind::Error, fmt::format("{}: larger than {} bytes", path.string(), kMaxFileSize));
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer and leave its state flags alone, so a file that could
    // not be opened still shows here as failed without being at its end.
    if (!in.good() && !in.eof())
        return fail(ErrorKind::Error, fmt::format("{}: cannot be read", path.string()));
    return text;
}

} // namespace

// Gives the whole site or an error, never part of one: a single file that cannot be read or has no
// known type fails the folder.
Result<SiteContent> read_site_folder(const std::filesystem::path& folder)
{
    SiteContent content;
    const std::string manifest_text = TRY(read_text(folder / "manifest.json"));
    auto extra = core::parse_json(manifest_text);
    if (!extra || !extra->is_object())
        return fail(ErrorKind::Error, fmt::format("{}: not a JSON object", (folder / "manifest.json").string()));
    content.extra = std::move(*extra);

    const std::filesystem::path root = folder / "files";
    std::error_code error;
    std::vector<std::filesystem::path> paths;
    // A missing folder sets the error at construction, so the loop body never runs and the check
    // below reports it. Directories are descended into but not listed themselves.
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file())
            paths.push_back(it->path());
    }
    if (error)
        return fail(ErrorKind::Error, fmt::format("{}: {}", root.string(), error.message()));
    if (paths.empty())
        return fail(ErrorKind::Error, fmt::format("{}: no files to publish", root.string()));
    // Directory iteration has no set order; sorting makes the order of the files the same on every
    // run.
    std::sort(paths.begin(), paths.end());

    for (const std::filesystem::path& path : paths) {
        // The lookup uses the last suffix with its dot and is case-sensitive, so "a.PNG" is
        // refused, as is a name without a suffix.
        const auto kind = kKinds.find(path.extension().string());
        if (kind == kKinds.end())
            return fail(ErrorKind::Error,
                fmt::format("{}: no content type for a name ending in {}", path.string(),
                    core::json_quote(path.extension().string())));
        SiteFile file;
        // With the root "site/files", the file "site/files/docs/a.png" becomes "/docs/a.png". The
        // generic form keeps forward slashes on every platform.
        file.path = "/" + path.lexically_relative(root).generic_string();
        file.content = TRY(read_text(path));
        file.type = std::string(kind->second.type);
        // Only names the encoding to use: the content stays uncompressed here.
        file.encoding = kind->second.encoding;
        content.files.push_back(std::move(file));
    }
    return content;
}

Result<std::vector<SiteProgram>> read_site_programs(const std::filesystem::path& folder)
{
    const std::filesystem::path path = folder / "programs.json";
    std::vector<SiteProgram> programs;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return programs;
    const std::string text = TRY(read_text(path));
    auto list = core::parse_json(text);
    if (!list || !list->is_object())
        return fail(ErrorKind::Error, fmt::format("{}: not a JSON object", path.string()));
    for (const auto& [address, elf] : list->items()) {
        auto key = core::parse_base58_address(address);
        if (!key)
            return fail(ErrorKind::Error, fmt::format("{}: {} is not an address", path.string(), core::json_quote(address)));
        // The string check comes first because get<std::string>() throws on another JSON type.
        // Text that decodes to no bytes is refused along with text that does not decode.
        auto bytes = elf.is_string() ? core::base64_decode(elf.get<std::string>()) : std::nullopt;
        if (!bytes || bytes->empty())
            return fail(ErrorKind::Error, fmt::format("{}: the program {} is not base64 text", path.string(), address));
        programs.push_back({*key, std::move(*bytes)});
    }
    return programs;
}

// Writes finished accounts straight into the cluster instead of sending deploy transactions. The
// slot is read once, so the programs of one call share the same deploy slot, or 0 if the answer is
// not an unsigned number.
Result<void> deploy_programs(const testing::LocalCluster& cluster, const std::vector<SiteProgram>& programs)
{
    constexpr std::string_view kUpgradeableLoader = "BPFLoaderUpgradeab1e11111111111111111111111";
    constexpr uint8_t kStateProgram = 2;
    constexpr uint8_t kStateProgramData = 3;
    const core::Address loader = core::parse_builtin_address(kUpgradeableLoader);
    const core::Json slot_answer = TRY(cluster.call_result(0, "getSlot", core::Json::array()));
    const uint64_t slot = slot_answer.is_number_unsigned() ? slot_answer.get<uint64_t>() : 0;

    auto rent_exempt = [&](size_t size) -> Result<uint64_t> {
        const core::Json lamports
            = TRY(cluster.call_result(0, "getMinimumBalanceForRentExemption", core::Json::array({size})));
        if (!lamports.is_number_unsigned())
            return fail(ErrorKind::Error, "the cluster gave no rent-exempt minimum");
        return lamports.get<uint64_t>();
    };
    // Both accounts of a program go through here: each is owned by the loader and holds the
    // rent-exempt minimum for its exact data size.
    auto put = [&](const core::Address& address, const core::Bytes& data, bool executable) -> Result<void> {
        testing::AccountFixture account;
        account.pubkey = address.to_base58();
        account.lamports = TRY(rent_exempt(data.size()));
        account.owner = std::string(kUpgradeableLoader);
        account.executable = executable;
        account.data_base64 = core::base64_encode(data);
        return cluster.set_account(account);
    };

    for (const SiteProgram& program : programs) {
        const std::array<core::ByteView, 1> seeds = {program.address.view()};
        // The loader derives the program-data address from the program's address as the only seed,
        // so it must be computed the same way here or the two accounts would not match.
        const core::Address data_address = core::find_program_address(seeds, loader).first;
        // The program data: its state, the deploy slot, an upgrade authority
        // marked absent (and its 32 bytes left zero), then the ELF. It is
        // written first: the program account is loaded from it.
        core::Bytes data(45, 0);
        // The 45 bytes are a 4-byte little-endian state tag, 8 for the slot, 1 for the authority
        // marker and 32 for the authority. Setting the first byte is enough for a tag this small.
        data[0] = kStateProgramData;
        // Stores the slot little-endian in bytes 4 to 11: slot 300 gives 44 in byte 4, 1 in byte 5
        // and zeros after.
        for (size_t i = 0; i < 8; ++i)
            data[4 + i] = static_cast<uint8_t>(slot >> (8 * i));
        data.insert(data.end(), program.elf.begin(), program.elf.end());
        TRY(put(data_address, data, false));
        core::Bytes account(36, 0);
        account[0] = kStateProgram;
        // The 4-byte tag is followed by the 32-byte program-data address, which fills the 36 bytes
        // exactly.
        std::copy(data_address.bytes.begin(), data_address.bytes.end(), account.begin() + 4);
        TRY(put(program.address, account, true));
    }
    return {};
}

// Both reads come before the first cluster call, so a malformed folder leaves the cluster
// untouched. Binding and funding need the address and authority that publishing returns, so they
// follow it.
Result<PublishedDemo> publish_demo_site(const testing::LocalCluster& cluster, const std::filesystem::path& folder)
{
    const SiteContent content = TRY(read_site_folder(folder));
    const std::vector<SiteProgram> programs = TRY(read_site_programs(folder));
    TRY(deploy_programs(cluster, programs));
    testing::SitePublisher publisher(cluster);
    PublishedDemo demo;
    demo.site = TRY(publisher.publish("vorlen-demo", content));
    demo.name = TRY(publisher.bind_name(demo.site, std::string(browser::kDemoSiteName), demo.site.authority));
    demo.files = content.files.size();
    demo.programs = programs.size();
    // In lamports: one SOL.
    constexpr uint64_t kAuthorityFunds = 1'000'000'000;
    TRY(cluster.call_result(0, "requestAirdrop", core::Json::array({demo.site.authority.to_base58(), kAuthorityFunds})));
    return demo;
}

} // namespace vorlen::demo
