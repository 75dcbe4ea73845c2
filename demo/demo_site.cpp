#include "demo_site.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "browser/src/app/settings.h"

namespace vorlen::demo {

using core::ErrorKind;
using core::Result;
using core::fail;
using testing::FileEncoding;
using testing::SiteContent;
using testing::SiteFile;

namespace {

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
    if (!in.good() && !in.eof())
        return fail(ErrorKind::Error, fmt::format("{}: cannot be read", path.string()));
    return text;
}

} // namespace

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
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file())
            paths.push_back(it->path());
    }
    if (error)
        return fail(ErrorKind::Error, fmt::format("{}: {}", root.string(), error.message()));
    if (paths.empty())
        return fail(ErrorKind::Error, fmt::format("{}: no files to publish", root.string()));
    std::sort(paths.begin(), paths.end());

    for (const std::filesystem::path& path : paths) {
        const auto kind = kKinds.find(path.extension().string());
        if (kind == kKinds.end())
            return fail(ErrorKind::Error,
                fmt::format("{}: no content type for a name ending in {}", path.string(),
                    core::json_quote(path.extension().string())));
        SiteFile file;
        file.path = "/" + path.lexically_relative(root).generic_string();
        file.content = TRY(read_text(path));
        file.type = std::string(kind->second.type);
        file.encoding = kind->second.encoding;
        content.files.push_back(std::move(file));
    }
    return content;
}

Result<PublishedDemo> publish_demo_site(const testing::LocalCluster& cluster, const std::filesystem::path& folder)
{
    const SiteContent content = TRY(read_site_folder(folder));
    testing::SitePublisher publisher(cluster);
    PublishedDemo demo;
    demo.site = TRY(publisher.publish("vorlen-demo", content));
    demo.name = TRY(publisher.bind_name(demo.site, std::string(browser::kDemoSiteName), demo.site.authority));
    demo.files = content.files.size();
    return demo;
}

} // namespace vorlen::demo
