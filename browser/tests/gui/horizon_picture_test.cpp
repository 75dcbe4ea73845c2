// The new-tab page's hero picture: the checked-in file is what its
// generator draws, a JPEG of the size the page's layout expects.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "browser/src/embedded/ui_files.h"
#include "core/tests/support/temp_dir.h"
#include "support/files.h"
#include "support/run_program.h"

namespace vorlen::testing {
namespace {

struct PixbufUnref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// The picture in `bytes`, and the name of its format.
std::pair<Pixbuf, std::string> decode(std::string_view bytes)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr)
        && gdk_pixbuf_loader_close(loader, nullptr);
    Pixbuf picture;
    std::string format;
    if (ok) {
        if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader))
            picture.reset(GDK_PIXBUF(g_object_ref(p)));
        if (GdkPixbufFormat* f = gdk_pixbuf_loader_get_format(loader)) {
            gchar* name = gdk_pixbuf_format_get_name(f);
            format = name;
            g_free(name);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return {std::move(picture), format};
}

// The mean difference of two pictures of one size, over every channel of
// every pixel.
double mean_difference(GdkPixbuf* a, GdkPixbuf* b)
{
    const int width = gdk_pixbuf_get_width(a);
    const int height = gdk_pixbuf_get_height(a);
    const int channels = gdk_pixbuf_get_n_channels(a);
    const guchar* pa = gdk_pixbuf_read_pixels(a);
    const guchar* pb = gdk_pixbuf_read_pixels(b);
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        const guchar* ra = pa + size_t(y) * size_t(gdk_pixbuf_get_rowstride(a));
        const guchar* rb = pb + size_t(y) * size_t(gdk_pixbuf_get_rowstride(b));
        for (int i = 0; i < width * channels; ++i)
            sum += uint64_t(std::abs(int(ra[i]) - int(rb[i])));
    }
    return double(sum) / (double(width) * height * channels);
}

TEST(HorizonPicture, TheCheckedInPictureIsTheGeneratorsOutput)
{
    const auto embedded = browser::lookup_ui_asset("pages/newtab/horizon.jpg");
    ASSERT_TRUE(embedded.has_value());
    auto [picture, format] = decode(*embedded);
    ASSERT_TRUE(picture);
    EXPECT_EQ(format, "jpeg");
    EXPECT_EQ(gdk_pixbuf_get_width(picture.get()), 2880);
    EXPECT_EQ(gdk_pixbuf_get_height(picture.get()), 1620);

    TempDir dir;
    const std::string out = (dir.path() / "horizon.jpg").string();
    const ProgramRun run = run_command({VORLEN_DRAW_HORIZON, out}, {});
    ASSERT_EQ(run.status, 0) << run.err;
    auto [fresh, fresh_format] = decode(read_file(out));
    ASSERT_TRUE(fresh);
    ASSERT_EQ(gdk_pixbuf_get_width(fresh.get()), 2880);
    ASSERT_EQ(gdk_pixbuf_get_height(fresh.get()), 1620);
    // Another build of the JPEG library may round a little differently; a
    // changed drawing moves far more than this.
    EXPECT_LT(mean_difference(picture.get(), fresh.get()), 0.25);
}

} // namespace
} // namespace vorlen::testing
