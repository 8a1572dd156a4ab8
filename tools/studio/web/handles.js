// The bands' handles on the plot, one per band, where the band's stored
// values put it (at the plot's edge, marked, when they lie outside it): drag
// sideways for Freq and up and down for Gain, the wheel or Alt-drag for Q,
// double-click to switch a band off or on (a switched-off band is a hollow
// handle). From the keyboard: the arrows (Shift: Q; Ctrl or Alt: finer
// steps), Enter switches, S
// listens to the band alone, R resets it. Handles at one place take turns:
// each click on the spot takes the next.
import { Plot } from './plot.js';
import { bandName as name, TYPES } from './properties.js';
import { DEFAULTS, presetRuns, presetWeights, RANGES } from './facts.js';

// How far, in CSS pixels, a press on a handle may wander and still be a click.
const CLICK_SLOP = 4;

const SHAPES_GAIN = new Set(['lowshelf', 'highshelf', 'peaking']);
const SEMITONE = Math.pow(2, 1 / 12);
const LOW_HZ = 10;
// From a handle's centre to the tip of its edge mark (studio.css), in CSS
// pixels, and a pixel to spare.
const EDGE_REACH = 20;
const $ = (id) => document.getElementById(id);

export const hasGain = (type) => SHAPES_GAIN.has(type);

// The step a key or a turn of the wheel asks for: Shift coarser, Ctrl or
// Alt finer.
export const stepSize = (event) => (event.shiftKey ? 'coarse'
  : event.ctrlKey || event.altKey || event.metaKey ? 'fine' : 'normal');

// Which way a wheel turns: up is positive. Chromium sends Shift with the
// wheel as a sideways scroll; a sideways swipe alone is no turn (0).
export function wheelTurns(event) {
  const delta = event.deltaY || (event.shiftKey ? event.deltaX : 0);
  return delta < 0 ? 1 : delta > 0 ? -1 : 0;
}

// Significant digits that read well and that a float holds.
export function round(value, digits) {
  return Number(value.toPrecision(digits));
}

// Where a band starts out, and where a switched-off band that was never
// touched (the provider's defaults) is shown: a flat peaking band, low, middle
// or high by its index, preset 1's a little above preset 0's so that no two
// handles start at one place.
export const DEFAULT_PLACE = [[100, 1000, 8000], [160, 1600, 12500]];
export function defaultBand(p, b) {
  return { Type: 'peaking', Freq: DEFAULT_PLACE[p][b], Q: 0.7071, Gain: 0 };
}
const PROVIDER_DEFAULTS = {
  Type: TYPES[DEFAULTS.band.type], Freq: DEFAULTS.band.freq, Q: DEFAULTS.band.q, Gain: DEFAULTS.band.gain,
};

export class Handles {
  // ui: { setting, history, plot, response(), record(before, name), say(),
  //       solo(p, b), resetBand(p, b), wheelTurn(property) }
  constructor(ui) {
    this.ui = ui;
    this.turn = null;
    this.hovered = null;
  }

  stored(p, word, b) {
    return this.ui.setting.stored[name(p, word, b)];
  }

  // A switched-off band still at the provider's defaults: never placed.
  untouched(p, b) {
    return !this.stored(p, 'Enable', b) &&
      Object.entries(PROVIDER_DEFAULTS).every(([word, value]) => this.stored(p, word, b) === value);
  }

  // The values a handle stands for: the stored ones, or for an untouched
  // band the place switching it on will give it.
  values(p, b) {
    if (this.untouched(p, b)) return defaultBand(p, b);
    const v = {};
    for (const word of ['Type', 'Freq', 'Q', 'Gain']) v[word] = this.stored(p, word, b);
    return v;
  }

  label(p, b) {
    const v = this.values(p, b);
    const hz = v.Freq >= 1000 ? `${+(v.Freq / 1000).toFixed(3)} kHz` : `${+v.Freq.toFixed(1)} Hz`;
    const db = hasGain(v.Type) ? `, ${v.Gain > 0 ? '+' : ''}${v.Gain.toFixed(1)} dB` : '';
    const off = this.stored(p, 'Enable', b) ? '' : ' (off: double-click or Enter switches it on)';
    return `preset ${p} band ${b}, ${v.Type}, ${hz}${db}, Q ${+v.Q.toFixed(3)}${off}`;
  }

  level(p, b) {
    const v = this.values(p, b);
    if (hasGain(v.Type)) return v.Gain;
    // A pass filter has no gain: its handle rides on its preset's curve (0 dB
    // when it is off and so not on the curve).
    if (!this.stored(p, 'Enable', b)) return 0;
    const response = this.ui.response();
    const values = p === 0 ? response.preset0_db : response.preset1_db;
    return Plot.levelAt(response, values, Math.max(LOW_HZ, v.Freq));
  }

  place() {
    const { plot, setting } = this.ui;
    const layer = $('handles');
    const lerp = setting.stored.Lerp;
    const weights = presetWeights(lerp);
    for (let p = 0; p < 2; ++p) {
      for (let b = 0; b < 3; ++b) {
        const id = `handle-${p}-${b}`;
        let handle = $(id);
        if (!handle) {
          handle = this.make(p, b, id);
          // Keep the focus order preset by preset, band by band.
          const next = [...layer.children].find((h) => h.id > id);
          layer.insertBefore(handle, next || null);
        }
        const v = this.values(p, b);
        const level = this.level(p, b);
        // Outside the plot: at its edge, with a mark on that side; moved in
        // by the mark's reach, so that neither covers the axis labels.
        let edge = '';
        let x = plot.x(Math.max(LOW_HZ, Math.min(v.Freq, plot.nyquist)));
        if (!(v.Freq >= LOW_HZ)) edge = 'left';
        else if (v.Freq > plot.nyquist) edge = 'right';
        if (!Number.isFinite(x)) x = plot.left;
        if (edge === 'left') x = plot.left + EDGE_REACH;
        else if (edge === 'right') x = plot.right - EDGE_REACH;
        let y = plot.y(Math.max(-plot.extent, Math.min(plot.extent, level)));
        if (level > plot.extent) {
          edge ||= 'top';
          y = plot.top + EDGE_REACH;
        } else if (level < -plot.extent) {
          edge ||= 'bottom';
          y = plot.bottom - EDGE_REACH;
        }
        handle.style.left = `${x}px`;
        handle.style.top = `${y}px`;
        handle.dataset.edge = edge;
        handle.classList.toggle('off', !this.stored(p, 'Enable', b));
        handle.setAttribute('aria-label', this.label(p, b));
        handle.title = this.label(p, b);
        handle.classList.toggle('gated', !presetRuns(weights[p]));
      }
    }
    this.readout();
  }

  // The hovered band's values, else the focused band's.
  readout() {
    const focused = document.activeElement?.classList.contains('handle') ? document.activeElement : null;
    const shown = this.hovered ?? focused;
    $('readout').textContent = shown ? this.label(+shown.dataset.preset, +shown.dataset.band) : '';
  }

  make(p, b, id) {
    const handle = document.createElement('button');
    handle.type = 'button';
    handle.id = id;
    handle.className = `handle p${p}`;
    handle.dataset.preset = p;
    handle.dataset.band = b;
    handle.textContent = b;
    handle.addEventListener('pointerdown', (event) => this.drag(event, p, b, handle));
    handle.addEventListener('dblclick', () => this.toggle(p, b));
    handle.addEventListener('wheel', (event) => {
      event.preventDefault();
      const turn = wheelTurns(event);
      if (!turn) return;
      // The band turned is the band shown.
      if (document.activeElement !== handle) handle.focus();
      const q = name(p, 'Q', b);
      const size = stepSize(event);
      const factor = size === 'coarse' ? 2 : size === 'fine' ? 1.01 : 1.1;
      this.ui.wheelTurn(q);
      this.ui.setting.want(q, round(this.ui.setting.current(q) * Math.pow(factor, turn), size === 'fine' ? 4 : 3));
    }, { passive: false });
    handle.addEventListener('keydown', (event) => this.key(event, p, b));
    handle.addEventListener('focus', () => this.readout());
    handle.addEventListener('blur', () => this.readout());
    handle.addEventListener('pointerenter', () => { this.hovered = handle; this.readout(); });
    handle.addEventListener('pointerleave', () => { this.hovered = null; this.readout(); });
    return handle;
  }

  // Switched off, or on; an untouched band goes on where it is shown.
  toggle(p, b) {
    const { setting, history } = this.ui;
    const words = ['Enable', 'Type', 'Freq', 'Q', 'Gain'];
    const before = history.snapshot(words.map((w) => name(p, w, b)));
    const on = !this.stored(p, 'Enable', b);
    if (on && this.untouched(p, b)) {
      for (const [word, value] of Object.entries(defaultBand(p, b))) setting.want(name(p, word, b), value);
    }
    setting.want(name(p, 'Enable', b), on);
    this.ui.record(before);
  }

  // Every handle whose centre lies under the pointer, in focus order.
  under(event) {
    return [...document.querySelectorAll('.handle')].filter((h) => {
      const box = h.getBoundingClientRect();
      return Math.hypot(event.clientX - (box.left + box.width / 2), event.clientY - (box.top + box.height / 2)) <= box.width / 2;
    });
  }

  drag(event, p, b, handle) {
    if (event.button !== 0) return;
    // Handles at one place take turns: a press there holds the one in focus
    // (the one the readout names), a drag moves it, and a click gives the
    // turn to the next one there.
    const stack = this.under(event);
    const focused = document.activeElement;
    const taking = stack.length > 1 && stack.includes(focused);
    if (taking && focused !== handle) {
      this.drag(event, +focused.dataset.preset, +focused.dataset.band, focused);
      return;
    }
    const next = taking ? stack[(stack.indexOf(handle) + 1) % stack.length] : null;
    const { setting, history, plot } = this.ui;
    event.preventDefault();
    handle.focus();
    this.hovered = handle;
    handle.setPointerCapture(event.pointerId);
    handle.classList.add('dragging');
    plot.hold = true;
    // The pointer reads levels on the scale the drag started on, so the value
    // under it never jumps when the range grows.
    const scale = plot.extent;
    const names = [name(p, 'Freq', b), name(p, 'Gain', b), name(p, 'Q', b)];
    const before = history.snapshot([...names, name(p, 'Type', b), name(p, 'Enable', b)]);
    const untouched = this.untouched(p, b);
    // Where on the handle it was grabbed: the handle does not jump to the pointer.
    const box = $('curve').getBoundingClientRect();
    const grab = handle.getBoundingClientRect();
    const offsetX = event.clientX - (grab.left + grab.width / 2);
    const offsetY = event.clientY - (grab.top + grab.height / 2);
    const startX = event.clientX, startY = event.clientY;
    const shapesGain = hasGain(this.values(p, b).Type);
    // A press that travels less than this is a click: it changes nothing.
    let moving = false;
    const move = (e) => {
      if (!moving) {
        if (Math.hypot(e.clientX - startX, e.clientY - startY) < CLICK_SLOP) return;
        moving = true;
        // An untouched band is moved from where it is shown.
        if (untouched) {
          for (const [word, value] of Object.entries(defaultBand(p, b))) setting.want(name(p, word, b), value);
        }
        // A band moved is a band meant to be heard: one switched off comes
        // on, or the drag would change nothing in the curve or the sound.
        if (!this.stored(p, 'Enable', b)) setting.want(name(p, 'Enable', b), true);
      }
      const x = e.clientX - offsetX - box.left;
      const y = e.clientY - offsetY - box.top;
      if (e.altKey) {
        // Alt-drag: up narrows (higher Q), down widens.
        const q = before[names[2]] * Math.pow(2, (startY - e.clientY) / 60);
        setting.want(names[2], round(Math.min(RANGES.q[1], Math.max(RANGES.q[0], q)), 3));
        return;
      }
      setting.want(names[0], round(plot.hzAt(x), 4));
      if (shapesGain) {
        const level = plot.dbAt(y, scale);
        // Past the top or bottom, the automatic range grows with the level
        // (up to the provider's ±30 dB), so the handle stays in sight.
        if (plot.grow(level)) this.ui.redraw();
        const limit = plot.zoom === 'auto' ? RANGES.gain[1] : plot.extent;
        setting.want(names[1], Math.round(Math.max(-limit, Math.min(limit, level)) * 10) / 10);
      }
    };
    const end = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
      handle.classList.remove('dragging');
      plot.hold = false;
      if (moving) {
        this.ui.record(before);
      } else if (next) {
        next.focus();
        this.hovered = next;
      }
      this.readout();
      this.ui.redraw();
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  }

  key(event, p, b) {
    const { setting, history, plot } = this.ui;
    const freq = name(p, 'Freq', b);
    const gain = name(p, 'Gain', b);
    const q = name(p, 'Q', b);
    let property = null;
    let value = null;
    const key = event.key.toLowerCase();
    if (key === 'enter') {
      event.preventDefault();
      this.toggle(p, b);
      return;
    }
    if (key === 's' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      this.ui.solo(p, b);
      return;
    }
    if (key === 'r' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      this.ui.resetBand(p, b);
      return;
    }
    // Ctrl or Alt: finer steps (a tenth of a semitone, 0.1 dB, Q by 1%).
    const fine = event.ctrlKey || event.altKey || event.metaKey;
    if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
      property = freq;
      const step = fine ? Math.pow(SEMITONE, 0.1) : SEMITONE;
      const factor = event.key === 'ArrowRight' ? step : 1 / step;
      const from = setting.current(freq) > 0 ? setting.current(freq) : LOW_HZ;
      value = round(Math.min(plot.nyquist, from * factor), 5);
    } else if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && event.shiftKey) {
      property = q;
      const step = fine ? 1.01 : 1.1;
      value = round(setting.current(q) * (event.key === 'ArrowUp' ? step : 1 / step), 4);
    } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      event.preventDefault();
      // A pass filter has no gain to nudge.
      if (!hasGain(this.stored(p, 'Type', b))) return;
      property = gain;
      const step = fine ? 0.1 : 0.5;
      value = Math.round((setting.current(gain) + (event.key === 'ArrowUp' ? step : -step)) * 10) / 10;
    } else {
      return;
    }
    event.preventDefault();
    const before = history.snapshot([property]);
    setting.want(property, value);
    this.ui.record(before);
  }
}
