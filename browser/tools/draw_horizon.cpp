// Draws the new-tab page's hero picture: layered hills under a dusk sky.
//
//     draw_horizon OUT.jpg [WIDTH HEIGHT]
//
// writes a JPEG of 2880 by 1620 pixels (or the size given, for a quick
// look), the file checked in as pages/newtab/horizon.jpg. Everything is
// computed from fixed numbers: no randomness, no fetched picture, so the
// same program always draws the same pixels; a test compares the
// checked-in file with a fresh run.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Rgb {
    double r, g, b;
};

Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb add(const Rgb& a, const Rgb& b, double k) { return {a.r + b.r * k, a.g + b.g * k, a.b + b.b * k}; }

double smoothstep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A fixed hash of two integers to [0, 1).
double hash01(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ 0x9e3779b9u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return double(h) / 4294967296.0;
}

// Smooth one-dimensional value noise in [-1, 1].
double noise(double x, uint32_t seed)
{
    const double cell = std::floor(x);
    const double f = x - cell;
    const double t = f * f * f * (f * (f * 6 - 15) + 10);
    const auto at = [seed](double c) { return hash01(uint32_t(int64_t(c) + 100000), seed) * 2 - 1; };
    return at(cell) + (at(cell + 1) - at(cell)) * t;
}

// Several octaves of noise: broad shapes with finer detail on top.
double ridge(double x, uint32_t seed, int octaves)
{
    double sum = 0, amplitude = 1, frequency = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * noise(x * frequency, seed + uint32_t(i) * 7919u);
        norm += amplitude;
        amplitude *= 0.48;
        frequency *= 2.1;
    }
    return sum / norm;
}

// One range of hills, from the farthest to the nearest.
struct Layer {
    double base;      // the ridge's mean height, as a share of the picture's height from the top
    double amplitude; // how far it rises and falls, same unit
    double scale;     // lengthwise: hills per picture width
    Rgb top;          // the colour at the ridge
    Rgb foot;         // the colour where mist gathers below it
    uint32_t seed;
};

const Layer kLayers[] = {
    {0.585, 0.060, 3.4, {132, 84, 138}, {190, 116, 134}, 11},
    {0.650, 0.075, 3.0, {90, 56, 116}, {148, 90, 132}, 23},
    {0.725, 0.080, 3.8, {54, 36, 88}, {100, 62, 116}, 37},
    {0.810, 0.080, 4.6, {28, 19, 54}, {56, 38, 86}, 53},
    {0.910, 0.065, 5.5, {11, 8, 22}, {24, 16, 44}, 71},
};
constexpr size_t kLayerCount = std::size(kLayers);

// The sky from the zenith to the horizon glow.
Rgb sky(double v)
{
    const Rgb stops[] = {{9, 7, 26}, {24, 16, 56}, {58, 34, 100}, {128, 68, 126}, {214, 120, 112}, {246, 170, 122}};
    const double positions[] = {0.0, 0.18, 0.34, 0.46, 0.56, 0.62};
    if (v <= positions[0])
        return stops[0];
    for (size_t i = 1; i < std::size(stops); ++i) {
        if (v <= positions[i])
            return mix(stops[i - 1], stops[i], smoothstep(positions[i - 1], positions[i], v));
    }
    return stops[std::size(stops) - 1];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fputs("usage: draw_horizon OUT.jpg [WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 2880;
    const int height = argc == 4 ? std::atoi(argv[3]) : 1620;
    if (width < 16 || height < 9 || width > 8192 || height > 8192) {
        std::fputs("draw_horizon: the size must be between 16x9 and 8192x8192\n", stderr);
        return 2;
    }

    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!picture) {
        std::fputs("draw_horizon: out of memory\n", stderr);
        return 1;
    }
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const double w = width;
    const double h = height;
    // A low sun just behind the far hills, right of the middle, where the
    // wordmark at the top does not cover it.
    const double sun_x = 0.64 * w;
    const double sun_y = 0.575 * h;
    const double sun_r = 0.026 * w;

    std::array<double, kLayerCount> ridges{};
    for (int x = 0; x < width; ++x) {
        const double u = x / w;
        for (size_t i = 0; i < kLayerCount; ++i) {
            const Layer& layer = kLayers[i];
            ridges[i] = (layer.base + layer.amplitude * ridge(u * layer.scale, layer.seed, 6)) * h;
        }
        for (int y = 0; y < height; ++y) {
            const double v = y / h;
            const double py = y + 0.5;
            Rgb colour = sky(v);
            // The glow around the sun, wide and faint, then the disc.
            const double dx = x + 0.5 - sun_x;
            const double dy = py - sun_y;
            const double distance = std::sqrt(dx * dx + dy * dy);
            colour = add(colour, {255, 150, 110}, 0.42 * std::exp(-distance / (0.16 * w)));
            colour = add(colour, {255, 190, 150}, 0.35 * std::exp(-distance / (0.045 * w)));
            colour = mix(colour, {255, 226, 190}, std::clamp(sun_r - distance + 0.5, 0.0, 1.0));
            // A few stars high up, fading toward the glow.
            if (v < 0.42) {
                const double star = hash01(uint32_t(x / 3), uint32_t(y / 3));
                if (star > 0.9975 && x % 3 == 1 && y % 3 == 1)
                    colour = mix(colour, {236, 228, 255}, (star - 0.9975) * 400 * (1 - v / 0.42));
            }
            // The hills, back to front; each edge is covered by its share of
            // the pixel so ridges are smooth.
            for (size_t i = 0; i < kLayerCount; ++i) {
                const double cover = std::clamp(py - ridges[i], 0.0, 1.0);
                if (cover <= 0)
                    continue;
                const Layer& layer = kLayers[i];
                const double depth = (py - ridges[i]) / h;
                Rgb hill = mix(layer.top, layer.foot, smoothstep(0.0, 0.16, depth) * 0.75);
                // Light from the sun catches the ridges facing it.
                const double rim = std::exp(-std::abs(x + 0.5 - sun_x) / (0.35 * w)) * std::exp(-depth * h / 3.0);
                hill = add(hill, {120, 70, 60}, 0.35 * rim * (1.0 - double(i) / kLayerCount));
                colour = mix(colour, hill, cover);
            }
            // Fixed dither, so the gradients show no bands.
            const double dither = hash01(uint32_t(x), uint32_t(y) + 7777u) - 0.5;
            guchar* p = pixels + size_t(y) * size_t(stride) + size_t(x) * 3;
            p[0] = guchar(std::clamp(std::lround(colour.r + dither), 0L, 255L));
            p[1] = guchar(std::clamp(std::lround(colour.g + dither), 0L, 255L));
            p[2] = guchar(std::clamp(std::lround(colour.b + dither), 0L, 255L));
        }
    }

    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(picture, argv[1], "jpeg", &error, "quality", "88", nullptr);
    g_object_unref(picture);
    if (!saved) {
        std::fprintf(stderr, "draw_horizon: %s\n", error ? error->message : "could not write the picture");
        if (error)
            g_error_free(error);
        return 1;
    }
    return 0;
}
