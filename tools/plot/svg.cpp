// A picture as SVG: every number written from integers, so the file is the
// same bytes on every system.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "tools/plot/picture.h"

namespace tolvane::tools::plot {

namespace {

// A coordinate on the 1/100 pixel grid: "12", "12.5", "-3.07".
std::string number(double value) {
    // llround rounds halves away from zero, and the sign is written apart from the digits. So
    // -3.07 gives "-3.07", 12.5 gives "12.5" with the trailing zero dropped, and anything rounding
    // to zero hundredths is plain "0".
    long long hundredths = std::llround(value * 100.0);
    std::string text = hundredths < 0 ? "-" : "";
    hundredths = std::llabs(hundredths);
    text += std::to_string(hundredths / 100);
    if (const long long part = hundredths % 100; part != 0) {
        text += '.';
        text += static_cast<char>('0' + part / 10);
        if (part % 10 != 0) {
            text += static_cast<char>('0' + part % 10);
        }
    }
    return text;
}

std::string colour(Colour c) {
    // Room for "#", six hex digits and the terminating NUL.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// Escapes the characters that are special in XML text and attribute values; UTF-8 bytes pass
// through unchanged.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void put(std::string &s, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        s.append(part);
    }
}

}  // namespace

std::string svg(const Picture &picture) {
    const Area &a = picture.plot_area;
    const std::string width = std::to_string(picture.width),
                      height = std::to_string(picture.height);
    std::string s;
    put(s, {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"",
            width, "\" height=\"", height, "\" viewBox=\"0 0 ", width, " ", height, "\">\n"});
    // The plot area's right and bottom are exclusive, so its size is right minus left and bottom
    // minus top, the same pixels the PNG clips to.
    put(s, {"<defs><clipPath id=\"plot\"><rect x=\"", std::to_string(a.left), "\" y=\"",
            std::to_string(a.top), "\" width=\"", std::to_string(a.right - a.left), "\" height=\"",
            std::to_string(a.bottom - a.top), "\"/></clipPath></defs>\n"});
    put(s, {"<rect width=\"100%\" height=\"100%\" fill=\"", colour(picture.background), "\"/>\n"});
    for (const Stroke &stroke : picture.strokes) {
        put(s, {"<polyline fill=\"none\" stroke=\"", colour(stroke.colour), "\" stroke-width=\"",
                number(stroke.width), "\""});
        // Left out at 1, the SVG default, so an opaque stroke carries no attribute.
        if (stroke.opacity != 1.0) {
            put(s, {" stroke-opacity=\"", number(stroke.opacity), "\""});
        }
        if (stroke.dash > 0.0) {
            put(s, {" stroke-dasharray=\"", number(stroke.dash), " ", number(stroke.gap), "\""});
        }
        // Round ends and joins only on strokes wider than one pixel, closer to the capsules the
        // PNG lays for each piece.
        if (stroke.width > 1.0) {
            s += " stroke-linecap=\"round\" stroke-linejoin=\"round\"";
        }
        if (stroke.clipped) {
            s += " clip-path=\"url(#plot)\"";
        }
        s += " points=\"";
        for (size_t i = 0; i < stroke.points.size(); ++i) {
            put(s, {i > 0 ? " " : "", number(stroke.points[i].x), ",", number(stroke.points[i].y)});
        }
        s += "\"/>\n";
    }
    // Labels come after every stroke, so in SVG painting order they lie on top, as in the PNG.
    for (const Label &label : picture.labels) {
        const char *anchor = label.anchor == Anchor::start    ? "start"
                             : label.anchor == Anchor::middle ? "middle"
                                                              : "end";
        const std::string x = std::to_string(label.x), y = std::to_string(label.y);
        put(s, {"<text x=\"", x, "\" y=\"", y, "\" fill=\"", colour(label.colour),
                "\" text-anchor=\"", anchor,
                "\" font-family=\"DejaVu Sans Mono, Consolas, monospace\" font-size=\"15\""});
        if (label.upright) {
            // A quarter turn to the left about the anchor, the same turn the PNG gives upright
            // labels, so the text reads from bottom to top.
            put(s, {" transform=\"rotate(-90 ", x, " ", y, ")\""});
        }
        put(s, {">", escaped(label.text), "</text>\n"});
    }
    return s + "</svg>\n";
}

}  // namespace tolvane::tools::plot
