#include "browser/src/ipc/receive_code.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qrcodegen.hpp>

#include <array>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/src/address.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/run_program.h"
#include "tools/png_file.h"

namespace vorlen::browser {
namespace {

using Rows = std::vector<std::string>;

// Account addresses of every length base58 gives a 32-byte key.
const std::vector<std::string> kAddresses = {
    "11111111111111111111111111111111",
    "ComputeBudget111111111111111111111111111111",
    "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA",
    "JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4",
    "9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin",
    "5GNY3RRmRuaF9RctNUnY3jAsmJv3ZHznXfurK2cPPUbs",
    "3HUXanXkym9jLhnxbJx2BH6zdpPUftinyVy9Lmr3h7uJ",
    "VorLenSites11111111111111111111111111111111",
};

Rows rows_of(const core::Json& code)
{
    Rows rows;
    for (const core::Json& row : code["rows"])
        rows.push_back(row.get<std::string>());
    return rows;
}

Rows rows_of(const qrcodegen::QrCode& code)
{
    Rows rows;
    for (int y = 0; y < code.getSize(); ++y) {
        std::string row;
        for (int x = 0; x < code.getSize(); ++x)
            row += code.getModule(x, y) ? '1' : '0';
        rows.push_back(row);
    }
    return rows;
}

bool dark(const Rows& rows, int x, int y) { return rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '1'; }

// The level and mask written in the symbol's first copy of its format
// information, next to the top-left finder. Levels as the standard numbers
// them: L 1, M 0, Q 3, H 2.
std::pair<int, int> format_of(const Rows& rows)
{
    int bits = 0;
    auto put = [&](int bit, int x, int y) { bits |= (dark(rows, x, y) ? 1 : 0) << bit; };
    for (int i = 0; i <= 5; ++i)
        put(i, 8, i);
    put(6, 8, 7);
    put(7, 8, 8);
    put(8, 7, 8);
    for (int i = 9; i < 15; ++i)
        put(i, 14 - i, 8);
    const int data = (bits ^ 0x5412) >> 10;
    return {data >> 3, data & 7};
}

// The standard's four penalty rules, as written there: runs of five or more
// in a line, 2×2 blocks, finder-like 1:1:3:1:1 runs with four light modules
// on a side (the quiet zone counts as light), and ten points per whole 5 %
// that the dark share strays from half.
int penalty(const Rows& rows)
{
    const int size = static_cast<int>(rows.size());
    int score = 0;
    auto line_score = [&](auto module) {
        std::vector<std::pair<bool, int>> runs;
        for (int i = 0; i < size; ++i) {
            const bool colour = module(i);
            if (!runs.empty() && runs.back().first == colour)
                ++runs.back().second;
            else
                runs.emplace_back(colour, 1);
        }
        for (const auto& [colour, length] : runs)
            if (length >= 5)
                score += 3 + (length - 5);
        // Light runs that reach an edge go on into the quiet zone.
        constexpr int kOpen = 1 << 20;
        auto light = [&](size_t j) {
            if (runs[j].first)
                return 0;
            return runs[j].second + (j == 0 || j + 1 == runs.size() ? kOpen : 0);
        };
        auto light_before = [&](size_t k) { return k == 0 ? kOpen : light(k - 1); };
        auto light_after = [&](size_t k) { return k + 1 >= runs.size() ? kOpen : light(k + 1); };
        for (size_t k = 0; k + 4 < runs.size(); ++k) {
            if (!runs[k].first)
                continue;
            const int n = runs[k].second;
            if (runs[k + 1].second != n || runs[k + 2].second != 3 * n || runs[k + 3].second != n
                || runs[k + 4].second != n)
                continue;
            if (light_before(k) >= 4 * n && light_after(k + 4) >= n)
                score += 40;
            if (light_after(k + 4) >= 4 * n && light_before(k) >= n)
                score += 40;
        }
    };
    for (int y = 0; y < size; ++y)
        line_score([&](int x) { return dark(rows, x, y); });
    for (int x = 0; x < size; ++x)
        line_score([&](int y) { return dark(rows, x, y); });
    int dark_count = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            dark_count += dark(rows, x, y) ? 1 : 0;
            if (x + 1 < size && y + 1 < size) {
                const bool c = dark(rows, x, y);
                if (dark(rows, x + 1, y) == c && dark(rows, x, y + 1) == c && dark(rows, x + 1, y + 1) == c)
                    score += 3;
            }
        }
    }
    const int total = size * size;
    score += 10 * (std::abs(dark_count * 20 - total * 10) / total);
    return score;
}

// What a symbol of versions 1 to 5 holds at the levels M, Q and H, in
// digits and in bytes.
constexpr std::array<std::array<int, 3>, 5> kDigitCapacity{{{34, 27, 17}, {63, 48, 34}, {101, 77, 58},
    {149, 111, 82}, {202, 144, 106}}};
constexpr std::array<std::array<int, 3>, 5> kByteCapacity{{{14, 11, 7}, {26, 20, 14}, {42, 32, 24}, {62, 46, 34},
    {84, 60, 44}}};

TEST(ReceiveCode, SmallestVersionAtMediumThenTheHighestLevelThatStillFits)
{
    // The level codes of M, Q, H in the format information.
    constexpr std::array<int, 3> kLevelBits{0, 3, 2};
    for (const std::string& address : kAddresses) {
        SCOPED_TRACE(address);
        const auto code = encode_receive_code(address);
        ASSERT_TRUE(code);
        // The system program's address is all ones: digits.
        const bool digits = address.find_first_not_of("0123456789") == std::string::npos;
        const auto& capacity = digits ? kDigitCapacity : kByteCapacity;
        const int length = static_cast<int>(address.size());
        size_t version = 0;
        while (capacity[version][0] < length)
            ++version;
        size_t level = 0;
        while (level + 1 < 3 && capacity[version][level + 1] >= length)
            ++level;
        const int size = 4 * static_cast<int>(version + 1) + 17;
        EXPECT_EQ((*code)["size"], size);
        const Rows rows = rows_of(*code);
        ASSERT_EQ(rows.size(), static_cast<size_t>(size));
        for (const std::string& row : rows) {
            ASSERT_EQ(row.size(), static_cast<size_t>(size));
            EXPECT_EQ(row.find_first_not_of("01"), std::string::npos);
        }
        EXPECT_EQ(format_of(rows).first, kLevelBits[level]);
        EXPECT_EQ(rows, rows_of(qrcodegen::QrCode::encodeText(address.c_str(), qrcodegen::QrCode::Ecc::MEDIUM)));
    }
}

// The table's addresses and a hundred drawn at random (the same ones each
// run): the mask choice differs between encoders for many of them.
std::vector<std::string> many_addresses()
{
    std::vector<std::string> addresses = kAddresses;
    std::mt19937 draw(40);
    for (int i = 0; i < 100; ++i) {
        core::Address key;
        for (uint8_t& byte : key.bytes)
            byte = static_cast<uint8_t>(draw());
        addresses.push_back(key.to_base58());
    }
    return addresses;
}

TEST(ReceiveCode, TheMaskScoresLowestAndTheLowerNumberWinsATie)
{
    for (const std::string& address : many_addresses()) {
        SCOPED_TRACE(address);
        const Rows rows = rows_of(*encode_receive_code(address));
        const int chosen = format_of(rows).second;
        const auto segments = qrcodegen::QrSegment::makeSegments(address.c_str());
        std::vector<int> scores;
        for (int mask = 0; mask < 8; ++mask) {
            const auto drawn = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, mask);
            const Rows masked = rows_of(drawn);
            scores.push_back(penalty(masked));
            if (mask == chosen) {
                EXPECT_EQ(masked, rows);
            }
        }
        int best = 0;
        for (int mask = 1; mask < 8; ++mask)
            if (scores[static_cast<size_t>(mask)] < scores[static_cast<size_t>(best)])
                best = mask;
        EXPECT_EQ(chosen, best) << ::testing::PrintToString(scores);
    }
}

TEST(ReceiveCode, AScannerReadsTheAddressBack)
{
    testing::TempDir dir;
    constexpr int kScale = 4;
    constexpr int kQuiet = 4;
    for (const std::string& address : {kAddresses[0], kAddresses[4]}) {
        SCOPED_TRACE(address);
        const Rows rows = rows_of(*encode_receive_code(address));
        const int modules = static_cast<int>(rows.size()) + 2 * kQuiet;
        const unsigned side = static_cast<unsigned>(modules * kScale);
        std::vector<uint8_t> rgb(size_t(side) * side * 3, 255);
        for (unsigned py = 0; py < side; ++py) {
            for (unsigned px = 0; px < side; ++px) {
                const int x = static_cast<int>(px) / kScale - kQuiet;
                const int y = static_cast<int>(py) / kScale - kQuiet;
                const bool inside = x >= 0 && y >= 0 && x < static_cast<int>(rows.size()) && y < static_cast<int>(rows.size());
                if (inside && dark(rows, x, y))
                    std::fill_n(rgb.begin() + (size_t(py) * side + px) * 3, 3, 0);
            }
        }
        const auto picture = dir.path() / "code.png";
        testing::write_file(picture, png_file::png(rgb, side, side));
        const auto run = testing::run_command({VORLEN_ZBARIMG, "--raw", "-q", picture.string()}, {});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, address + "\n");
    }
}
TEST(ReceiveCode, ModeByTheTextAndNoneBeyondTheLargestVersion)
{
    // Digits and the alphanumeric set pack tighter than bytes: 40 digits and
    // 29 such characters fit version 2 at M, where 40 bytes need version 3.
    EXPECT_EQ((*encode_receive_code(std::string(40, '7')))["size"], 25);
    EXPECT_EQ((*encode_receive_code("HTTPS://VORLEN.EXAMPLE/PAY 42"))["size"], 25);
    EXPECT_EQ((*encode_receive_code(std::string(40, 'a')))["size"], 29);
    EXPECT_FALSE(encode_receive_code(std::string(3000, 'a')));
    EXPECT_TRUE(encode_receive_code(std::string(2331, 'a')));
}

TEST(ReceiveCode, TheLastAddressIsKept)
{
    ReceiveCodeMemo memo;
    EXPECT_EQ(*receive_code(memo, kAddresses[1]), *encode_receive_code(kAddresses[1]));
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->first, kAddresses[1]);
    // The same address again is answered from the memo, without drawing.
    memo->second = core::Json{{"kept", true}};
    EXPECT_EQ(*receive_code(memo, kAddresses[1]), (core::Json{{"kept", true}}));
    // Another address is drawn and kept in its place.
    EXPECT_EQ(*receive_code(memo, kAddresses[2]), *encode_receive_code(kAddresses[2]));
    EXPECT_EQ(memo->first, kAddresses[2]);
    // A text that fits no version is kept as such.
    const std::string huge(3000, 'a');
    EXPECT_FALSE(receive_code(memo, huge));
    EXPECT_EQ(memo->first, huge);
}

} // namespace
} // namespace vorlen::browser
