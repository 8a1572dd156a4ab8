/*
 * Computes the frequency response of the equaliser's two presets of three bands each, and of their
 * Lerp-weighted mix, then writes it as CSV. read_stored reads the stored Lerp and every band value
 * from a voice by property token. compute_response designs each band at the given rate, evaluates
 * every enabled band's biquad on a logarithmic grid from 10 Hz to Nyquist and multiplies the bands
 * within each preset. write_csv prints one row per grid point from the arrays that
 * compute_response filled side by side.
 */
#include "tools/response.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <complex>
#include <cstdio>
#include <string>

#include "eq/eq_band.h"
#include "eq/eq_state.h"

namespace tolvane::tools {

namespace {

using Complex = std::complex<double>;

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), with the
// coefficients exactly as the design rounded them.
Complex band_response(const EqBand &band, double omega) {
    // On the unit circle z^-1 is e^{-iω}, and z2 is its square, e^{-2iω}.
    const Complex z1 = std::polar(1.0, -omega), z2 = z1 * z1;
    return (double{band.b0} + double{band.b1} * z1 + double{band.b2} * z2) /
           (1.0 + double{band.a1} * z1 + double{band.a2} * z2);
}

// Magnitude in dB, held at RESPONSE_FLOOR_DB so that an exact zero (log10 of 0) or a very deep
// notch still gives a finite value.
double to_db(Complex h) { return std::max(RESPONSE_FLOOR_DB, 20.0 * std::log10(std::abs(h))); }

// Builds the registered property name: preset 1, "Gain", band 2 gives "1 Gain 2".
std::string band_name(int preset, const char *word, int band) {
    return std::to_string(preset) + " " + word + " " + std::to_string(band);
}

}  // namespace

StoredValues read_stored(host::Voice &voice, const host::Provider &provider) {
    StoredValues values{};
    values.lerp = voice.get_float(provider.sample_token("Lerp"));
    for (int p = 0; p < 2; ++p) {
        for (int b = 0; b < 3; ++b) {
            BandValues &band = values.bands[p][b];
            band.freq = voice.get_float(provider.sample_token(band_name(p, "Freq", b)));
            band.q = voice.get_float(provider.sample_token(band_name(p, "Q", b)));
            band.gain = voice.get_float(provider.sample_token(band_name(p, "Gain", b)));
            band.type = voice.get_int(provider.sample_token(band_name(p, "Type", b)));
            // Any nonzero stored integer counts as enabled.
            band.enabled = voice.get_int(provider.sample_token(band_name(p, "Enable", b))) != 0;
        }
    }
    return values;
}

Response compute_response(const StoredValues &values, double rate, int points) {
    Response response{rate, values.lerp, {}, {}, {}, {}};
    // A preset under the gate contributes nothing.
    const EqWeights weights = eq_preset_weights(values.lerp);
    for (int p = 0; p < 2; ++p) {
        // The weight comes from eq_preset_weights, and a preset that eq_preset_runs rejects is
        // zeroed so the mix below leaves it out.
        response.weight[p] = eq_preset_runs(weights.preset[p]) ? weights.preset[p] : 0.0f;
    }
    EqBand designed[2][3] = {};
    for (int p = 0; p < 2; ++p) {
        for (int b = 0; b < 3; ++b) {
            const BandValues &v = values.bands[p][b];
            EqBand &band = designed[p][b];
            band.freq = v.freq;
            band.q = v.q;
            band.gain = v.gain;
            band.type = v.type;
            band.enabled = v.enabled;
            // Fills the band's coefficients from its freq, q, gain and type at this rate. Disabled
            // bands are designed too, but they are skipped during evaluation.
            eq_design_band(&band, static_cast<float>(rate));
        }
    }
    const double low = 10.0, high = rate / 2.0;
    for (int i = 0; i < points; ++i) {
        // Point i sits at 10·(high/10)^(i/(points-1)). With 3 points at 48000 Hz the middle one is
        // sqrt(10·24000) ≈ 489.9 Hz. The last point is set to high exactly, and with a single
        // point that branch is taken, so the division by zero is never reached.
        const double hz =
            i == points - 1 ? high : low * std::pow(high / low, static_cast<double>(i) / (points - 1));
        const double omega = 2.0 * std::numbers::pi * hz / rate;
        // The empty product, 1, is flat 0 dB, so a preset with no enabled band is flat.
        Complex preset[2] = {1.0, 1.0};
        for (int p = 0; p < 2; ++p) {
            for (const EqBand &band : designed[p]) {
                if (band.enabled) {
                    preset[p] *= band_response(band, omega);
                }
            }
        }
        response.hz.push_back(hz);
        response.preset_db[0].push_back(to_db(preset[0]));
        response.preset_db[1].push_back(to_db(preset[1]));
        // The weighted complex responses are summed before the magnitude is taken, so presets with
        // opposing phase can partly cancel in the mix.
        response.mix_db.push_back(to_db(double{response.weight[0]} * preset[0] +
                                        double{response.weight[1]} * preset[1]));
    }
    return response;
}

void write_csv(const Response &response, std::ostream &out) {
    out << "frequency_hz,preset0_db,preset1_db,mix_db\n";
    char line[128];
    for (size_t i = 0; i < response.hz.size(); ++i) {
        std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f,%.6f\n", response.hz[i],
                      response.preset_db[0][i], response.preset_db[1][i], response.mix_db[i]);
        out << line;
    }
}

}  // namespace tolvane::tools
