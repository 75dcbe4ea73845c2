// The files that hold key material: the crash-safe save, the unencrypted
// keypair file and its shredding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/files.h"
#include "core/src/json.h"
#include "core/src/wallet/keystore.h"

namespace vorlen::core {

namespace {

// A keypair file is about 200 bytes; a file this large is not one.
constexpr size_t kMaxKeypairFile = 1 << 20;

// Creates each missing directory of `dir` with mode 0700: they will hold
// key material.
Result<void> make_private_directories(const std::filesystem::path& dir)
{
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return os_error("mkdir", partial);
    }
    return {};
}

} // namespace

Result<void> save_wallet_file(const std::filesystem::path& path, ByteView bytes)
{
    if (const std::filesystem::path dir = path.parent_path(); !dir.empty())
        TRY(make_private_directories(dir));
    // A wallet file that is a link is written where the link leads, so the
    // link stays and its target gets the new contents; renaming over the
    // link itself would leave the target behind with the old wallet.
    const std::optional<std::filesystem::path> target = TRY(file_behind(path));
    // Key material must survive a crash: the new file and its rename reach
    // the disk before the save counts.
    return replace_file(target.value_or(path), bytes, 0600, Durability::Synced);
}

namespace {

enum class Leniency { Strict, Lenient };

// The length of the JSON value at the start of `text` that is not a number
// (a string, array, object or literal), found without judging it; 0 when it
// does not end.
size_t other_value_length(std::string_view text)
{
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                in_string = false;
                if (depth == 0)
                    return i + 1;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0)
                return i;
            if (--depth == 0)
                return i + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            return i;
        }
    }
    return depth == 0 && !in_string ? text.size() : 0;
}

// A JSON array of numbers read without copying the text anywhere but into
// the zeroed result. Strict: unsigned integers only. Lenient: any JSON value
// is accepted, and whatever is not an unsigned integer below 2^64 reads as 0.
Result<SecretBuffer<uint64_t>> read_number_array(std::string_view text, Leniency leniency)
{
    const bool lenient = leniency == Leniency::Lenient;
    // A number takes at least one character and a separator.
    SecretBuffer<uint64_t> numbers(text.size() / 2 + 1);
    size_t count = 0;
    size_t pos = 0;
    auto failure = [&](std::string_view what) {
        return fail(ErrorKind::Error, fmt::format("invalid keypair JSON at byte {}: {}", pos, what));
    };
    auto skip_space = [&] {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    };
    auto is_digit = [&] { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; };
    auto skip_digits = [&] {
        const size_t start = pos;
        while (is_digit())
            ++pos;
        return pos > start;
    };

    skip_space();
    if (pos >= text.size() || text[pos] != '[')
        return failure("expected '['");
    ++pos;
    skip_space();
    if (pos < text.size() && text[pos] == ']') {
        ++pos;
    } else {
        for (;;) {
            skip_space();
            const bool negative = pos < text.size() && text[pos] == '-';
            if (negative && !lenient)
                return failure("expected an unsigned integer, found a negative number");
            if (!negative && !is_digit()) {
                if (!lenient)
                    return failure("expected an unsigned integer");
                // Not a number: any other JSON value, which reads as 0. It
                // holds no key digits, so it may go through the JSON parser.
                // Only a value may stand here: the parser would also skip a
                // byte-order mark before one, which inside an array is none.
                const bool value_start
                    = pos < text.size() && std::string_view("\"[{tfn").find(text[pos]) != std::string_view::npos;
                const size_t length = value_start ? other_value_length(text.substr(pos)) : 0;
                if (length == 0 || !parse_json(text.substr(pos, length)))
                    return failure("expected a JSON value");
                numbers[count++] = 0;
                pos += length;
            } else {
                const size_t number_start = pos;
                if (negative)
                    ++pos;
                uint64_t value = 0;
                bool in_range = !negative;
                const bool leading_zero = is_digit() && text[pos] == '0';
                const size_t start = pos;
                while (is_digit()) {
                    const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
                    if (value > (UINT64_MAX - digit) / 10) {
                        if (!lenient)
                            return failure("number out of range");
                        in_range = false;
                    }
                    value = value * 10 + digit;
                    ++pos;
                }
                if (pos == start)
                    return failure("expected a digit");
                if (leading_zero && pos - start > 1)
                    return failure("leading zero in a number");
                if (pos < text.size() && (text[pos] == '.' || text[pos] == 'e' || text[pos] == 'E')) {
                    if (!lenient)
                        return failure("expected an unsigned integer, found a fraction or exponent");
                    // A fraction or exponent makes it no integer: 0.
                    in_range = false;
                    if (text[pos] == '.') {
                        ++pos;
                        if (!skip_digits())
                            return failure("expected a digit");
                    }
                    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
                        ++pos;
                        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
                            ++pos;
                        if (!skip_digits())
                            return failure("expected a digit");
                    }
                }
                // A number that is no byte reads as 0, but only if JSON reads
                // it at all: one past the range of a double (1e400) is not.
                // It holds no key digits, so it may go through the parser.
                if (!in_range && !parse_json(text.substr(number_start, pos - number_start)))
                    return failure("number out of range");
                numbers[count++] = in_range ? value : 0;
            }
            skip_space();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (pos < text.size() && text[pos] == ']') {
                ++pos;
                break;
            }
            return failure("expected ',' or ']'");
        }
    }
    skip_space();
    if (pos != text.size())
        return failure("unexpected text after the array");
    numbers.truncate(count);
    return numbers;
}

SecretBytes low_bytes(const SecretBuffer<uint64_t>& numbers)
{
    SecretBytes bytes(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i)
        bytes[i] = static_cast<uint8_t>(numbers[i]);
    return bytes;
}

} // namespace

Result<SecretBuffer<uint64_t>> parse_keypair_bytes(std::string_view text)
{
    return read_number_array(text, Leniency::Strict);
}

Result<SecretBytes> parse_lenient_keypair_bytes(std::string_view text)
{
    SecretBuffer<uint64_t> numbers = TRY(read_number_array(text, Leniency::Lenient));
    return low_bytes(numbers);
}

Result<SecretBytes> read_keypair_file(const std::filesystem::path& path)
{
    const FileDescriptor file = TRY(open_file(path, O_RDONLY));
    std::optional<SecretBytes> text = TRY(read_bounded<SecretBytes>(file, path, kMaxKeypairFile));
    if (!text)
        return fail(ErrorKind::Error, "the keypair file is too large");
    SecretBuffer<uint64_t> numbers = TRY(parse_keypair_bytes(secret_text(*text)));
    return low_bytes(numbers);
}

namespace {

// Overwrites the file's bytes with random ones and flushes them.
Result<void> overwrite_with_random(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return os_error("stat", path);
    FileDescriptor file = TRY(open_file(path, O_WRONLY));
    for (size_t remaining = static_cast<size_t>(info.st_size); remaining > 0;) {
        const size_t chunk = std::min<size_t>(remaining, 1 << 16);
        TRY(write_all(file, system_random(chunk), path));
        remaining -= chunk;
    }
    if (::fsync(file.get()) != 0)
        return os_error("fsync", path);
    if (int error = file.close())
        return os_error("close", path, error);
    return {};
}

} // namespace

Result<void> shred_file(const std::filesystem::path& path)
{
    auto overwritten = overwrite_with_random(path);
    // Deleted whatever happened to the overwrite; the first failure is the
    // one reported.
    const int delete_error = ::unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0;
    if (!overwritten)
        return overwritten;
    if (delete_error)
        return os_error("unlink", path, delete_error);
    return {};
}

} // namespace vorlen::core
