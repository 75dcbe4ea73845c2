/*
 * Loads the two profile documents over built-in defaults and writes them back whole once they have
 * changed. Both readers go through read_store, which notes when the file on disk was unusable.
 * Both savers go through save_store, which moves such a file aside and then replaces the path
 * atomically. The flags in the JsonStore carry this state from load to save, so the store that was
 * read is the one to change and save.
 */
#include "browser/src/profile/json_store.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser/src/profile/json_file.h"

namespace vorlen::browser {

namespace {

// Standard error may be closed; a note must never stop a save.
void note(const std::string& text) { std::fputs(text.c_str(), stderr); }

// `from_file` is written only when a document was parsed. Otherwise the caller's null Json stays
// null, fails its type check and leaves the defaults in place.
JsonStore read_store(const std::filesystem::path& path, core::Json document, core::Json* from_file)
{
    JsonStore store{path, std::move(document), false, false};
    JsonFileRead read = read_json_file_state(path);
    if (read.state == JsonFileState::Unusable)
        store.keep_unreadable = true;
    if (read.document && from_file)
        *from_file = std::move(*read.document);
    return store;
}

// Moves a file that could not be read out of the way of the first save, so
// that whatever it held can still be recovered by hand.
bool set_aside_unreadable(JsonStore& store)
{
    if (!store.keep_unreadable)
        return true;
    std::filesystem::path aside = store.path;
    aside += ".unreadable";
    // ENOENT counts as success: the file has gone since it was read, so there is nothing left to
    // keep.
    if (::rename(store.path.c_str(), aside.c_str()) == 0) {
        note(fmt::format("vorlen: {} could not be read; it is kept as {}\n", store.path.string(), aside.string()));
    } else if (const int error = errno; error != ENOENT) {
        // Writing now would destroy the file.
        note(fmt::format("vorlen: could not keep {}: {}\n", store.path.string(), os_error_text("rename", aside, error)));
        return false;
    }
    // Cleared once the path is free; otherwise the next save would move the good file written by
    // this one aside.
    store.keep_unreadable = false;
    return true;
}

bool save_store(JsonStore& store, const std::string& text)
{
    if (!store.dirty)
        return true;
    // This has to come before the write, which renames the new file over the path.
    if (!set_aside_unreadable(store))
        return false;
    if (auto written = write_file_atomic(store.path, text); !written) {
        note(fmt::format("vorlen: could not save {}: {}\n", store.path.string(), written.error()));
        return false;
    }
    store.dirty = false;
    return true;
}

} // namespace

core::Json default_prefs()
{
    core::Json prefs = core::Json::object();
    prefs["sidebar"] = {{"open", true}, {"section", "site"}, {"width", 410}};
    prefs["style"] = {{"default", "site"}, {"sites", core::Json::object()}};
    return prefs;
}

void set_member(core::Json& object, std::string_view member, core::Json value)
{
    // ordered_json's operator[] replaces in place or appends at the end.
    object[std::string(member)] = std::move(value);
}

JsonStore read_prefs_store(const std::filesystem::path& path)
{
    core::Json file;
    JsonStore store = read_store(path, default_prefs(), &file);
    if (!file.is_object())
        return store;
    for (auto& [name, value] : file.items()) {
        auto existing = store.document.find(name);
        // With {"sidebar": {"width": 300}} in the file, `open` and `section` keep their defaults
        // and only `width` changes. With {"sidebar": 5} the whole default object is replaced by 5,
        // so readers of the preferences still have to check types.
        if (existing != store.document.end() && existing->is_object() && value.is_object()) {
            for (auto& [inner, inner_value] : value.items())
                set_member(*existing, inner, std::move(inner_value));
        } else {
            // Members without a default are kept too, so a later save does not drop them.
            set_member(store.document, name, std::move(value));
        }
    }
    return store;
}

JsonStore read_history_store(const std::filesystem::path& path)
{
    core::Json file;
    JsonStore store = read_store(path, core::Json::array(), &file);
    if (file.is_array())
        store.document = std::move(file);
    return store;
}

void store_set(JsonStore& store, std::string_view member, core::Json value)
{
    // A document of another type is discarded here, so calling this on a history store would lose
    // its list.
    if (!store.document.is_object())
        store.document = core::Json::object();
    set_member(store.document, member, std::move(value));
    store.dirty = true;
}

bool save_prefs_store(JsonStore& store)
{
    // A clean store is not serialised; save_store returns before it looks at the empty text.
    return save_store(store, store.dirty ? core::dump_json_pretty(store.document) : std::string());
}

bool save_history_store(JsonStore& store)
{
    return save_store(store, store.dirty ? core::dump_json(store.document) : std::string());
}

} // namespace vorlen::browser
