#include "browser/src/profile/json_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/utf8.h"

namespace vorlen::browser {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closing reports write-back errors of some file systems.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

} // namespace

std::string os_error_text(std::string_view call, const std::filesystem::path& path, int error)
{
    return fmt::format("{} {}: {}", call, path.string(), std::generic_category().message(error));
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit)
{
    // Non-blocking, so that a FIFO put in the file's place cannot stop
    // start-up; only regular files are read.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        if (bytes.size() + static_cast<size_t>(n) > limit)
            return std::nullopt;
        bytes.append(buffer, static_cast<size_t>(n));
    }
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
    std::filesystem::path directory = path.parent_path();
    if (directory.empty())
        directory = ".";
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);

    const std::filesystem::path temporary = temporary_path(path);
    auto failed = [&](std::string_view call, const std::filesystem::path& target, int error) {
        ::unlink(temporary.c_str());
        return std::unexpected(os_error_text(call, target, error));
    };
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return std::unexpected(os_error_text("open", temporary, errno));
    if (int error = write_all(fd.get(), bytes))
        return failed("write", temporary, error);
    if (::fsync(fd.get()) != 0)
        return failed("fsync", temporary, errno);
    if (fd.close() != 0)
        return failed("close", temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return failed("rename", path, errno);
    // The rename itself is durable only once the directory is.
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return {};
}

} // namespace vorlen::browser
