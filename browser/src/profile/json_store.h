#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/src/json.h"

namespace vorlen::browser {

// A profile JSON document held in memory and written back whole.
struct JsonStore {
    std::filesystem::path path;
    // An object for the preferences, an array for the history.
    core::Json document;
    // Set by every change; cleared only by a save that reached the disk, so
    // a failed write is retried by the next save.
    bool dirty = false;
    // The file was there but could not be read: it is moved aside to
    // "<name>.unreadable" before the first save replaces it.
    bool keep_unreadable = false;
};

// {"sidebar": {"open": true, "section": "site", "width": 410},
//  "style": {"default": "site", "sites": {}}}
core::Json default_prefs();

// The defaults with the file's members merged in one level deep.
JsonStore read_prefs_store(const std::filesystem::path& path);
// The file's array, whatever its elements; an empty list otherwise.
JsonStore read_history_store(const std::filesystem::path& path);

// Replaces a top-level member in place or appends it, and marks the store
// dirty; the caller schedules the store save.
void store_set(JsonStore& store, std::string_view member, core::Json value);
// Sets or appends one member of an object.
void set_member(core::Json& object, std::string_view member, core::Json value);

// Write the store when it is dirty: the preferences with two-space
// indentation, the history compactly, neither with a final line break.
// True when nothing is left to write.
bool save_prefs_store(JsonStore& store);
bool save_history_store(JsonStore& store);

} // namespace vorlen::browser
