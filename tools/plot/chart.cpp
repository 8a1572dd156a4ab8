// The response plot's layout: axes, grid, the three curves and the legend.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "settings/settings_file.h"
#include "tools/plot/picture.h"

namespace tolvane::tools::plot {

double on_grid(double value) { return std::nearbyint(value * 100.0) / 100.0; }

int letters(const std::string &text) {
    int count = 0;
    for (unsigned char c : text) {
        count += (c & 0xC0) != 0x80;
    }
    return count;
}

namespace {

const Colour INK{0, 0, 0}, GRID{0xd0, 0xd0, 0xd0}, MINOR_GRID{0xee, 0xee, 0xee},
    ZERO{0x90, 0x90, 0x90}, MIX{0x30, 0x30, 0x30}, PRESET[2] = {{0x1f, 0x77, 0xb4}, {0xd6, 0x27, 0x28}};

// A one-pixel line through pixel centres, crisp in the PNG.
Stroke hairline(double x0, double y0, double x1, double y1, Colour colour) {
    return Stroke{{{x0, y0}, {x1, y1}}, colour};
}

std::string weight_text(float weight) {
    return weight == 0.0f ? "gated out of the mix" : "mix weight " + settings::float_text(weight);
}

std::string signed_db(int db) {
    std::string text = db > 0 ? "+" : "";
    return text.append(std::to_string(db));
}

}  // namespace

Picture response_picture(const Response &response, const std::string &name) {
    Picture picture;
    picture.width = 1200;
    picture.height = 720;
    const int left = 90, right = 1170, top = 60, bottom = 600;
    picture.plot_area = {left, top, right, bottom};

    // At most 54 dB under the highest level: shelves and peaks fill the plot,
    // and a pass filter's stop band runs off the bottom instead of
    // flattening the rest.
    double highest = 0.0, lowest = 0.0;
    for (const auto *curve : {&response.preset_db[0], &response.preset_db[1], &response.mix_db}) {
        highest = std::max(highest, *std::max_element(curve->begin(), curve->end()));
        lowest = std::min(lowest, *std::min_element(curve->begin(), curve->end()));
    }
    const int db_top = static_cast<int>(std::max(6.0, std::ceil((highest + 3.0) / 6.0) * 6.0));
    const int db_bottom = static_cast<int>(
        std::max(db_top - 54.0, std::floor((lowest - 3.0) / 6.0) * 6.0));
    auto y_of = [&](double db) {
        // Beyond the plot the curve is clipped; held near it, it stays a line.
        const double clamped = std::clamp(db, db_bottom - 6.0, db_top + 6.0);
        return top + (bottom - top) * (db_top - clamped) / (db_top - db_bottom);
    };
    // Pixel centres: the grid's hairlines fall on whole pixels.
    auto centre = [](double v) { return std::floor(v) + 0.5; };

    const double nyquist = response.rate / 2.0;
    auto x_of = [&](double hz) {
        return left + (right - left) * std::log10(hz / 10.0) / std::log10(nyquist / 10.0);
    };
    // Minor lines at 2..9 of each decade, major ones labelled.
    for (double decade = 10.0; decade < nyquist; decade *= 10.0) {
        for (int m = 2; m <= 9; ++m) {
            if (decade * m < nyquist) {
                const double x = centre(x_of(decade * m));
                picture.strokes.push_back(hairline(x, top, x, bottom, MINOR_GRID));
            }
        }
    }
    const struct {
        double hz;
        const char *text;
    } ticks[] = {{10, "10"},   {20, "20"},   {50, "50"},   {100, "100"}, {200, "200"},
                 {500, "500"}, {1e3, "1k"},  {2e3, "2k"},  {5e3, "5k"},  {1e4, "10k"},
                 {2e4, "20k"}, {5e4, "50k"}, {1e5, "100k"}};
    for (const auto &tick : ticks) {
        if (tick.hz > nyquist) {
            break;
        }
        const double x = centre(std::min<double>(x_of(tick.hz), right - 1));
        picture.strokes.push_back(hairline(x, top, x, bottom, GRID));
        picture.labels.push_back({static_cast<int>(x), bottom + 20, tick.text, INK, Anchor::middle});
    }
    for (int db = db_bottom; db <= db_top; db += 6) {
        const double y = centre(std::min<double>(y_of(db), bottom - 1));
        // 0 dB, where the input's level is, stands out.
        picture.strokes.push_back(hairline(left, y, right, y, db == 0 ? ZERO : GRID));
        picture.labels.push_back({left - 8, static_cast<int>(y) + 5, signed_db(db), INK, Anchor::end});
    }
    picture.strokes.push_back(Stroke{{{left + 0.5, top + 0.5},
                                      {right - 0.5, top + 0.5},
                                      {right - 0.5, bottom - 0.5},
                                      {left + 0.5, bottom - 0.5},
                                      {left + 0.5, top + 0.5}},
                                     INK});

    // The points lie evenly on the log axis from 10 Hz to Nyquist.
    auto curve = [&](const std::vector<double> &db) {
        std::vector<Point> points;
        const size_t n = db.size();
        for (size_t i = 0; i < n; ++i) {
            const double x = n > 1 ? left + (right - left) * static_cast<double>(i) / (n - 1) : left;
            points.push_back({on_grid(x), on_grid(y_of(db[i]))});
        }
        return points;
    };
    // The mix first, wide and translucent, so a preset that equals it (the
    // other one gated) still shows on top.
    const Stroke mix{curve(response.mix_db), MIX, 0.45, 6.0, 0.0, 0.0, true};
    const Stroke preset[2] = {{curve(response.preset_db[0]), PRESET[0], 1.0, 2.0, 8.0, 6.0, true},
                              {curve(response.preset_db[1]), PRESET[1], 1.0, 2.0, 8.0, 6.0, true}};
    picture.strokes.push_back(mix);
    picture.strokes.push_back(preset[0]);
    picture.strokes.push_back(preset[1]);

    picture.labels.push_back({picture.width / 2, 34,
                              name + ": magnitude response at " +
                                  std::to_string(static_cast<long>(response.rate)) + " Hz, Lerp " +
                                  settings::float_text(response.lerp),
                              INK, Anchor::middle});
    picture.labels.push_back({(left + right) / 2, bottom + 46, "frequency (Hz)", INK, Anchor::middle});
    picture.labels.push_back({28, (top + bottom) / 2, "level (dB)", INK, Anchor::middle, true});

    // The legend: a sample of each line and what it is, centred in a row.
    const std::string texts[3] = {"mix at Lerp " + settings::float_text(response.lerp),
                                  "preset 0 (" + weight_text(response.weight[0]) + ")",
                                  "preset 1 (" + weight_text(response.weight[1]) + ")"};
    const Stroke *samples[3] = {&mix, &preset[0], &preset[1]};
    const int sample = 40, space = 8, between = 36;
    int total = 0;
    for (const std::string &text : texts) {
        total += sample + space + letters(text) * GLYPH_ADVANCE + between;
    }
    int x = (picture.width - (total - between)) / 2;
    const int y = picture.height - 36;
    for (int i = 0; i < 3; ++i) {
        Stroke line = *samples[i];
        line.clipped = false;
        line.points = {{x + 0.0, y - 4.5}, {x + sample + 0.0, y - 4.5}};
        picture.strokes.push_back(line);
        x += sample + space;
        picture.labels.push_back({x, y, texts[i], INK, Anchor::start});
        x += letters(texts[i]) * GLYPH_ADVANCE + between;
    }
    return picture;
}

}  // namespace tolvane::tools::plot
