// The application icons: the checked-in pictures are what the generator
// draws from the kit's mark, and the window hands the small one to the
// desktop.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/gui_harness.h"
#include "support/gui_window.h"
#include "support/loop_waits.h"
#include "support/run_program.h"

namespace vorlen::testing {
namespace {

using namespace std::chrono_literals;

struct Picture {
    int width = 0;
    int height = 0;
    bool alpha = false;
    // Rows without their padding, four bytes a pixel.
    std::string pixels;
};

// Decodes a picture into tightly packed rows. A file that can't be decoded records a test failure
// and gives an empty picture, 0 by 0, so the caller carries on.
Picture load_png(const std::filesystem::path& file)
{
    Picture picture;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!pixbuf) {
        ADD_FAILURE() << file << ": " << (error ? error->message : "no picture");
        g_clear_error(&error);
        return picture;
    }
    picture.width = gdk_pixbuf_get_width(pixbuf);
    picture.height = gdk_pixbuf_get_height(pixbuf);
    picture.alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // The bytes of a row that hold pixels: 256 pixels of 4 channels make 1024. The rowstride may
    // be larger, and the padding's content is unspecified, so rows are copied one by one;
    // otherwise equal pictures could compare as different.
    const int row = picture.width * gdk_pixbuf_get_n_channels(pixbuf);
    // This pointer belongs to the pixbuf, so the pixels have to be copied before the unref below.
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < picture.height; ++y)
        picture.pixels.append(reinterpret_cast<const char*>(data) + size_t(y) * gdk_pixbuf_get_rowstride(pixbuf), row);
    g_object_unref(pixbuf);
    return picture;
}

TEST(AppIcons, CheckedInPicturesAreTheGeneratorsOutput)
{
    TempDir out;
    const std::filesystem::path source = VORLEN_SOURCE_DIR;
    // The generator takes the kit's path and an output directory. Drawing into a temporary one
    // leaves the checked-in pictures untouched for the comparison.
    const ProgramRun run = run_command({VORLEN_DRAW_ICONS, (source / "ui/kit.js").string(), out.path().string()}, {});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [name, size] : {std::pair{"icon.png", 1024}, std::pair{"icon-256.png", 256}}) {
        SCOPED_TRACE(name);
        const std::filesystem::path checked_in = source / "assets" / name;
        // gdk-pixbuf picks its decoder by content, not by file name, so a picture of another
        // format named .png would still load; the eight signature bytes rule that out.
        EXPECT_EQ(read_file(checked_in).substr(0, 8), "\x89PNG\r\n\x1a\n");
        const Picture kept = load_png(checked_in);
        const Picture drawn = load_png(out.path() / name);
        EXPECT_EQ(kept.width, size);
        EXPECT_EQ(kept.height, size);
        EXPECT_TRUE(kept.alpha);
        EXPECT_EQ(drawn.width, size);
        EXPECT_EQ(drawn.height, size);
        // Compares decoded pixels, as the same picture can be compressed into different PNG bytes.
        // EXPECT_TRUE keeps a mismatch from printing both strings, 4,194,304 bytes each for the
        // large icon.
        EXPECT_TRUE(kept.pixels == drawn.pixels) << "assets/" << name << " differs from what draw_icons makes now";
    }
}

TEST(AppIcons, GeneratorRefusesAKitWithoutItsMark)
{
    TempDir out;
    write_file(out.path() / "kit.js", "const ICONS = {};\n");
    const ProgramRun run
        = run_command({VORLEN_DRAW_ICONS, (out.path() / "kit.js").string(), out.path().string()}, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no mark to draw"), std::string::npos) << run.err;
    // A refused kit must leave no picture behind, besides the failing status.
    EXPECT_FALSE(std::filesystem::exists(out.path() / "icon.png"));
}

// The window's _NET_WM_ICON as the X server holds it: a list of pictures,
// each its width, its height and its pixels as ARGB numbers.
struct WmIcon {
    unsigned long width = 0;
    unsigned long height = 0;
    std::vector<unsigned long> argb;
};

// Reads the property as plain decimal numbers and cuts them into pictures. It returns an empty
// list when xprop fails or the property isn't set yet, so a caller can poll it. One 256 by 256
// picture is 65,538 numbers, or 262,152 bytes at 32 bits each, which is why the length is raised.
std::vector<WmIcon> window_icons(unsigned long window)
{
    // xprop reads 250,000 bytes of a property unless told more.
    const ProgramRun run = run_command(
        {"/usr/bin/xprop", "-len", "4000000", "-id", std::to_string(window), "-notype", "32c", "_NET_WM_ICON"},
        display_environment());
    std::vector<WmIcon> icons;
    const size_t equals = run.out.find(" = ");
    if (run.status != 0 || equals == std::string::npos)
        return icons;
    std::istringstream numbers(run.out.substr(equals + 3));
    std::vector<unsigned long> values;
    for (std::string item; std::getline(numbers, item, ',');)
        values.push_back(std::stoul(item));
    // Each picture starts with its width and height. For 256 by 256 the pixels take 65,536 numbers
    // from index 2, and the next picture would start at 65,538. A last picture with fewer pixels
    // than its size promises is dropped.
    for (size_t at = 0; at + 2 <= values.size();) {
        WmIcon icon{values[at], values[at + 1], {}};
        const size_t count = icon.width * icon.height;
        if (at + 2 + count > values.size())
            break;
        icon.argb.assign(values.begin() + long(at + 2), values.begin() + long(at + 2 + count));
        icons.push_back(std::move(icon));
        at += 2 + count;
    }
    return icons;
}

TEST(AppIcons, WindowShowsTheProductMark)
{
    GuiWindow window;
    std::vector<WmIcon> icons;
    // The window can exist before its icon is set, so this asks again until a list comes back; the
    // assignment keeps the last one for the checks below.
    ASSERT_TRUE(run_until([&] { return !(icons = window_icons(window.xid())).empty(); }, testing::kWindowWait));
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].width, 256u);
    EXPECT_EQ(icons[0].height, 256u);
    // The pixels are the small picture's: its centre (the mark) and a
    // corner (clear, outside the tile).
    const Picture picture = load_png(std::filesystem::path(VORLEN_SOURCE_DIR) / "assets/icon-256.png");
    for (const auto& [x, y] : {std::pair{128, 128}, std::pair{0, 0}, std::pair{128, 40}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const auto* p = reinterpret_cast<const unsigned char*>(picture.pixels.data()) + (size_t(y) * 256 + x) * 4;
        // The file's bytes are red, green, blue, alpha, while the property has alpha on top: 10 20
        // 30 FF in hex becomes FF102030. Alpha is widened before its shift because 255 << 24
        // doesn't fit a 32-bit int.
        const unsigned long argb = (unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 | p[1] << 8 | p[2];
        EXPECT_EQ(icons[0].argb.at(size_t(y) * 256 + x), argb);
    }
}

} // namespace
} // namespace vorlen::testing
