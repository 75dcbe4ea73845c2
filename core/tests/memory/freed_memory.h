#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlen::testing {

// While a watch lives, every block this program gives back through operator
// delete or free is searched for `pattern` before it is freed: secrets must be
// zeroed before their memory goes back. One watch at a time.
class FreedMemoryWatch {
public:
    explicit FreedMemoryWatch(std::span<const uint8_t> pattern);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // How many freed blocks held the pattern so far.
    size_t hits() const;
};

} // namespace vorlen::testing
