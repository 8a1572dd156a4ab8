// A picture as PNG: lines anti-aliased by their distance from each pixel's
// centre, text from a bitmap font, compressed by a small deflate of our own.
// Only exact IEEE operations (no maths library), so every system draws the
// same bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tools/plot/font_9x15.h"
#include "tools/plot/picture.h"

namespace tolvane::tools::plot {

namespace {

// The canvas: rgb holds three bytes per pixel, row by row from the top. cover holds one coverage
// value per pixel and must be all zero when lay starts; lay leaves it that way again.
struct Image {
    int width, height;
    std::vector<uint8_t> rgb;
    std::vector<double> cover;  // one stroke's coverage, reset after it is laid

    void lay(const Stroke &stroke, const Area &clip) {
        // The line in pieces: dashes cut along its length, each piece a
        // capsule of the line's width; coverage is the most any piece gives,
        // so joints and overlaps are not laid twice.
        std::vector<std::pair<Point, Point>> pieces;
        // Carried across segments, so the dash pattern runs on around corners instead of
        // restarting at each point.
        double along = 0.0;  // where in the dash pattern the next point is
        for (size_t i = 1; i < stroke.points.size(); ++i) {
            Point a = stroke.points[i - 1];
            const Point b = stroke.points[i];
            const double dx = b.x - a.x, dy = b.y - a.y;
            const double length = std::sqrt(dx * dx + dy * dy);
            // A solid line or a zero-length segment goes in whole; a zero-length piece still lays
            // a round dot of the line's width.
            if (stroke.dash <= 0.0 || length == 0.0) {
                pieces.push_back({a, b});
                continue;
            }
            double done = 0.0;
            while (done < length) {
                const double period = stroke.dash + stroke.gap;
                const bool on = along < stroke.dash;
                // Steps to the end of the dash when on, or to the end of the period when in the
                // gap, never past the segment. With dash 4, gap 2 and a segment 10 long, the
                // pieces run 0 to 4 and 6 to 10, and along ends at 4.
                const double step = std::min(length - done, (on ? stroke.dash : period) - along);
                const Point p{a.x + dx * (done / length), a.y + dy * (done / length)};
                const Point q{a.x + dx * ((done + step) / length), a.y + dy * ((done + step) / length)};
                if (on) {
                    pieces.push_back({p, q});
                }
                done += step;
                along += step;
                if (along >= period) {
                    along -= period;
                }
            }
        }
        // A pixel whose centre lies within width/2 - 0.5 of the line is fully covered, and one at
        // width/2 + 0.5 or more is not covered at all. So a 1-pixel line gives 0.5 to a centre
        // half a pixel off it.
        const double reach = stroke.width / 2.0 + 0.5;
        // The union of every piece's clamped pixel box, empty (first above last) until a piece is
        // laid; it bounds both the blending and the clearing.
        int x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (const auto &[p, q] : pieces) {
            const int px0 = std::max(0, static_cast<int>(std::floor(std::min(p.x, q.x) - reach)));
            const int px1 = std::min(width - 1, static_cast<int>(std::ceil(std::max(p.x, q.x) + reach)));
            const int py0 = std::max(0, static_cast<int>(std::floor(std::min(p.y, q.y) - reach)));
            const int py1 = std::min(height - 1, static_cast<int>(std::ceil(std::max(p.y, q.y) + reach)));
            const double dx = q.x - p.x, dy = q.y - p.y, squared = dx * dx + dy * dy;
            for (int y = py0; y <= py1; ++y) {
                for (int x = px0; x <= px1; ++x) {
                    const double cx = x + 0.5 - p.x, cy = y + 0.5 - p.y;
                    // The pixel centre projected onto the piece, clamped to its ends, so the
                    // distance is to the nearest point of a capsule; a zero-length piece measures
                    // from its one point.
                    const double t =
                        squared > 0.0 ? std::clamp((cx * dx + cy * dy) / squared, 0.0, 1.0) : 0.0;
                    const double ex = cx - t * dx, ey = cy - t * dy;
                    const double c = std::clamp(reach - std::sqrt(ex * ex + ey * ey), 0.0, 1.0);
                    double &cell = cover[static_cast<size_t>(y) * width + x];
                    cell = std::max(cell, c);
                }
            }
            x0 = std::min(x0, px0), x1 = std::max(x1, px1);
            y0 = std::min(y0, py0), y1 = std::max(y1, py1);
        }
        // A clipped stroke blends only inside the plot area, whose right and bottom edges are
        // exclusive; its coverage was still computed over the whole box.
        const int inside[4] = {
            stroke.clipped ? std::max(x0, clip.left) : x0, stroke.clipped ? std::max(y0, clip.top) : y0,
            stroke.clipped ? std::min(x1, clip.right - 1) : x1,
            stroke.clipped ? std::min(y1, clip.bottom - 1) : y1};
        const double colour[3] = {static_cast<double>(stroke.colour.r),
                                  static_cast<double>(stroke.colour.g),
                                  static_cast<double>(stroke.colour.b)};
        for (int y = inside[1]; y <= inside[3]; ++y) {
            for (int x = inside[0]; x <= inside[2]; ++x) {
                // Opacity scales the coverage, then a plain over-blend is rounded to the nearest
                // integer: half coverage of black on white gives 127.5, which rounds to even, 128.
                const double a = cover[static_cast<size_t>(y) * width + x] * stroke.opacity;
                uint8_t *pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                for (int k = 0; k < 3; ++k) {
                    pixel[k] = static_cast<uint8_t>(std::nearbyint(pixel[k] * (1.0 - a) + colour[k] * a));
                }
            }
        }
        // Cleared where this stroke reached, clipped or not, for the next one.
        for (int y = y0; y <= y1; ++y) {
            std::fill_n(cover.begin() + static_cast<ptrdiff_t>(y) * width + x0, x1 - x0 + 1, 0.0);
        }
    }

    // Sets a pixel outright, without blending, and ignores points off the canvas, so a label may
    // run past the edges.
    void dot(int x, int y, Colour c) {
        if (x >= 0 && x < width && y >= 0 && y < height) {
            uint8_t *pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            pixel[0] = c.r, pixel[1] = c.g, pixel[2] = c.b;
        }
    }

    void write(const Label &label) {
        const std::vector<char32_t> text = code_points(label.text);
        const int length = static_cast<int>(text.size()) * GLYPH_ADVANCE;
        // Anchors shift the text by its laid-out length: "abc" is 27 pixels, so middle starts at
        // -13 (the division truncates towards zero) and end at -27.
        const int start = label.anchor == Anchor::start    ? 0
                          : label.anchor == Anchor::middle ? -length / 2
                                                           : -length;
        for (size_t i = 0; i < text.size(); ++i) {
            const uint16_t *rows = glyph(text[i]);
            for (int v = 0; v < plot_font::HEIGHT; ++v) {
                for (int u = 0; u < plot_font::WIDTH; ++u) {
                    if (rows[v] & (1u << (plot_font::WIDTH - 1 - u))) {
                        const int along = start + static_cast<int>(i) * GLYPH_ADVANCE + u;
                        // Row ASCENT lands on the baseline y; rows above it are drawn higher.
                        const int across = v - plot_font::ASCENT;
                        // Upright text turns a quarter to the left about its anchor.
                        if (label.upright) {
                            // (along, across) becomes (across, -along): the text runs upward from
                            // the anchor with the tops of its letters facing left, as the SVG's
                            // rotate(-90) draws it.
                            dot(label.x + across, label.y - along, label.colour);
                        } else {
                            dot(label.x + along, label.y + across, label.colour);
                        }
                    }
                }
            }
        }
    }

    // Decodes UTF-8 leniently. The lead byte sets how many continuation bytes follow and keeps its
    // payload bits. Decoding stops early at the end of the text or at a byte that is not a
    // continuation.
    static std::vector<char32_t> code_points(const std::string &text) {
        std::vector<char32_t> out;
        for (size_t i = 0; i < text.size();) {
            const unsigned char c = text[i];
            const int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            char32_t code = extra == 0 ? c : c & (0x3F >> extra);
            size_t j = 1;
            for (; j <= static_cast<size_t>(extra) && i + j < text.size() &&
                   (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80;
                 ++j) {
                code = (code << 6) | (text[i + j] & 0x3F);
            }
            // A stray continuation byte becomes U+FFFD and consumes one byte. A sequence cut short
            // keeps the bits read so far. For C3 A9, code starts at 0x03 and becomes 0xE9.
            out.push_back(c >= 0x80 && c < 0xC0 ? U'\uFFFD' : code);
            i += j;
        }
        return out;
    }

    // A letter the font lacks (CJK, say) is a hollow box.
    static const uint16_t *glyph(char32_t code) {
        // The first range holding the code point wins; the glyph's rows start HEIGHT times
        // (range.glyph plus the offset into the range).
        for (const plot_font::Range &range : plot_font::RANGES) {
            if (code >= range.first && code <= range.last) {
                return &plot_font::ROWS[(range.glyph + (code - range.first)) * plot_font::HEIGHT];
            }
        }
        return code == U'\u25A1' ? nullptr : glyph(U'\u25A1');
    }
};

// The deflate stream (fixed codes, runs found at distances 1 and 3, what a
// plot's rows and pixels repeat) of a zlib stream.
class Deflate {
public:
    // Writes everything as one final block of fixed codes, so no code tables go out. At each byte
    // the longer of the runs at distances 1 and 3 is taken, up to 258, with distance 1 winning
    // ties. A run may overlap its own source, so a row of zeros becomes one literal and a few
    // matches.
    std::string finish(const std::vector<uint8_t> &data) {
        bits(1, 1);  // the last block
        bits(1, 2);  // fixed codes
        for (size_t i = 0; i < data.size();) {
            size_t best = 0, distance = 0;
            for (size_t d : {size_t{1}, size_t{3}}) {
                if (i < d) {
                    continue;
                }
                size_t n = 0;
                while (n < 258 && i + n < data.size() && data[i + n] == data[i + n - d]) {
                    ++n;
                }
                if (n > best) {
                    best = n, distance = d;
                }
            }
            if (best >= 3) {
                match(best, distance);
                i += best;
            } else {
                literal(data[i++]);
            }
        }
        // Symbol 256 ends the block; a last partial byte goes out with its unused high bits zero.
        literal(256);
        if (count_ > 0) {
            out_ += static_cast<char>(buffer_);
        }
        return out_;
    }

private:
    // Packs bits least significant first into buffer_ and emits each byte as soon as it fills.
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            buffer_ |= ((value >> i) & 1u) << count_;
            if (++count_ == 8) {
                out_ += static_cast<char>(buffer_);
                buffer_ = 0, count_ = 0;
            }
        }
    }
    // Huffman codes go most significant bit first.
    void code(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits((value >> i) & 1u, 1);
        }
    }
    // The fixed literal/length code: 0-143 take 8 bits from 0x30, 144-255 take 9 bits from 0x190,
    // 256-279 take 7 bits from 0, and 280-287 take 8 bits from 0xC0.
    void literal(int symbol) {
        if (symbol < 144) {
            code(0x30 + symbol, 8);
        } else if (symbol < 256) {
            code(0x190 + symbol - 144, 9);
        } else if (symbol < 280) {
            code(symbol - 256, 7);
        } else {
            code(0xC0 + symbol - 280, 8);
        }
    }
    void match(size_t length, size_t distance) {
        static constexpr std::array<int, 29> base{3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                  15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::array<int, 29> extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        // Picks the largest base not above length. 20 gives k = 12 (base 19), so symbol 269 with
        // the value 1 in 2 extra bits; 258 gives symbol 285 with none.
        int k = 28;
        while (base[k] > static_cast<int>(length)) {
            --k;
        }
        literal(257 + k);
        bits(static_cast<uint32_t>(length - base[k]), extra[k]);
        // Distances 1 and 3 are codes 0 and 2, with no extra bits.
        code(static_cast<uint32_t>(distance - 1), 5);
    }

    // Completed bytes; buffer_ holds the count_ bits (0 to 7) not yet making up a byte.
    std::string out_;
    uint32_t buffer_ = 0;
    int count_ = 0;
};

// The CRC-32 that PNG chunks carry. The 256-entry table is built once, on the first call, by eight
// shifts of each byte value; after that each input byte costs one lookup.
uint32_t crc32(const std::string &bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

std::string big_endian(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Length of the data alone, then type and data, then the CRC over type and data but not the
// length.
std::string chunk(const std::string &type, const std::string &data) {
    return big_endian(static_cast<uint32_t>(data.size())) + type + data +
           big_endian(crc32(type + data));
}

}  // namespace

std::string png(const Picture &picture) {
    // Background colour everywhere and zero coverage, which lay relies on; strokes are then laid
    // in order and labels written over them.
    Image image{picture.width, picture.height, {}, {}};
    image.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    for (size_t i = 0; i < image.rgb.size(); i += 3) {
        image.rgb[i] = picture.background.r;
        image.rgb[i + 1] = picture.background.g;
        image.rgb[i + 2] = picture.background.b;
    }
    image.cover.assign(static_cast<size_t>(picture.width) * picture.height, 0.0);
    for (const Stroke &stroke : picture.strokes) {
        image.lay(stroke, picture.plot_area);
    }
    for (const Label &label : picture.labels) {
        image.write(label);
    }

    // Each row filtered by the one above ("Up"): a plot's rows mostly repeat,
    // and the runs of zeros they leave compress to almost nothing.
    const size_t stride = static_cast<size_t>(picture.width) * 3;
    std::vector<uint8_t> rows;
    rows.reserve((stride + 1) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        // Filter type 2 before each row. The first row has zeros above it, so it is stored
        // unchanged; each difference wraps modulo 256.
        rows.push_back(2);
        for (size_t i = 0; i < stride; ++i) {
            const uint8_t above = y > 0 ? image.rgb[(y - 1) * stride + i] : 0;
            rows.push_back(static_cast<uint8_t>(image.rgb[y * stride + i] - above));
        }
    }
    uint32_t a = 1, b = 0;  // Adler-32 of what is compressed
    for (uint8_t byte : rows) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // Two header bytes, the deflate stream, then the Adler-32 big-endian, with b in the high half
    // and a in the low.
    const std::string zlib = std::string("\x78\x01", 2) + Deflate().finish(rows) +
                             big_endian((b << 16) | a);

    std::string header = big_endian(static_cast<uint32_t>(picture.width)) +
                         big_endian(static_cast<uint32_t>(picture.height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    // Signature, header, all image data in one IDAT chunk, then an empty IEND.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) +
           chunk("IEND", "");
}

}  // namespace tolvane::tools::plot
