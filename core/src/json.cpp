#include "core/src/json.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/src/utf8.h"

namespace vorlen::core {

namespace {

// Below this many members a new key is found by comparing with each member,
// as the library does; from here on an object gets a hash index, so an
// object of n members costs n, not n², to read.
constexpr size_t kIndexedObject = 16;

// What the allocator adds to every block it hands out, counted so that the
// memory bound is close to what the process really holds.
constexpr size_t kBlockOverhead = 16;

using Member = std::pair<std::string, Json>;

// Positions of an object's members by key: open addressing over a table
// of (hash, position) pairs, so a lookup costs one hash and usually one key
// comparison, with no allocation per member.
class KeyIndex {
public:
    // The position of `key`, or none after recording `position` for it.
    std::optional<size_t> find_or_add(std::string_view key, size_t position, const std::vector<Member>& members)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        const uint64_t hash = std::hash<std::string_view>()(key);
        for (size_t slot = hash & (m_slots.size() - 1);; slot = (slot + 1) & (m_slots.size() - 1)) {
            Slot& entry = m_slots[slot];
            if (entry.position == 0) {
                entry = {hash, position + 1};
                ++m_used;
                return std::nullopt;
            }
            if (entry.hash == hash && members[entry.position - 1].first == key)
                return entry.position - 1;
        }
    }

private:
    struct Slot {
        uint64_t hash = 0;
        size_t position = 0; // one past the member's position; 0: empty
    };

    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(64, old.size() * 2), Slot{});
        for (const Slot& entry : old) {
            if (entry.position == 0)
                continue;
            size_t slot = entry.hash & (m_slots.size() - 1);
            while (m_slots[slot].position != 0)
                slot = (slot + 1) & (m_slots.size() - 1);
            m_slots[slot] = entry;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_used = 0;
};

// The members of an object as they are read. The library's own object type
// keeps each key const, so growing it copies every member it holds, value
// and all; members are collected here and moved into the object once, when
// it is complete.
class PendingObject {
public:
    PendingObject(Json* target, std::vector<Member> storage)
        : m_target(target)
        , m_members(std::move(storage))
    {
    }

    // The value to fill for `key`. A repeated key keeps its first position
    // and takes the later value, as the library's reader does.
    Json& member(std::string&& key)
    {
        if (std::optional<size_t> existing = find_or_add(key))
            return m_members[*existing].second = Json();
        m_members.emplace_back(std::move(key), Json());
        return m_members.back().second;
    }

    // Moves the members into the object; hands back the emptied storage
    // for the next object.
    std::vector<Member> finish()
    {
        Json::object_t& object = *m_target->get_ptr<Json::object_t*>();
        object.reserve(m_members.size());
        for (Member& member : m_members)
            object.emplace_back(std::move(member.first), std::move(member.second));
        m_members.clear();
        return std::move(m_members);
    }

private:
    std::optional<size_t> find_or_add(std::string_view key)
    {
        if (m_index)
            return m_index->find_or_add(key, m_members.size(), m_members);
        for (size_t i = 0; i < m_members.size(); ++i)
            if (m_members[i].first == key)
                return i;
        if (m_members.size() + 1 >= kIndexedObject) {
            m_index = std::make_unique<KeyIndex>();
            for (size_t i = 0; i < m_members.size(); ++i)
                (void)m_index->find_or_add(m_members[i].first, i, m_members);
            return m_index->find_or_add(key, m_members.size(), m_members);
        }
        return std::nullopt;
    }

    Json* m_target;
    std::vector<Member> m_members;
    std::unique_ptr<KeyIndex> m_index;
};

// Builds the document from the library's event reader (which is iterative),
// refusing it as soon as it nests too deep or would take more memory than
// allowed.
class DocumentBuilder {
public:
    explicit DocumentBuilder(size_t memory_limit)
        : m_memory_limit(memory_limit)
    {
    }

    Json take() { return std::move(m_root); }
    const std::string& error() const { return m_error; }

    bool null() { return add(Json(nullptr), 0); }
    bool boolean(bool value) { return add(Json(value), 0); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value), 0); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value), 0); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value), 0); }
    bool string(std::string& value)
    {
        const size_t cost = string_cost(value.size());
        return add(Json(std::move(value)), cost);
    }
    bool binary(Json::binary_t&) { return fail_with("binary values are not JSON"); }

    bool start_object(size_t)
    {
        if (!open(Json::object(), sizeof(Json::object_t)))
            return false;
        std::vector<Member> storage;
        if (!m_spare.empty()) {
            storage = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_objects.emplace_back(m_open.back(), std::move(storage));
        return true;
    }
    bool key(std::string& key)
    {
        // The member's slot in the finished object, and its key's own block
        // when it is too long to be kept inside the string.
        if (!charge(sizeof(Json::object_t::value_type) - sizeof(Json) + (key.size() > 15 ? key.size() + 1 + kBlockOverhead : 0)))
            return false;
        m_member = &m_objects.back().member(std::move(key));
        return true;
    }
    bool end_object()
    {
        std::vector<Member> storage = m_objects.back().finish();
        if (storage.capacity() <= kIndexedObject)
            m_spare.push_back(std::move(storage));
        m_objects.pop_back();
        m_open.pop_back();
        return true;
    }

    bool start_array(size_t) { return open(Json::array(), sizeof(Json::array_t)); }
    bool end_array()
    {
        // Growth by doubling may leave up to half of the array unused.
        m_open.back()->get_ptr<Json::array_t*>()->shrink_to_fit();
        m_open.pop_back();
        return true;
    }

    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        if (m_error.empty())
            m_error = error.what();
        return false;
    }

private:
    static size_t string_cost(size_t length)
    {
        return sizeof(std::string) + kBlockOverhead + (length > 15 ? length + 1 + kBlockOverhead : 0);
    }

    bool fail_with(std::string text)
    {
        m_error = std::move(text);
        return false;
    }

    bool charge(size_t bytes)
    {
        m_used += bytes;
        if (m_used > m_memory_limit)
            return fail_with(fmt::format("the JSON document would take more than {} bytes of memory", m_memory_limit));
        return true;
    }

    // Places a finished value: as the root, the next element of the open
    // array, or the value of the member whose key was just read.
    Json* place(Json&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            auto& array = *parent.get_ptr<Json::array_t*>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool add(Json&& value, size_t heap)
    {
        if (!charge(sizeof(Json) + heap))
            return false;
        place(std::move(value));
        return true;
    }

    bool open(Json&& container, size_t heap)
    {
        if (m_open.size() >= kMaxJsonDepth)
            return fail_with(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
        if (!charge(sizeof(Json) + heap + kBlockOverhead))
            return false;
        m_open.push_back(place(std::move(container)));
        return true;
    }

    size_t m_memory_limit;
    size_t m_used = 0;
    Json m_root;
    std::vector<Json*> m_open;
    std::vector<PendingObject> m_objects;
    // Emptied member lists of finished objects, reused by the next ones so
    // that small objects cost no allocation of their own.
    std::vector<std::vector<Member>> m_spare;
    Json* m_member = nullptr;
    std::string m_error;
};

std::expected<Json, std::string> parse_text(std::string_view text, size_t memory_limit)
{
    // The library's reader takes a NUL byte for the end of its input and
    // would accept whatever follows it; no JSON text holds a raw NUL.
    if (const void* nul = std::memchr(text.data(), 0, text.size()))
        return std::unexpected(fmt::format("a NUL byte at offset {} is not JSON",
            static_cast<const char*>(nul) - text.data()));
    DocumentBuilder builder(memory_limit);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!ok)
        return std::unexpected(builder.error().empty() ? std::string("not JSON") : builder.error());
    return builder.take();
}

} // namespace

size_t json_memory_limit(size_t text_size) { return kJsonMemoryPerTextByte * text_size + kJsonMemoryBase; }

std::expected<Json, std::string> parse_json(std::string_view bytes)
{
    return parse_json(bytes, json_memory_limit(bytes.size()));
}

std::expected<Json, std::string> parse_json(std::string_view bytes, size_t memory_limit)
{
    // Read in place when the bytes are valid UTF-8 (the usual case), so a
    // large answer is not held twice.
    if (is_valid_utf8(bytes))
        return parse_text(bytes, memory_limit);
    return parse_text(utf8_lossy(bytes), memory_limit);
}

namespace {

std::string library_dump(const Json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A string the library would write as it stands between quotes: printable
// ASCII without a quote or a backslash.
bool plain_string(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\')
            return false;
    }
    return true;
}

void write_string(std::string& out, const std::string& text)
{
    if (plain_string(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
    } else {
        // Escapes and the repair of bad UTF-8 stay the library's.
        out.append(library_dump(Json(text)));
    }
}

// The library's compact form, written into one growing buffer: its own
// serializer sends every byte of every string through a UTF-8 decoder,
// which made the chrome's snapshot (tens of kilobytes of addresses and
// titles, once per frame) cost far more than building it. Numbers with a
// fraction and binary values are still written by the library, so the text
// is the same to the byte.
void write_json(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        out.append("null");
        return;
    case Json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::number_integer:
        fmt::format_to(std::back_inserter(out), "{}", value.get<int64_t>());
        return;
    case Json::value_t::number_unsigned:
        fmt::format_to(std::back_inserter(out), "{}", value.get<uint64_t>());
        return;
    case Json::value_t::string:
        write_string(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const Json& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            write_json(out, element);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
            if (!first)
                out.push_back(',');
            first = false;
            write_string(out, name);
            out.push_back(':');
            write_json(out, member);
        }
        out.push_back('}');
        return;
    }
    case Json::value_t::number_float:
    case Json::value_t::binary:
    case Json::value_t::discarded:
        out.append(library_dump(value));
        return;
    }
}

// At least the length of the compact text: exact for what the walk writes
// itself, the most an escaped or repaired string or a number can take
// otherwise. One allocation then holds the whole text; a buffer grown by
// doubling copied a large snapshot several times over and, past the
// allocator's threshold, was mapped and unmapped again at every frame.
size_t text_size_bound(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
        return 5;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return 20;
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        return (plain_string(text) ? text.size() : 6 * text.size()) + 2;
    }
    case Json::value_t::array: {
        size_t size = 2 + value.size();
        for (const Json& element : value)
            size += text_size_bound(element);
        return size;
    }
    case Json::value_t::object: {
        size_t size = 2 + 2 * value.size();
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>())
            size += (plain_string(name) ? name.size() : 6 * name.size()) + 2 + text_size_bound(member);
        return size;
    }
    case Json::value_t::number_float:
        return 32;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        return 0;
    }
    return 0;
}

} // namespace

std::string dump_json(const Json& value)
{
    std::string out;
    out.reserve(text_size_bound(value));
    write_json(out, value);
    return out;
}

std::string dump_json_pretty(const Json& value)
{
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) { return dump_json(Json(std::string(text))); }

std::optional<uint64_t> json_u64(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

std::optional<std::string> json_string(const Json& object, std::string_view name)
{
    const Json& value = json_member(object, name);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

Json json_object_with_room(size_t members)
{
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(members);
    return object;
}

const Json& json_member(const Json& object, std::string_view name)
{
    static const Json kNull;
    if (!object.is_object())
        return kNull;
    auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

} // namespace vorlen::core
