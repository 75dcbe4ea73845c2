#include "core/src/json.h"

#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>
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

// The members of an object as they are read. The library's own object type
// keeps each key const, so growing it copies every member it holds, value
// and all; members are collected here and moved into the object once, when
// it is complete.
class PendingObject {
public:
    explicit PendingObject(Json* target)
        : m_target(target)
    {
    }
    PendingObject(const PendingObject&) = delete;
    PendingObject& operator=(const PendingObject&) = delete;

    Json* target() const { return m_target; }

    // The value to fill for `key`. A repeated key keeps its first position
    // and takes the later value, as the library's reader does.
    Json& member(std::string&& key)
    {
        if (std::optional<size_t> existing = find(key))
            return m_members[*existing].second = Json();
        m_members.emplace_back(std::move(key), Json());
        if (m_index)
            m_index->insert(m_members.size() - 1);
        else if (m_members.size() >= kIndexedObject)
            build_index();
        return m_members.back().second;
    }

    void finish()
    {
        m_index.reset();
        Json::object_t& object = *m_target->get_ptr<Json::object_t*>();
        object.reserve(m_members.size());
        for (Member& member : m_members)
            object.emplace_back(std::move(member.first), std::move(member.second));
        m_members = {};
    }

private:
    // Entries are positions in m_members; kProbe stands for the key being
    // looked up, so no key is copied into the index.
    static constexpr size_t kProbe = SIZE_MAX;
    struct Hash {
        const PendingObject* owner;
        size_t operator()(size_t position) const { return std::hash<std::string_view>()(owner->key_at(position)); }
    };
    struct Equal {
        const PendingObject* owner;
        bool operator()(size_t a, size_t b) const { return owner->key_at(a) == owner->key_at(b); }
    };
    using Index = std::unordered_set<size_t, Hash, Equal>;

    std::string_view key_at(size_t position) const
    {
        return position == kProbe ? m_probe : std::string_view(m_members[position].first);
    }

    std::optional<size_t> find(std::string_view key)
    {
        if (!m_index) {
            for (size_t i = 0; i < m_members.size(); ++i)
                if (m_members[i].first == key)
                    return i;
            return std::nullopt;
        }
        m_probe = key;
        auto it = m_index->find(kProbe);
        if (it == m_index->end())
            return std::nullopt;
        return *it;
    }

    void build_index()
    {
        m_index = std::make_unique<Index>(m_members.size() * 2, Hash{this}, Equal{this});
        for (size_t i = 0; i < m_members.size(); ++i)
            m_index->insert(i);
    }

    Json* m_target;
    std::vector<Member> m_members;
    std::unique_ptr<Index> m_index;
    std::string_view m_probe;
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
        m_objects.emplace_back(m_open.back());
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
        m_objects.back().finish();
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
    // A deque never moves its elements, whose indexes point back at them.
    std::deque<PendingObject> m_objects;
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

std::string dump_json(const Json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json_pretty(const Json& value)
{
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_quote(std::string_view text) { return dump_json(Json(std::string(text))); }

} // namespace vorlen::core
