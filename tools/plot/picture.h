// A plot as lines and labels, before it becomes an SVG or a PNG: both are
// drawn from the same picture, so they show the same thing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/response.h"

namespace tolvane::tools::plot {

struct Colour {
    uint8_t r, g, b;
};

// Coordinates in pixels from the top left, on a grid of 1/100 pixel: the
// SVG states them exactly, and the PNG is the same bytes on every system
// even where the maths library's last bits differ.
struct Point {
    double x, y;
};
double on_grid(double value);

struct Stroke {
    std::vector<Point> points;
    Colour colour;
    double opacity = 1.0;
    double width = 1.0;
    double dash = 0.0, gap = 0.0;  // a dashed line where dash > 0
    bool clipped = false;          // kept inside the picture's plot area
};

struct Area {
    int left, top, right, bottom;
};

enum class Anchor { start, middle, end };

// Text in the monospaced 9x15 cell the PNG draws with: the SVG lays it out
// with the same advance.
struct Label {
    int x, y;  // the baseline's anchor point
    std::string text;  // UTF-8
    Colour colour;
    Anchor anchor = Anchor::start;
    bool upright = false;  // turned to read from bottom to top
};

struct Picture {
    int width = 0, height = 0;
    Colour background{255, 255, 255};
    Area plot_area{};
    std::vector<Stroke> strokes;  // drawn in order, under the labels
    std::vector<Label> labels;
};

inline constexpr int GLYPH_ADVANCE = 9, GLYPH_SIZE = 15;

// Letters in a UTF-8 text, as the labels lay them out.
int letters(const std::string &text);

Picture response_picture(const Response &response, const std::string &name);

std::string svg(const Picture &picture);
std::string png(const Picture &picture);

}  // namespace tolvane::tools::plot
