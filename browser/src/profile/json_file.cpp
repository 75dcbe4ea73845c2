#include "browser/src/profile/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/src/files.h"
#include "core/src/utf8.h"

namespace vorlen::browser {

std::string os_error_text(std::string_view call, const std::filesystem::path& path, int error)
{
    return core::os_error(call, path, error).error().message();
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit)
{
    // Non-blocking, so that a FIFO put in the file's place cannot stop
    // start-up; only regular files are read.
    auto file = core::open_file(path, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (!file || ::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    auto bytes = core::read_bounded<std::string>(*file, path, limit);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

JsonFileRead read_json_file_state(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {};
    auto bytes = read_small_file(path);
    if (!bytes || !core::is_valid_utf8(*bytes))
        return {JsonFileState::Unusable, std::nullopt};
    auto parsed = core::parse_json(*bytes);
    if (!parsed)
        return {JsonFileState::Unusable, std::nullopt};
    return {JsonFileState::Read, std::move(*parsed)};
}

std::optional<core::Json> read_json_file(const std::filesystem::path& path)
{
    return read_json_file_state(path).document;
}

std::filesystem::path temporary_path(const std::filesystem::path& path)
{
    std::filesystem::path temporary = path;
    if (path.has_extension())
        temporary.replace_extension("tmp");
    else
        temporary += ".tmp";
    return temporary;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(), ignored);
    // Profile files are the user's alone. A temporary a crash left behind
    // keeps the mode it was made with when written over, so it goes first
    // and the new one is made 0600.
    const std::filesystem::path temporary = temporary_path(path);
    ::unlink(temporary.c_str());
    auto written = core::replace_file_through(path, temporary, core::as_bytes(bytes), 0600, core::Durability::Synced);
    if (!written)
        return std::unexpected(written.error().message());
    return {};
}

} // namespace vorlen::browser
