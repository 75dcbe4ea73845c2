/*
 * Wraps POSIX file calls so that failures come back as errors naming the call and the path, and
 * replaces files atomically. Both replace functions open a temporary and hand it to
 * finish_replace, which writes, optionally flushes, closes and then renames it over the target.
 * That order matters: the rename is the moment at which readers see the new contents, so it comes
 * after each step that can still fail the write.
 */
#include "core/src/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "core/src/hex.h"

namespace vorlen::core {

std::unexpected<CoreError> os_error(std::string_view operation, const std::filesystem::path& path, int error)
{
    return fail(ErrorKind::Error,
        fmt::format("{} {}: {}", operation, path.string(), std::generic_category().message(error)));
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileDescriptor::close()
{
    // Also the answer to a second close, since the first one leaves -1 behind.
    if (m_fd < 0)
        return EBADF;
    // The descriptor is gone whatever close answers: never close it twice.
    const int result = ::close(std::exchange(m_fd, -1));
    return result == 0 ? 0 : errno;
}

Result<FileDescriptor> open_file(const std::filesystem::path& path, int flags, mode_t mode)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        return os_error("open", path);
    return FileDescriptor(fd);
}

Result<void> write_all(const FileDescriptor& file, ByteView bytes, const std::filesystem::path& path)
{
    // Empty input makes no system call and succeeds.
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_error("write", path);
        }
        // Drops what was accepted: of 10 bytes with 4 written, the next turn offers the remaining
        // 6.
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

Result<size_t> read_up_to(const FileDescriptor& file, std::span<uint8_t> into, const std::filesystem::path& path)
{
    size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = ::read(file.get(), into.data() + done, into.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return os_error("read", path);
        }
        // End of file. A count below the buffer's size therefore tells the caller that nothing
        // more was there.
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

Result<size_t> read_capacity(const FileDescriptor& file, const std::filesystem::path& path, size_t limit)
{
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return os_error("fstat", path);
    // Pipes and character devices report no useful size.
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= limit)
        return static_cast<size_t>(info.st_size) + 1;
    return limit + 1;
}

Result<std::optional<std::filesystem::path>> file_behind(const std::filesystem::path& path)
{
    struct stat info {};
    // lstat looks at the link itself, so a missing path can be told from a link whose target is
    // missing.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::filesystem::path>();
        return os_error("lstat", path);
    }
    if (!S_ISLNK(info.st_mode))
        return std::optional(path);

    std::error_code error;
    // Only for the error texts below; if the link cannot be read, the text is empty and the checks
    // go on.
    const std::filesystem::path points_at = std::filesystem::read_symlink(path, error);
    // stat follows the whole chain, so from here on info describes the final target.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return fail(ErrorKind::Error,
                fmt::format("{} is a link to {}, which does not exist", path.string(), points_at.string()));
        return os_error("stat", path);
    }
    if (!S_ISREG(info.st_mode))
        return fail(ErrorKind::Error,
            fmt::format("{} is a link to {}, which is not a regular file", path.string(), points_at.string()));
    std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error)
        return os_error("realpath", path, error.value());
    return std::optional(std::move(target));
}

namespace {

// fsync on the directory makes a rename in it durable.
void sync_directory(const std::filesystem::path& dir)
{
    // A bare file name has an empty parent path, which stands for the current directory.
    auto file = open_file(dir.empty() ? std::filesystem::path(".") : dir, O_RDONLY | O_DIRECTORY);
    if (file)
        ::fsync(file->get());
}

Result<void> write_and_close(FileDescriptor file, ByteView bytes, const std::filesystem::path& path,
    Durability durability)
{
    TRY(write_all(file, bytes, path));
    // Flushed before the caller renames, so that after a crash the target's name does not lead to
    // contents that never reached the disk.
    if (durability == Durability::Synced && ::fsync(file.get()) != 0)
        return os_error("fsync", path);
    if (int error = file.close())
        return os_error("close", path, error);
    return {};
}

Result<void> finish_replace(FileDescriptor file, const std::filesystem::path& temporary,
    const std::filesystem::path& path, ByteView bytes, Durability durability)
{
    // The descriptor is moved in and closed on each way out, so the temporary is no longer open
    // when it is renamed or unlinked.
    auto written = write_and_close(std::move(file), bytes, path, durability);
    // The error text is built here, before unlink below can change errno.
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = os_error("rename", path);
    if (!written) {
        // The target still holds its previous contents; leave no
        // half-written copy beside it.
        ::unlink(temporary.c_str());
        return written;
    }
    // The new contents are in place; a directory that cannot be flushed
    // (some file systems refuse) does not undo that.
    if (durability == Durability::Synced)
        sync_directory(path.parent_path());
    return {};
}

} // namespace

Result<void> replace_file(const std::filesystem::path& path, ByteView bytes, mode_t mode, Durability durability)
{
    // Repeated calls are fine: libsodium answers 1 when it is already initialised, and only a
    // negative value is a failure.
    if (sodium_init() < 0)
        return fail(ErrorKind::Error, "could not start the random number generator");
    const std::filesystem::path dir = path.parent_path();
    std::string name = path.filename().string();
    // A path ending in a slash has no file name, and a dot name would not make a usable prefix.
    if (name.empty() || name == "." || name == "..")
        name = "file";

    // The temporary lives beside its target, so that the rename stays on
    // one file system and is atomic. Its name is never that of a target.
    std::filesystem::path temporary;
    FileDescriptor file;
    for (int attempt = 0;; ++attempt) {
        uint8_t nonce[6];
        randombytes_buf(nonce, sizeof nonce);
        temporary = dir / fmt::format("{}.{}.tmp", name, hex_lower(nonce));
        // O_EXCL refuses a name that already exists, so another writer's temporary is not opened
        // or truncated.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            file = FileDescriptor(fd);
            break;
        }
        // Only a name collision is retried, with a new nonce. Attempts count from 0, so the eighth
        // collision in a row gives up.
        if (errno != EEXIST || attempt == 7)
            return os_error("open", path);
    }

    return finish_replace(std::move(file), temporary, path, bytes, durability);
}

Result<void> replace_file_through(const std::filesystem::path& path, const std::filesystem::path& temporary,
    ByteView bytes, mode_t mode, Durability durability)
{
    // O_TRUNC empties a leftover temporary, so shorter new contents do not keep the tail of the
    // old ones.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return os_error("open", path);
    return finish_replace(FileDescriptor(fd), temporary, path, bytes, durability);
}

} // namespace vorlen::core
