#pragma once

#include <filesystem>
#include <string_view>

#include "browser/src/app/environment.h"

namespace vorlen::browser {

// WebKit paints pages through Skia on the GPU unless its environment says
// otherwise. A machine without a GPU answers that with Mesa's software
// rasterizer: a GPU emulated on the CPU, which paints more slowly than
// Skia's own CPU painter, holds tens of megabytes more in every web process,
// and whose painting thread has been seen to crash a web process. There the
// browser asks for CPU painting; a user who set the variable keeps their
// choice. WebKit's processes read it from the environment they inherit, so
// it is decided before the toolkit and the first web process start.
inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether `dri` (the kernel's /dev/dri) holds a GPU render node.
bool has_render_node(const std::filesystem::path& dri);

// Whether to ask WebKit for CPU painting.
bool paint_on_cpu(const Environment& environment, bool render_node);

} // namespace vorlen::browser
