#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/src/bytes.h"
#include "core/src/error.h"

namespace vorlen::core {

// File access at the level of system calls, for the files whose handling
// matters: the content store and the files that hold key material. Every
// failure names the call that failed and the path it was given.

// An Error "<operation> <path>: <the system's text for the error>", such as
// "open /home/me/wallet.json: Permission denied".
std::unexpected<CoreError> os_error(std::string_view operation, const std::filesystem::path& path, int error = errno);

// An owned file descriptor, closed when dropped.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return m_fd; }
    // Closes now and reports the outcome: on some file systems a failed
    // write only shows at close. 0 or the error number.
    [[nodiscard]] int close();

private:
    int m_fd = -1;
};

// open(2) with O_CLOEXEC added.
[[nodiscard]] Result<FileDescriptor> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Writes every byte, resuming after interruptions and short writes.
[[nodiscard]] Result<void> write_all(const FileDescriptor& file, ByteView bytes, const std::filesystem::path& path);

// Reads until the end of the file or until `into` is full; the count read.
[[nodiscard]] Result<size_t> read_up_to(const FileDescriptor& file, std::span<uint8_t> into,
    const std::filesystem::path& path);

// How large a buffer reading the whole file needs to notice that it holds
// more than `limit` bytes: its size plus one for a regular file (when not
// over the limit), else `limit` plus one.
[[nodiscard]] Result<size_t> read_capacity(const FileDescriptor& file, const std::filesystem::path& path, size_t limit);

// The whole file, at most `limit` bytes; none when it holds more. `Buffer`
// is plain `Bytes`, a `std::string` or a secret buffer that is zeroed when
// dropped: the text goes nowhere else, so a secret file leaves no copy
// behind.
template <class Buffer>
[[nodiscard]] Result<std::optional<Buffer>> read_bounded(const FileDescriptor& file,
    const std::filesystem::path& path, size_t limit)
{
    const size_t capacity = TRY(read_capacity(file, path, limit));
    Buffer buffer = [&] {
        if constexpr (std::is_same_v<Buffer, std::string>)
            return Buffer(capacity, '\0');
        else
            return Buffer(capacity);
    }();
    const size_t length
        = TRY(read_up_to(file, std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer.data()), capacity), path));
    if (length > limit)
        return std::optional<Buffer>();
    // A regular file that grew past the size it had when it was opened.
    if (length == capacity)
        return fail(ErrorKind::Error, "read " + path.string() + ": the file changed while it was read");
    if constexpr (requires { buffer.truncate(length); })
        buffer.truncate(length);
    else
        buffer.resize(length);
    return std::optional<Buffer>(std::move(buffer));
}

// The file that reading or replacing `path` reaches: none when nothing is
// there, `path` itself when it is no symbolic link, else the regular file
// the link leads to (through any chain of links) as an absolute path. A
// link that leads nowhere, or to anything but a regular file, is an error
// naming the link and what it points at: the caller must neither take it
// for an absent file nor write a new file in its place.
[[nodiscard]] Result<std::optional<std::filesystem::path>> file_behind(const std::filesystem::path& path);

enum class Durability {
    // The content and the rename reach the disk before success is reported:
    // for files that must survive a crash (key material).
    Synced,
    // The page cache decides; a file torn by a crash must be harmless to
    // read (content checked against its hash, say).
    Unsynced,
};

// Replaces `path` with `bytes` so that a reader sees the old file or the new
// one, never a part: written to a fresh temporary beside it
// ("<name>.<random hex>.tmp", created with `mode`), then renamed over it.
// On failure the temporary is removed and the old file is left as it was;
// the error names the failed call with `path`, the file the caller knows.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& path, ByteView bytes, mode_t mode,
    Durability durability);

// The same through a temporary of a fixed name, for files whose temporary
// is known by name: one that a crash left behind is overwritten.
[[nodiscard]] Result<void> replace_file_through(const std::filesystem::path& path,
    const std::filesystem::path& temporary, ByteView bytes, mode_t mode, Durability durability);

} // namespace vorlen::core
