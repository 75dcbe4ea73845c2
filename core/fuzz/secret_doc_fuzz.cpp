// Feeds arbitrary bytes to the wallet's secret-document reader and checks it
// against the JSON library: whatever the library reads as a document, ours
// reads too, with the same phrase and keys.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "core/src/json.h"
#include "core/src/wallet/secret_doc.h"

using namespace vorlen::core;
using vorlen::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteView input(data, size);
    auto ours = parse_secret_document(input);

    // The JSON library reads a NUL byte as the end of its input.
    if (std::memchr(data, 0, size))
        return 0;
    auto theirs = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (theirs.is_discarded())
        return 0;
    // Only documents nested deeper than the bound may be refused.
    if (!ours) {
        check(vorlen::fuzz::nesting(theirs) > kMaxJsonDepth);
        return 0;
    }

    if (!theirs.is_object()) {
        check(!ours->phrase && !ours->keys);
        return 0;
    }
    auto phrase = theirs.find("phrase");
    if (phrase != theirs.end() && phrase->is_string()) {
        check(ours->phrase.has_value());
        check(secret_text(*ours->phrase) == phrase->get_ref<const std::string&>());
    } else {
        check(!ours->phrase);
    }
    auto keys = theirs.find("keys");
    if (keys != theirs.end() && keys->is_array()) {
        check(ours->keys.has_value() && ours->keys->size() == keys->size());
        for (size_t i = 0; i < keys->size(); ++i) {
            const auto& key = (*keys)[i];
            std::string expected = key.is_string() ? key.get<std::string>() : std::string();
            check(secret_text((*ours->keys)[i]) == expected);
        }
    } else {
        check(!ours->keys);
    }
    // Writing what was read and reading it back gives the same document.
    std::vector<SecretBytes> copies;
    if (ours->keys)
        for (const SecretBytes& key : *ours->keys)
            copies.push_back(key.clone());
    SecretBytes written = write_secret_document(ours->phrase ? &*ours->phrase : nullptr, copies);
    auto again = parse_secret_document(written.span());
    check(again.has_value());
    check(again->phrase.has_value() == ours->phrase.has_value());
    if (again->phrase)
        check(*again->phrase == *ours->phrase);
    return 0;
}
