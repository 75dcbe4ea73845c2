/*
 * Checks which browser command a key press gives, by passing JSON key messages to
 * map_key_to_command and comparing the returned name. A table run through key() covers
 * combinations of Control, Shift, Alt and Meta, and a few hand-made messages after it cover
 * malformed input. A press with no command yields std::nullopt.
 */
#include "browser/src/app/key_bindings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlen::browser {
namespace {

// "C" Control, "S" Shift, "A" Alt, "M" Meta.
core::Json key(std::string_view modifiers, std::string key, std::string code)
{
    core::Json json = {{"key", std::move(key)}, {"code", std::move(code)}};
    // A modifier that is not held is left out instead of being written as false, so the table also
    // shows that an absent member counts as not held.
    for (auto [letter, name] : {std::pair{'C', "ctrl"}, {'S', "shift"}, {'A', "alt"}, {'M', "meta"}})
        if (modifiers.find(letter) != std::string_view::npos)
            json[name] = true;
    return json;
}

TEST(CommandKeys, MapsKeys)
{
    struct Case {
        const char* modifiers;
        const char* key;
        const char* code;
        std::optional<std::string> command;
    };
    // Near misses sit beside the bindings: F5 and Shift+F5 reload, but Control+F5 gives nothing.
    const Case cases[] = {
        {"C", "t", "KeyT", "new-tab"},
        {"C", "Tab", "Tab", "next-tab"},
        {"C", "9", "Digit9", "tab:9"},
        {"C", "0", "Digit0", "zoom-reset"},
        {"C", "+", "NumpadAdd", "zoom-in"},
        {"C", "F5", "F5", std::nullopt},
        {"C", "x", "KeyX", std::nullopt},
        {"CS", "Tab", "Tab", "previous-tab"},
        {"CS", "T", "KeyT", "reopen-tab"},
        {"CS", "I", "KeyI", "devtools"},
        {"CS", "!", "Digit1", std::nullopt},
        {"A", "Home", "Home", "home"},
        {"A", "ArrowLeft", "ArrowLeft", "back"},
        {"AS", "Home", "Home", std::nullopt},
        {"", "F5", "F5", "reload"},
        {"S", "F5", "F5", "reload"},
        {"CA", "F12", "F12", "devtools"},
        {"", "a", "KeyA", std::nullopt},
        {"M", "t", "KeyT", "new-tab"},
        {"M", "3", "Digit3", "tab:3"},
        {"M", "[", "BracketLeft", "back"},
        {"MS", "{", "BracketLeft", "previous-tab"},
        {"MS", "T", "KeyT", "reopen-tab"},
        {"MS", "W", "KeyW", std::nullopt},
        {"M", "ArrowLeft", "ArrowLeft", "back"},
        {"MS", "ArrowLeft", "ArrowLeft", "back"},
        {"MC", "t", "KeyT", "new-tab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.modifiers, c.key, c.code));
        EXPECT_EQ(map_key_to_command(key(c.modifiers, c.key, c.code)), c.command);
    }
    // Members of the wrong type read as empty or unset.
    EXPECT_EQ(map_key_to_command(core::Json{{"code", "KeyT"}, {"ctrl", 1}}), std::nullopt);
    // The numeric key reads as empty, yet the code KeyT with Control still gives new-tab.
    EXPECT_EQ(map_key_to_command(core::Json{{"key", 5}, {"code", "KeyT"}, {"ctrl", true}}), "new-tab");
    // A bare JSON string has no members to read, so this is not the F5 press that reloads.
    EXPECT_EQ(map_key_to_command(core::Json("F5")), std::nullopt);
}

} // namespace
} // namespace vorlen::browser
