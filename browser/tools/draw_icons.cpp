// Draws the application icons from the product mark of the interface kit:
//
//     draw_icons KIT-JS OUT-DIR
//
// reads the paths of the "sol" mark from KIT-JS (ui/kit.js) and writes
// OUT-DIR/icon.png (1024 by 1024) and OUT-DIR/icon-256.png (256 by 256), the
// files checked in under assets/. Each size is drawn at its own resolution,
// not scaled down from the other, so its edges fall on its own pixels. The
// same input always gives the same pixels; a test compares the checked-in
// files with a fresh run.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// One command of a path: M, L, C or Z with its absolute coordinates.
struct PathStep {
    char command;
    std::vector<double> points;
};
using Path = std::vector<PathStep>;

// The mark's drawing: its side in grid units and its paths.
struct Mark {
    double grid = 0;
    std::vector<Path> paths;
};

std::optional<Path> parse_path(const std::string& d)
{
    Path path;
    size_t at = 0;
    const auto skip = [&] {
        while (at < d.size() && (d[at] == ' ' || d[at] == ','))
            ++at;
    };
    while (true) {
        skip();
        if (at >= d.size())
            return path;
        const char command = d[at++];
        const size_t count = command == 'M' || command == 'L' ? 2 : command == 'C' ? 6 : command == 'Z' ? 0 : 99;
        if (count == 99)
            return std::nullopt;
        PathStep step{command, {}};
        for (size_t i = 0; i < count; ++i) {
            skip();
            char* end = nullptr;
            const double value = std::strtod(d.c_str() + at, &end);
            if (end == d.c_str() + at)
                return std::nullopt;
            at = size_t(end - d.c_str());
            step.points.push_back(value);
        }
        path.push_back(std::move(step));
    }
}

// The mark is the SVG text after "const SOL_MARK =" up to its "</svg>".
std::optional<Mark> read_mark(const std::string& kit)
{
    const size_t start = kit.find("const SOL_MARK =");
    const size_t end = start == std::string::npos ? start : kit.find("</svg>", start);
    if (end == std::string::npos)
        return std::nullopt;
    const std::string svg = kit.substr(start, end - start);
    Mark mark;
    const size_t box = svg.find("viewBox=\"0 0 ");
    if (box == std::string::npos)
        return std::nullopt;
    mark.grid = std::strtod(svg.c_str() + box + 13, nullptr);
    for (size_t at = svg.find(" d=\""); at != std::string::npos; at = svg.find(" d=\"", at + 1)) {
        const size_t close = svg.find('"', at + 4);
        if (close == std::string::npos)
            return std::nullopt;
        auto path = parse_path(svg.substr(at + 4, close - at - 4));
        if (!path)
            return std::nullopt;
        mark.paths.push_back(std::move(*path));
    }
    if (mark.grid <= 0 || mark.paths.empty())
        return std::nullopt;
    return mark;
}

void rounded_square(cairo_t* cr, double x, double y, double side, double radius)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + side - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + side - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void add_mark(cairo_t* cr, const Mark& mark)
{
    for (const Path& path : mark.paths) {
        for (const PathStep& step : path) {
            const auto& p = step.points;
            switch (step.command) {
            case 'M':
                cairo_move_to(cr, p[0], p[1]);
                break;
            case 'L':
                cairo_line_to(cr, p[0], p[1]);
                break;
            case 'C':
                cairo_curve_to(cr, p[0], p[1], p[2], p[3], p[4], p[5]);
                break;
            default:
                cairo_close_path(cr);
            }
        }
    }
}

// A deep indigo tile in the product's accent, lit from the top, with the
// mark in the pages' paper colour.
bool draw_icon(const Mark& mark, int size, const std::string& file)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size;
    const double inset = s * 0.0625;
    const double side = s - 2 * inset;

    rounded_square(cr, inset, inset, side, side * 0.225);
    cairo_pattern_t* ground = cairo_pattern_create_linear(0, inset, 0, inset + side);
    cairo_pattern_add_color_stop_rgb(ground, 0, 0x3d / 255.0, 0x52 / 255.0, 0xb4 / 255.0);
    cairo_pattern_add_color_stop_rgb(ground, 1, 0x1b / 255.0, 0x27 / 255.0, 0x66 / 255.0);
    cairo_set_source(cr, ground);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(ground);
    // A faint sheen over the upper half and a fine rim keep the tile from
    // reading as a flat square on dark panels.
    cairo_pattern_t* sheen = cairo_pattern_create_radial(s / 2, inset, 0, s / 2, inset, side * 0.9);
    cairo_pattern_add_color_stop_rgba(sheen, 0, 1, 1, 1, 0.16);
    cairo_pattern_add_color_stop_rgba(sheen, 1, 1, 1, 1, 0);
    cairo_set_source(cr, sheen);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(sheen);
    cairo_set_source_rgba(cr, 0x0e / 255.0, 0x15 / 255.0, 0x3d / 255.0, 0.55);
    cairo_set_line_width(cr, std::max(1.0, s / 256));
    cairo_stroke(cr);

    const double mark_side = side * 0.66;
    const double scale = mark_side / mark.grid;
    cairo_save(cr);
    cairo_translate(cr, (s - mark_side) / 2, (s - mark_side) / 2);
    cairo_scale(cr, scale, scale);
    add_mark(cr, mark);
    cairo_restore(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_source_rgb(cr, 0xf7 / 255.0, 0xf5 / 255.0, 0xef / 255.0);
    cairo_fill(cr);

    const bool ok = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: draw_icons KIT-JS OUT-DIR\n", stderr);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string kit{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto mark = read_mark(kit);
    if (!mark) {
        std::fprintf(stderr, "draw_icons: no mark to draw in %s\n", argv[1]);
        return 1;
    }
    const std::string out = argv[2];
    for (const auto& [size, name] : {std::pair{1024, "/icon.png"}, std::pair{256, "/icon-256.png"}}) {
        if (!draw_icon(*mark, size, out + name)) {
            std::fprintf(stderr, "draw_icons: cannot write %s%s\n", out.c_str(), name);
            return 1;
        }
    }
    return 0;
}
