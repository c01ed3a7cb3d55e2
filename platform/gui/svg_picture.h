#pragma once
// Vector pictures (SVG) drawn into the layer's bitmaps. GUI thread only.
#include <string>

#include "platform/gui/dc.h"

namespace plat {

// The SVG picture at `path` (a file, or a compiled-in resource ":/...")
// rendered, anti-aliased, to fill a width x height colour bitmap on
// `background`. Null when the file is missing or is not a valid picture.
Bitmap renderSvgPicture(const std::string& path, int width, int height, Colorref background);

} // namespace plat
