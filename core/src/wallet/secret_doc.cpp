/*
 * Reads and writes the JSON text that holds a phrase and a list of keys, and converts bytes to and
 * from base58, with the decoded secrets and the working digits held in buffers that are wiped when
 * they go. Both reading functions run a Reader once over the text; it moves one position forward
 * through nested calls, and the first failure ends the walk. Writing takes two passes, one that
 * adds up the exact length and one that fills the buffer, because a SecretBuffer cannot grow. The
 * two passes must therefore agree on each byte.
 */
#include "core/src/wallet/secret_doc.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/src/json.h"

namespace vorlen::core {

namespace {

// A character's index is its digit value, from 0 for '1' to 57 for 'z'.
constexpr char kBase58Alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int base58_value(uint8_t c)
{
    // strchr also finds the closing zero of the alphabet, so a zero byte has to be kept out or it
    // would read as digit 58.
    const char* found = c ? std::strchr(kBase58Alphabet, c) : nullptr;
    return found ? static_cast<int>(found - kBase58Alphabet) : -1;
}

// A recursive-descent reader of RFC 8259 JSON that copies string contents
// straight into secret buffers.
class Reader {
public:
    // Keeps a view, so the text must outlive the reader. The position is not reset, so one reader
    // serves one call of document or take_members.
    explicit Reader(ByteView text)
        : m_text(text)
    {
    }

    // Valid JSON that is no object gives an empty result, not an error.
    std::optional<SecretDocument> document()
    {
        SecretDocument out;
        skip_space();
        if (peek() == '{') {
            if (!object_members(out))
                return std::nullopt;
        } else if (!skip_value(0)) {
            return std::nullopt;
        }
        skip_space();
        if (m_pos != m_text.size())
            return error("unexpected text after the document");
        return out;
    }

    const std::string& message() const { return m_error; }

    // The string members `names` of the top-level object (`object` empty) or
    // of the object that is its member `object`, each into its slot of
    // `out`; `spans` gets where each string's contents stand in the text.
    bool take_members(std::string_view object, std::span<const std::string_view> names,
        std::vector<std::optional<SecretBytes>>& out, std::vector<std::pair<size_t, size_t>>& spans)
    {
        auto take = [&](std::string_view name) {
            const auto found = std::ranges::find(names, name);
            if (found == names.end())
                return skip_value(3);
            auto& slot = out[static_cast<size_t>(found - names.begin())];
            // A repeated name takes its last value, and a last value that is no string leaves the
            // slot empty. The spans of the earlier strings stay in the list.
            slot.reset();
            if (peek() != '"')
                return skip_value(3);
            // The span runs from the byte after the opening quote up to the closing quote, which
            // is not included, and measures the text as written, escapes and all. In {"a":"xy"} it
            // is 6 to 8.
            const size_t start = m_pos + 1;
            auto text = string();
            if (!text)
                return false;
            spans.emplace_back(start, m_pos - 1);
            slot = std::move(*text);
            return true;
        };
        skip_space();
        bool whole;
        // A text that is no object is still checked in full, and succeeds with no slot filled.
        if (peek() != '{')
            whole = skip_value(0);
        else if (object.empty())
            whole = members(take);
        else
            whole = members([&](std::string_view name) {
                return name == object && peek() == '{' ? members(take) : skip_value(1);
            });
        if (!whole)
            return false;
        skip_space();
        if (m_pos != m_text.size()) {
            error("unexpected text after the document");
            return false;
        }
        return true;
    }

private:
    // -1 equals no byte, so at the end of the text a comparison with a character fails without a
    // bounds test of its own.
    int peek() const { return m_pos < m_text.size() ? m_text[m_pos] : -1; }

    std::nullopt_t error(std::string_view what)
    {
        // The first failure stays. The message holds fixed wording and a position but nothing of
        // the text itself, which may be secret.
        if (m_error.empty())
            m_error = fmt::format("{} at byte {}", what, m_pos);
        return std::nullopt;
    }

    void skip_space()
    {
        while (m_pos < m_text.size()) {
            uint8_t c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_pos;
        }
    }

    bool expect(char c)
    {
        if (peek() != c) {
            error(fmt::format("expected '{}'", c));
            return false;
        }
        ++m_pos;
        return true;
    }

    // An object at the current position: `value` reads each member's value
    // (the position at its first character) given the member's name.
    template <typename Value>
    bool members(Value&& value)
    {
        ++m_pos; // '{'
        skip_space();
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skip_space();
            if (peek() != '"') {
                error("expected a member name");
                return false;
            }
            // The name sits in a secret buffer that is wiped at the end of the round, so value
            // must not keep the view it is given.
            auto name = string();
            if (!name)
                return false;
            skip_space();
            if (!expect(':'))
                return false;
            skip_space();
            if (!value(secret_text(*name)))
                return false;
            skip_space();
            if (peek() == ',') {
                // After a comma the loop asks for a name again, which is what refuses {"a":1,}.
                ++m_pos;
                continue;
            }
            return expect('}');
        }
    }

    bool object_members(SecretDocument& out)
    {
        // Names are compared after decoding, so a key with an escaped letter matches too. Other
        // members are read for their syntax and dropped. A repeated phrase or keys replaces the
        // earlier one, and a value of another type clears it.
        return members([&](std::string_view key) {
            if (key == "phrase") {
                if (peek() == '"') {
                    auto text = string();
                    if (!text)
                        return false;
                    out.phrase = std::move(*text);
                    return true;
                }
                out.phrase.reset();
                return skip_value(1);
            }
            if (key == "keys") {
                if (peek() == '[') {
                    auto keys = key_array();
                    if (!keys)
                        return false;
                    out.keys = std::move(*keys);
                    return true;
                }
                out.keys.reset();
                return skip_value(1);
            }
            return skip_value(1);
        });
    }

    std::optional<std::vector<SecretBytes>> key_array()
    {
        std::vector<SecretBytes> keys;
        ++m_pos; // '['
        skip_space();
        if (peek() == ']') {
            ++m_pos;
            return keys;
        }
        for (;;) {
            skip_space();
            if (peek() == '"') {
                auto text = string();
                if (!text)
                    return std::nullopt;
                // When the vector grows it moves the buffers, so no second copy of a key is made.
                keys.push_back(std::move(*text));
            } else {
                if (!skip_value(2))
                    return std::nullopt;
                // Anything but a string takes an empty place, so the keys after it keep their
                // position in the array.
                keys.emplace_back();
            }
            skip_space();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (!expect(']'))
                return std::nullopt;
            return keys;
        }
    }

    bool skip_value(size_t depth)
    {
        // The function calls itself for each level of nesting, so the limit also bounds the stack
        // it uses.
        if (depth > kMaxJsonDepth) {
            error("nested too deeply");
            return false;
        }
        switch (peek()) {
        case '"':
            // Skipped strings are checked and decoded like the others, and their buffer is wiped
            // as it is dropped.
            return string().has_value();
        case '{':
        case '[': {
            const char close = peek() == '{' ? '}' : ']';
            const bool object = close == '}';
            ++m_pos;
            skip_space();
            if (peek() == close) {
                ++m_pos;
                return true;
            }
            for (;;) {
                skip_space();
                if (object) {
                    if (peek() != '"') {
                        error("expected a member name");
                        return false;
                    }
                    if (!string())
                        return false;
                    skip_space();
                    if (!expect(':'))
                        return false;
                    skip_space();
                }
                if (!skip_value(depth + 1))
                    return false;
                skip_space();
                if (peek() == ',') {
                    ++m_pos;
                    continue;
                }
                return expect(close);
            }
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool literal(std::string_view word)
    {
        // The length is compared first because subspan must not reach past the end.
        if (m_text.size() - m_pos < word.size() || as_text(m_text.subspan(m_pos, word.size())) != word) {
            error("invalid literal");
            return false;
        }
        m_pos += word.size();
        return true;
    }

    bool digits()
    {
        size_t start = m_pos;
        while (peek() >= '0' && peek() <= '9')
            ++m_pos;
        return m_pos > start;
    }

    bool number()
    {
        if (peek() == '-')
            ++m_pos;
        // A leading zero stands alone: in 01 the 1 is left over, and the caller refuses it.
        if (peek() == '0')
            ++m_pos;
        else if (!digits()) {
            error("expected a value");
            return false;
        }
        if (peek() == '.') {
            ++m_pos;
            if (!digits()) {
                error("expected digits after '.'");
                return false;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!digits()) {
                error("expected exponent digits");
                return false;
            }
        }
        return true;
    }

    // Each digit moves the value four bits up, so 00e9 gives 0xE9. The closing quote is no hex
    // digit, so an escape that is cut short fails there and does not read beyond the string.
    std::optional<uint32_t> hex4()
    {
        if (m_text.size() - m_pos < 4) {
            error("truncated \\u escape");
            return std::nullopt;
        }
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t c = m_text[m_pos++];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else {
                error("invalid \\u escape");
                return std::nullopt;
            }
            value = value << 4 | digit;
        }
        return value;
    }

    // Writes one to four bytes and returns how many. 0xE9 becomes C3 A9: 0xC0 with the upper bits
    // 3, then 0x80 with the low six bits 0x29.
    static size_t put_utf8(uint8_t* out, uint32_t cp)
    {
        if (cp < 0x80) {
            out[0] = static_cast<uint8_t>(cp);
            return 1;
        }
        if (cp < 0x800) {
            out[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
            out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            out[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
            out[1] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
            out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            return 3;
        }
        out[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
        out[1] = static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
        out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 4;
    }

    // A string at the current position, decoded. The decoded text is never
    // longer than its JSON form, so one buffer of that size suffices.
    std::optional<SecretBytes> string()
    {
        ++m_pos; // '"'
        size_t end = m_pos;
        // An escape is stepped over as a pair, so an escaped quote does not end the string. It
        // also means a backslash has its partner before end, which lets the loop below read that
        // byte untested.
        while (end < m_text.size() && m_text[end] != '"')
            end += m_text[end] == '\\' ? 2 : 1;
        if (end >= m_text.size()) {
            error("unterminated string");
            return std::nullopt;
        }
        SecretBytes out(end - m_pos);
        size_t length = 0;
        while (m_pos < end) {
            uint8_t c = m_text[m_pos];
            if (c < 0x20) {
                error("control character in a string");
                return std::nullopt;
            }
            if (c != '\\') {
                out[length++] = c;
                ++m_pos;
                continue;
            }
            ++m_pos;
            uint8_t escape = m_text[m_pos++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out[length++] = escape;
                break;
            case 'b':
                out[length++] = '\b';
                break;
            case 'f':
                out[length++] = '\f';
                break;
            case 'n':
                out[length++] = '\n';
                break;
            case 'r':
                out[length++] = '\r';
                break;
            case 't':
                out[length++] = '\t';
                break;
            case 'u': {
                auto unit = hex4();
                if (!unit)
                    return std::nullopt;
                uint32_t cp = *unit;
                // A high surrogate joins the escape after it only when six bytes are left for one
                // in the string. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (cp >= 0xD800 && cp <= 0xDBFF && end - m_pos >= 6 && m_text[m_pos] == '\\'
                    && m_text[m_pos + 1] == 'u') {
                    size_t mark = m_pos;
                    m_pos += 2;
                    auto low = hex4();
                    if (!low)
                        return std::nullopt;
                    if (*low >= 0xDC00 && *low <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    else
                        m_pos = mark; // read the second escape on its own
                }
                // An unpaired surrogate is no character: it reads as U+FFFD.
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    cp = 0xFFFD;
                length += put_utf8(out.data() + length, cp);
                break;
            }
            default:
                --m_pos;
                error("invalid escape");
                return std::nullopt;
            }
        }
        m_pos = end + 1;
        out.truncate(length);
        return out;
    }

    ByteView m_text;
    size_t m_pos = 0;
    std::string m_error;
};

} // namespace

// Must give exactly the number of bytes put_secret_quoted writes, since the buffer is sized from
// it. A letter, a quote and a newline take 2 + 1 + 2 + 2 = 7.
size_t secret_quoted_length(ByteView text)
{
    size_t length = 2;
    for (uint8_t c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            length += 2;
        else if (c < 0x20)
            length += 6;
        else
            length += 1;
    }
    return length;
}

// Writes from at and moves it on, with no check of the room left, so the caller has to size out
// with secret_quoted_length first.
void put_secret_quoted(SecretBytes& out, size_t& at, ByteView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out[at++] = '"';
    for (uint8_t c : text) {
        char short_form = 0;
        switch (c) {
        case '"':
            short_form = '"';
            break;
        case '\\':
            short_form = '\\';
            break;
        case '\b':
            short_form = 'b';
            break;
        case '\f':
            short_form = 'f';
            break;
        case '\n':
            short_form = 'n';
            break;
        case '\r':
            short_form = 'r';
            break;
        case '\t':
            short_form = 't';
            break;
        default:
            break;
        }
        if (short_form) {
            out[at++] = '\\';
            out[at++] = static_cast<uint8_t>(short_form);
        } else if (c < 0x20) {
            for (char e : {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]})
                out[at++] = static_cast<uint8_t>(e);
        } else {
            out[at++] = c;
        }
    }
    out[at++] = '"';
}

namespace {

void put_text(SecretBytes& out, size_t& at, std::string_view text)
{
    std::copy(text.begin(), text.end(), out.data() + at);
    at += text.size();
}

} // namespace

std::optional<SecretDocument> parse_secret_document(ByteView text, std::string* error)
{
    Reader reader(text);
    auto out = reader.document();
    if (!out && error)
        *error = reader.message();
    return out;
}

std::optional<SecretMembers> read_secret_members(
    ByteView text, std::string_view object, std::span<const std::string_view> names)
{
    Reader reader(text);
    SecretMembers out;
    out.values.resize(names.size());
    // Members found before a failure are dropped with out, so the caller gets the whole answer or
    // none.
    if (!reader.take_members(object, names, out.values, out.spans))
        return std::nullopt;
    return out;
}

SecretBytes write_secret_document(const SecretBytes* phrase, std::span<const SecretBytes> keys)
{
    constexpr std::string_view head = R"({"phrase":)";
    constexpr std::string_view middle = R"(,"keys":[)";
    constexpr std::string_view tail = "]}";
    size_t length = head.size() + middle.size() + tail.size();
    // 4 is the length of null. With no phrase and no keys the sum is 10 + 9 + 2 + 4 = 25, the
    // length of {"phrase":null,"keys":[]}.
    length += phrase ? secret_quoted_length(phrase->span()) : 4;
    for (size_t i = 0; i < keys.size(); ++i)
        length += secret_quoted_length(keys[i].span()) + (i > 0 ? 1 : 0);

    SecretBytes out(length);
    size_t at = 0;
    put_text(out, at, head);
    if (phrase)
        put_secret_quoted(out, at, phrase->span());
    else
        put_text(out, at, "null");
    put_text(out, at, middle);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            put_text(out, at, ",");
        put_secret_quoted(out, at, keys[i].span());
    }
    put_text(out, at, tail);
    return out;
}

SecretBytes secret_base58_encode(ByteView bytes)
{
    // Leading zero bytes do not change the number, so each is written as a '1' of its own;
    // otherwise decoding could not bring them back.
    size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0)
        ++zeros;
    // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
    SecretBytes digits((bytes.size() - zeros) * 138 / 100 + 1);
    size_t used = 0;
    // Each byte multiplies the number so far by 256 and adds itself. For the bytes 1 and 2 the
    // digits are [1] at first; then 2 + 256 = 258 leaves 26 and carries 4, which gives [26, 4],
    // written in reverse as 5T.
    for (size_t i = zeros; i < bytes.size(); ++i) {
        uint32_t carry = bytes[i];
        for (size_t j = 0; j < used; ++j) {
            carry += static_cast<uint32_t>(digits[j]) << 8;
            digits[j] = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits[used++] = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
    }
    SecretBytes out(zeros + used);
    for (size_t i = 0; i < zeros; ++i)
        out[i] = '1';
    for (size_t i = 0; i < used; ++i)
        out[zeros + i] = static_cast<uint8_t>(kBase58Alphabet[digits[used - 1 - i]]);
    return out;
}

std::optional<SecretBytes> secret_base58_decode(ByteView text, size_t max_text)
{
    // The work grows with the square of the length, so text that is too long leaves before it
    // starts.
    if (text.size() > max_text)
        return std::nullopt;
    // All characters are checked first, so base58_value cannot give -1 in the conversion, where
    // the cast to unsigned would make it huge.
    for (uint8_t c : text)
        if (base58_value(c) < 0)
            return std::nullopt;
    size_t ones = 0;
    while (ones < text.size() && text[ones] == '1')
        ++ones;
    // Bytes, least significant first; log(58)/log(256) < 0.733.
    SecretBytes bytes((text.size() - ones) * 733 / 1000 + 1);
    size_t used = 0;
    // The encoder's steps with the bases exchanged: 5T is 4 at first, then 26 + 4 * 58 = 258,
    // which leaves byte 2 and carries 1, giving [2, 1].
    for (size_t i = ones; i < text.size(); ++i) {
        uint32_t carry = static_cast<uint32_t>(base58_value(text[i]));
        for (size_t j = 0; j < used; ++j) {
            carry += static_cast<uint32_t>(bytes[j]) * 58;
            bytes[j] = static_cast<uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes[used++] = static_cast<uint8_t>(carry & 0xFF);
            carry >>= 8;
        }
    }
    // The buffer starts as zeros, so the bytes for the leading ones are already in place. Empty
    // text gives an empty buffer, not a failure.
    SecretBytes out(ones + used);
    for (size_t i = 0; i < used; ++i)
        out[ones + i] = bytes[used - 1 - i];
    return out;
}

} // namespace vorlen::core
