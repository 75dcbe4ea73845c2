#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::browser {

// Profile files larger than this are not read: a history of 500 entries
// with the largest favicons stays far below it.
inline constexpr size_t kMaxProfileFile = 64u << 20;

enum class JsonFileState {
    // Nothing is at the path.
    Missing,
    // Something is there but it is not a readable UTF-8 JSON file.
    Unusable,
    Read,
};

struct JsonFileRead {
    JsonFileState state = JsonFileState::Missing;
    // Set exactly when `state` is Read.
    std::optional<core::Json> document;
};

// A regular file's bytes, parsed as JSON; bytes that are not UTF-8 make it
// unusable rather than being read with replacements.
JsonFileRead read_json_file_state(const std::filesystem::path& path);
std::optional<core::Json> read_json_file(const std::filesystem::path& path);

// The whole of a regular file, at most `limit` bytes; none when it cannot
// be read, is not a regular file or is larger.
std::optional<std::string> read_small_file(const std::filesystem::path& path, size_t limit = kMaxProfileFile);

// Next to `path`: its extension replaced by "tmp" ("prefs.json" ->
// "prefs.tmp"), or ".tmp" appended when it has none.
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Writes the bytes so that a crash or a full disk leaves the old file or the
// new one whole: missing directories are created, the bytes go to the
// temporary path (made anew, readable and writable by its owner only), are
// flushed, renamed over the path, and the directory is flushed. A failure names the call and the path, and removes the
// temporary file.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(
    const std::filesystem::path& path, std::string_view bytes);

// "<call> <path>: <system's text>"
std::string os_error_text(std::string_view call, const std::filesystem::path& path, int error);

} // namespace vorlen::browser
