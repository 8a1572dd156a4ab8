// What the page knows of the engine, stated once: the sample state's layout
// in the 32-bit WebAssembly build, the property tokens, the presets' weights
// and the gate below which a preset does not run, the values' ranges and
// what a fresh state holds. The module reports the same from the records and constants
// themselves, and a voice checks the two agree when it starts.

export const LAYOUT = {
  size: 448, // EqSampleState: its two addresses are 32-bit here
  rate: 8,
  lerp: 12,
  bands: 16,
  band: 72,
  fields: { freq: 0, q: 4, gain: 8, type: 12, enabled: 16, b0: 20, b1: 24, b2: 28, a1: 32, a2: 36 },
};

// "Lerp" is token 3; preset P's band B's parameter k is 4 + 15 P + 5 B + k.
export const TOKENS = { lerp: 3, bandFirst: 4, perPreset: 15, perBand: 5 };

// A preset weighted below this does not run (weights are 32-bit floats).
export const GATE = Math.fround(0.001);

// Preset 0 is weighted by Lerp, preset 1 by 1 - Lerp rounded to a 32-bit float.
export const presetWeights = (lerp) => [lerp, Math.fround(1 - lerp)];
// Whether a preset of that weight runs: one that is not a number does.
export const presetRuns = (weight) => !(weight < GATE);

// What the property entry clamps each value to.
export const RANGES = { lerp: [0, 1], freq: [0, 20000], q: [Math.fround(0.01), 100], gain: [-30, 30] };

// A fresh state: Lerp 1, and every band off, a low-pass at 20 kHz, Q 1, 1 dB.
export const DEFAULTS = { lerp: 1, band: { type: 0, freq: 20000, q: 1, gain: 1, enabled: 0 } };

// A Lerp whose preset-1 weight the module reports, to check the rounding.
const WEIGHT_PROBE = Math.fround(0.3);

const floatBits = (x) => new Int32Array(new Float32Array([x]).buffer)[0];

// The same facts in the module's order (voice_facts in wasm/voice.cpp).
const EXPECTED = [
  LAYOUT.size, LAYOUT.rate, LAYOUT.lerp, LAYOUT.bands, LAYOUT.band,
  ...['freq', 'q', 'gain', 'type', 'enabled', 'b0', 'b1', 'b2', 'a1', 'a2'].map((f) => LAYOUT.fields[f]),
  TOKENS.lerp, TOKENS.bandFirst, TOKENS.perPreset, TOKENS.perBand, floatBits(GATE),
  floatBits(presetWeights(WEIGHT_PROBE)[1]),
  floatBits(DEFAULTS.lerp), floatBits(DEFAULTS.band.freq), floatBits(DEFAULTS.band.q),
  floatBits(DEFAULTS.band.gain), DEFAULTS.band.type, DEFAULTS.band.enabled,
  ...['lerp', 'freq', 'q', 'gain'].flatMap((k) => RANGES[k].map(floatBits)),
];

// Throws when the module's facts are not these: a page and an engine built
// apart must not silently disagree.
export function checkFacts(exports) {
  const facts = new Int32Array(exports.memory.buffer, exports.voice_facts(), EXPECTED.length);
  const differ = EXPECTED.findIndex((value, i) => facts[i] !== value);
  if (differ >= 0) {
    throw new Error(`the engine's fact ${differ} is ${facts[differ]}, the page expects ${EXPECTED[differ]}`);
  }
}
