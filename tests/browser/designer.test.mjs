// The studio as a sound designer works in it for an hour: each fault a new
// user tripped over, and what every parametric EQ editor has. Each test
// does what the designer did, in Debian's chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  ARTIFACTS, browser, control, folder, grid, openPage, pixels, saveIntoConflict, settled, startStudio,
  tool, typeInto, withStudio, workspace,
} from './helpers.mjs';

const stored = (page) => page.evaluate(() => ({ ...window.studio.stored }));
const status = (page) => page.textContent('#status');

// A settings file of these lines in a folder with a piece of music.
function setup(lines, { seconds = 2, rate = 48000 } = {}) {
  const dir = workspace({ seconds, rate });
  fs.writeFileSync(path.join(dir, 'setting.toml'), `${lines.join('\n')}\n`);
  return dir;
}

const ONE_PEAK = ['Lerp = 1.0', '"0 Type 0" = "peaking"', '"0 Freq 0" = 1234.0', '"0 Q 0" = 20.0',
  '"0 Gain 0" = 12.0', '"0 Enable 0" = true'];

async function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// ------------------------------------------------------------------ faults

test('1. after a page load a narrow peak is drawn whole, a point for each pixel column', async () => {
  const dir = setup(ONE_PEAK);
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.reload();
    await page.waitForFunction(() => window.studio?.ready);
    // The grid's width: the canvas less the axis labels on either side.
    const { points, width, peak } = await page.evaluate(() => ({
      points: window.studio.response.frequency.length,
      width: window.studio.toScreen(window.studio.response.rate / 2, 0).x - window.studio.toScreen(10, 0).x,
      peak: Math.max(...window.studio.response.mix_db),
    }));
    assert.ok(points >= width - 1, `${points} points for ${width} px`);
    assert.ok(peak > 11.5, `the +12 dB peak is drawn at ${peak.toFixed(2)} dB`);
    assert.deepEqual(page.problems, []);
  });
});

test('2. two studios in one browser keep their own sessions', async () => {
  const first = workspace();
  const second = workspace();
  await withStudio(['setting.toml', 'music.wav'], first, async (a) => {
    await withStudio(['setting.toml', 'music.wav'], second, async (b) => {
      const context = await browser.newContext();
      a.contexts.push(context);
      const { page: pageA } = await openPage(a, a.url, { context });
      await openPage(b, b.url, { context });
      await pageA.bringToFront();
      await typeInto(pageA, '0 Freq 0', '150');
      assert.equal((await a.stored())['0 Freq 0'], 150);
      await pageA.click('#play');
      await pageA.waitForFunction(() => window.studio.player.position > 0.2, null, { timeout: 15000 });
      assert.equal(await pageA.textContent('#play'), 'Stop');
      assert.doesNotMatch(await status(pageA), /Forbidden|token/);
      assert.deepEqual(pageA.problems, []);
    });
  });
});

test('3. two tabs on one studio follow each other, and Save writes what both show', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page: a } = await openPage(studio);
    const { page: b } = await openPage(studio);
    await typeInto(b, '1 Gain 2', '-9');
    await a.waitForFunction(() => window.studio.stored['1 Gain 2'] === -9, null, { timeout: 5000 });
    assert.equal(await control(a, '1 Gain 2').inputValue(), '-9');
    assert.match(await a.getAttribute('#handle-1-2', 'aria-label'), /-9\.0 dB/);
    assert.match(await status(a), /changed in another tab: 1 Gain 2/);
    await typeInto(a, '0 Freq 0', '130');
    await a.keyboard.press('Control+s');
    await a.waitForFunction(() => /saved/.test(document.getElementById('status').textContent));
    const saved = fs.readFileSync(path.join(dir, 'setting.toml'), 'utf8');
    assert.match(saved, /"1 Gain 2" = -9\.0/);
    assert.match(saved, /"0 Freq 0" = 130\.0/);
    // B learns that it is saved now.
    await b.waitForFunction(() => !document.getElementById('settings-name').classList.contains('dirty'),
      null, { timeout: 5000 });
    assert.deepEqual([...a.problems, ...b.problems], []);
  });
});

test('4. F5 with unsaved edits keeps them marked, and the page still guards them', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await typeInto(page, '0 Gain 0', '2');
    await page.reload();
    await page.waitForFunction(() => window.studio?.ready);
    assert.equal(await page.getAttribute('#settings-name', 'class'), 'file dirty');
    let asked = null;
    page.on('dialog', async (dialog) => {
      asked = dialog.type();
      await dialog.dismiss();
    });
    await page.close({ runBeforeUnload: true });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(asked, 'beforeunload');
  });
});

test('5. values are typed as a person writes them; what cannot be read is refused where it was typed', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    const read = [
      ['0 Freq 1', '2k', 2000], ['0 Freq 1', '2 kHz', 2000], ['0 Freq 1', '1.5k', 1500],
      ['0 Freq 1', '1200 Hz', 1200], ['0 Freq 1', '880', 880], ['0 Gain 1', '-3 dB', -3],
      ['0 Gain 1', '+4.5dB', 4.5], ['0 Q 1', '.5', 0.5],
    ];
    for (const [property, text, value] of read) {
      await typeInto(page, property, text);
      assert.equal((await studio.stored())[property], value, `${text} into ${property}`);
      assert.equal(await control(page, property).getAttribute('aria-invalid'), null);
    }
    const refused = [['0 Freq 1', 'abc'], ['0 Freq 1', '2 kg'], ['0 Gain 1', '3 Hz'], ['0 Q 1', '1..2'], ['0 Q 1', '2k']];
    for (const [property, text] of refused) {
      const before = (await studio.stored())[property];
      await typeInto(page, property, text);
      assert.equal((await studio.stored())[property], before, `${text} into ${property} stored nothing`);
      assert.equal(await control(page, property).getAttribute('aria-invalid'), 'true');
      assert.equal(await control(page, property).inputValue(), text, 'kept where it was typed');
      assert.match(await page.textContent('#status.error'), new RegExp(`"${text.replace('.', '\\.')}" is not`));
      await control(page, property).press('Escape');
      assert.equal(Number(await control(page, property).inputValue()), before);
    }
    assert.deepEqual(page.problems, []);
  });
});

test('6. a handle sits where its band\'s values put it, at the plot\'s edge with a mark beyond it', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.selectOption('#zoom', '12');
    const cases = [
      ['0 Freq 1', '0', 'left'], ['0 Freq 1', '5', 'left'], ['0 Freq 1', '1000', ''],
      ['0 Gain 1', '20', 'top'], ['0 Gain 1', '-20', 'bottom'],
    ];
    for (const [property, text, edge] of cases) {
      await typeInto(page, property, text);
      const at = await page.evaluate(() => {
        const h = document.getElementById('handle-0-1');
        const box = h.getBoundingClientRect();
        const plot = document.getElementById('curve').getBoundingClientRect();
        return { x: box.left + box.width / 2 - plot.left, y: box.top + box.height / 2 - plot.top, edge: h.dataset.edge };
      });
      assert.equal(at.edge, edge, `${property} ${text}`);
      const s = await stored(page);
      const want = await page.evaluate(([hz, db]) => {
        const p = window.studio.toScreen(Math.max(10, Math.min(hz, 24000)), Math.max(-12, Math.min(12, db)));
        return p;
      }, [s['0 Freq 1'], s['0 Gain 1']]);
      // Beyond an edge: moved in by the reach of its mark, clear of the labels.
      const reach = 20;
      if (edge === 'left') want.x += reach;
      if (edge === 'top') want.y += reach;
      if (edge === 'bottom') want.y -= reach;
      assert.ok(Math.abs(at.x - want.x) < 1.5 && Math.abs(at.y - want.y) < 1.5, `${property} ${text}: ${JSON.stringify(at)} ${JSON.stringify(want)}`);
    }
  });
});

test('7. fields step by what fits the quantity: arrows and the wheel, Shift coarser', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    const steps = [
      ['0 Q 1', 'ArrowUp', (v) => +(v * 1.1).toPrecision(4)],
      ['0 Q 1', 'ArrowDown', (v) => +(v / 1.1).toPrecision(4)],
      ['0 Q 1', 'Shift+ArrowUp', (v) => +(v * 2).toPrecision(4)],
      ['0 Freq 1', 'ArrowUp', (v) => +(v * Math.pow(2, 1 / 12)).toPrecision(5)],
      ['0 Freq 1', 'Shift+ArrowDown', (v) => +(v / 2).toPrecision(5)],
      ['0 Gain 1', 'ArrowUp', (v) => Math.round((v + 0.1) * 10) / 10],
      ['0 Gain 1', 'Shift+ArrowDown', (v) => Math.round((v - 1) * 10) / 10],
    ];
    for (const [property, key, next] of steps) {
      const before = (await stored(page))[property];
      await control(page, property).focus();
      await page.keyboard.press(key);
      await settled(page);
      const after = (await studio.stored())[property];
      assert.equal(Math.fround(after), Math.fround(next(before)), `${key} on ${property} from ${before}`);
    }
    // The wheel over the focused Q field: 10% a notch, never 1.0.
    const q = (await stored(page))['0 Q 1'];
    const box = await control(page, '0 Q 1').boundingBox();
    await page.mouse.click(box.x + 10, box.y + 5);
    await page.mouse.wheel(0, 100);
    await settled(page);
    assert.equal(Math.fround((await studio.stored())['0 Q 1']), Math.fround(+(q / 1.1).toPrecision(4)));
  });
});

test('8. the layout holds from 800 px wide up', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    for (const [width, height] of [[800, 900], [1024, 640], [1400, 900]]) {
      const { page } = await openPage(studio, studio.url, { viewport: { width, height } });
      await page.click('#play');
      await page.waitForFunction(() => window.studio.player.position > 0.3, null, { timeout: 15000 });
      const faults = await page.evaluate(() => {
        const found = [];
        const inside = (el, box) => {
          const r = el.getBoundingClientRect();
          return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
        };
        const transport = document.querySelector('.transport').getBoundingClientRect();
        for (const el of document.querySelectorAll('.transport button, .transport input, .transport .time, .transport .meter, .transport select')) {
          if (el.offsetParent && !inside(el, transport)) found.push(`${el.id || el.className} leaves the transport`);
        }
        const keys = document.querySelector('.keys');
        if (keys.scrollWidth > keys.clientWidth + 1) found.push('the key line is cut off');
        if (document.documentElement.scrollWidth > window.innerWidth) found.push('the page scrolls sideways');
        for (const el of document.querySelectorAll('.band input, .band select, .band button')) {
          if (!inside(el, el.closest('.band').getBoundingClientRect())) found.push(`${el.id || el.dataset.name} leaves its band`);
        }
        return found;
      });
      await page.click('#play');
      const shot = path.join(ARTIFACTS, `studio-${width}x${height}.png`);
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: shot, fullPage: true });
      assert.deepEqual(faults, [], `${width} x ${height}`);
      assert.deepEqual(page.problems, []);
    }
  });
});

test('9. another file, chosen while stopped, shows its own length and seeks within it, even while it loads', async () => {
  const dir = workspace({ seconds: 2 });
  tool(['synth', 'long.wav', '--seconds', '6', '--rate', '48000'], dir);
  await withStudio(['setting.toml', 'music.wav', 'long.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    assert.equal(await page.textContent('#time'), '0:00.000 / 0:02.000');
    // The new file's samples come slowly: the click lands while they load.
    let delivered = false;
    await page.route('**/api/pcm?file=1*', async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.continue();
      delivered = true;
    });
    await page.selectOption('#file', '1');
    await page.waitForFunction(() => document.getElementById('time').textContent.endsWith('0:06.000'));
    const bar = await page.locator('#position').boundingBox();
    await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    assert.equal(delivered, false, 'the click came after the samples');
    await settled(page);
    // The bar shows the position the player reports back, a moment later.
    await page.waitForFunction(() =>
      Math.abs(Number(document.getElementById('position').getAttribute('aria-valuenow')) - 3) < 0.1,
    null, { timeout: 5000 }).catch(() => {});
    const at = Number(await page.getAttribute('#position', 'aria-valuenow'));
    assert.ok(Math.abs(at - 3) < 0.1, `clicked half-way: ${at} s`);
  });
});

test('10. the wheel over a band\'s handle makes that band the one shown', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.focus('#handle-0-0');
    const box = await page.locator('#handle-1-2').boundingBox();
    await page.mouse.move(box.x + 9, box.y + 9);
    await page.mouse.wheel(0, -100);
    await settled(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'handle-1-2');
    await page.mouse.move(5, 5); // away: the readout is the focused band's
    assert.match(await page.textContent('#readout'), /^preset 1 band 2, /);
  });
});

test('11. handles at one place take turns under the pointer', async () => {
  const dir = setup(['Lerp = 0.5', '"0 Type 1" = "peaking"', '"0 Freq 1" = 1000.0', '"0 Gain 1" = 6.0',
    '"0 Enable 1" = true', '"1 Type 1" = "peaking"', '"1 Freq 1" = 1000.0', '"1 Gain 1" = 6.0', '"1 Enable 1" = true']);
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    const box = await page.locator('#handle-1-1').boundingBox();
    const seen = [];
    for (let i = 0; i < 3; ++i) {
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      seen.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.ok(seen.includes('handle-0-1') && seen.includes('handle-1-1'), seen.join(' '));
    assert.notEqual(seen[0], seen[1]);
  });
});

test('12. switched-off bands are hollow handles, switched on by a double-click at a sensible place', async () => {
  const dir = folder();
  await withStudio([], dir, async (studio) => {
    const { page } = await openPage(studio);
    assert.equal(await page.locator('.handle.off').count(), 6);
    assert.match(await status(page), /double-click a hollow handle/);
    const xs = await page.evaluate(() => [...document.querySelectorAll('.handle')].map((h) => Math.round(parseFloat(h.style.left))));
    assert.equal(new Set(xs).size, 6, 'low, middle and high, apart, not all at the 20 kHz edge');
    await page.locator('#handle-0-1').dblclick();
    await settled(page);
    const s = await studio.stored();
    assert.deepEqual([s['0 Enable 1'], s['0 Type 1'], s['0 Freq 1']], [true, 'peaking', 1000]);
    assert.equal(await page.locator('#handle-0-1.off').count(), 0);
    // And from the keyboard: Enter on a hollow handle.
    await page.focus('#handle-1-2');
    await page.keyboard.press('Enter');
    await settled(page);
    assert.deepEqual([(await studio.stored())['1 Enable 2'], (await studio.stored())['1 Freq 2']], [true, 12500]);
  });
});

test('a setting that does nothing says so under the plot, and stops saying it once a band is on', async () => {
  const dir = setup(['"0 Gain 1" = 6.0', '"0 Type 1" = "peaking"']);
  await withStudio(['setting.toml'], dir, async (studio) => {
    const { page } = await openPage(studio);
    const unheard = page.locator('#unheard');
    await unheard.waitFor({ state: 'visible' });
    assert.match(await unheard.textContent(), /Preset 0 band 1 holds values but is off/);
    assert.match(await unheard.textContent(), /the output is the input\./);
    await page.screenshot({ path: path.join(ARTIFACTS, 'unheard.png') });
    await page.locator('#handle-0-1').dblclick();
    await settled(page);
    await unheard.waitFor({ state: 'hidden' });
  });
});

test('13. Sweep and Bypass show on the plot; under Bypass an edit renders nothing', async () => {
  const dir = workspace({ seconds: 6 });
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.click('#play');
    await page.check('#sweep');
    await page.waitForFunction(() => /sweeping/.test(window.studio.badge), null, { timeout: 5000 });
    const lerps = new Set();
    for (let i = 0; i < 8; ++i) {
      await page.waitForTimeout(150);
      lerps.add(await page.evaluate(() => window.studio.response.lerp));
    }
    assert.ok(lerps.size > 3, `the curve follows the sweep: ${[...lerps].join(' ')}`);
    assert.notEqual(Number(await page.inputValue('#lerp')), 0.5);
    await page.uncheck('#sweep');
    await page.check('#bypass');
    await page.waitForFunction(() => window.studio.dim && /Bypass/.test(window.studio.badge));
    await page.click('#play');
  });
  // The server's renders: nobody hears an edit under Bypass, so none is made.
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio, studio.url, { init: () => { delete window.AudioWorkletNode; } });
    await page.check('#bypass');
    await page.click('#play');
    await page.waitForFunction(() => window.studio.player.renders > 0, null, { timeout: 15000 });
    const renders = [];
    page.on('request', (r) => { if (r.url().includes('/api/render?file')) renders.push(r.url()); });
    await typeInto(page, '0 Gain 0', '3');
    await page.waitForTimeout(500);
    assert.deepEqual(renders, []);
    await page.click('#play');
  });
});

test('14. a stopped studio is noticed within seconds, and a restarted one is said plainly', async () => {
  const dir = workspace();
  const port = await freePort();
  const studio = await startStudio(['setting.toml', 'music.wav', '--port', String(port)], dir);
  const { page } = await openPage(studio);
  await studio.stop({ keepPages: true });
  const stoppedAt = Date.now();
  await page.waitForSelector('#notice:not([hidden])', { timeout: 5000 });
  console.log(`stopped studio noticed after ${Date.now() - stoppedAt} ms`);
  assert.match(await page.textContent('#notice-text'), /not answering: it has stopped/);
  const again = await startStudio(['setting.toml', 'music.wav', '--port', String(port)], dir);
  try {
    await page.waitForFunction(() => /running again, with a new session/.test(document.getElementById('notice-text').textContent),
      null, { timeout: 5000 });
    // Reloaded without the new token: a page that says what to do, not JSON.
    const res = await page.reload();
    assert.equal(res.status(), 403);
    assert.match(await page.textContent('body'), /needs its session token.*printed in its terminal/s);
  } finally {
    await page.context().close();
    await again.stop();
  }
});

test('15. Reload from disk is one undo step; a removed file is offered to be written again', async () => {
  const dir = workspace();
  const file = path.join(dir, 'setting.toml');
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await typeInto(page, '0 Freq 0', '150');
    await saveIntoConflict(page, file);
    assert.equal(await status(page), '', 'the status line leaves the word to the banner');
    await page.click('#notice-actions >> text=Reload from disk');
    await settled(page);
    await page.waitForFunction(() => window.studio.stored['1 Freq 0'] === 250);
    assert.match(await page.getAttribute('#undo', 'title'), /reload from disk/);
    await page.locator('body').click({ position: { x: 5, y: 790 } });
    await page.keyboard.press('Control+z');
    await settled(page);
    assert.equal((await studio.stored())['0 Freq 0'], 150, 'the edit is back');
    fs.rmSync(file);
    await page.click('#save');
    await page.waitForSelector('#notice:not([hidden])');
    const offered = await page.locator('#notice-actions button').allTextContents();
    assert.deepEqual(offered, ['Write it again', 'Cancel']);
    await page.click('#notice-actions >> text=Write it again');
    await page.waitForFunction(() => /saved/.test(document.getElementById('status').textContent));
    assert.match(fs.readFileSync(file, 'utf8'), /"0 Freq 0" = 150\.0/);
  });
});

test('16. smaller things: the Lerp slider, a long note, a stale peak', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio, studio.url, { init: () => { delete window.AudioWorkletNode; } });
    // Preset 0 (Lerp 1) on the left, as the panel lists it first; steps of 0.01.
    await page.focus('#lerp');
    await page.keyboard.press('End');
    await settled(page);
    assert.equal((await studio.stored()).Lerp, 1);
    const slider = await page.locator('#lerp').boundingBox();
    const thumbLeft = await page.evaluate(() => {
      const input = document.getElementById('lerp');
      return getComputedStyle(input).direction;
    });
    assert.equal(thumbLeft, 'rtl');
    assert.ok(slider.width > 0);
    await page.keyboard.press('ArrowRight');
    await settled(page);
    assert.equal((await studio.stored()).Lerp, 0.99);
    // A long note of what was given keeps every label where it was.
    const top = () => page.evaluate(() => [...document.querySelectorAll('#band-1-1 label.num')].map((l) => l.getBoundingClientRect().top));
    const before = await top();
    await typeInto(page, '1 Gain 1', '123456789012345');
    assert.match(await page.textContent('.note[data-name="1 Gain 1"]'), /given 123456789012345/);
    assert.deepEqual(await top(), before);
    // A render's peak, shown after an edit made while stopped: said to be old.
    await page.click('#play');
    await page.waitForFunction(() => window.studio.player.renders > 0, null, { timeout: 15000 });
    await page.click('#play');
    await typeInto(page, '0 Gain 0', '2');
    assert.match(await page.getAttribute('#level', 'class'), /stale/);
  });
});

// ---------------------------------------------------------------- features

test('readouts, the vertical range and the curves shown', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    const canvas = await page.locator('#curve').boundingBox();
    const at = await page.evaluate(() => window.studio.toScreen(1000, 0));
    await page.mouse.move(canvas.x + at.x, canvas.y + at.y);
    assert.match(await page.textContent('#cursor'), /^(1\.00 kHz|1000 Hz), [+-]?0\.0 dB$/);
    const handle = await page.locator('#handle-1-0').boundingBox();
    await page.mouse.move(handle.x + 9, handle.y + 9);
    assert.match(await page.textContent('#readout'), /^preset 1 band 0, lowshelf, 200 Hz, -3\.0 dB/);
    // Automatic range fits the curves; fixed ones on request.
    assert.equal(await page.evaluate(() => window.studio.extent), 12);
    for (const [value, extent] of [['6', 6], ['30', 30], ['24', 24], ['auto', 12]]) {
      await page.selectOption('#zoom', value);
      assert.equal(await page.evaluate(() => window.studio.extent), extent);
    }
    await typeInto(page, '0 Gain 1', '-20');
    assert.equal(await page.evaluate(() => window.studio.extent), 24);
    // Hidden curves leave no line: the mix's white is gone at 10 Hz.
    const white = () => page.evaluate(() => {
      const c = document.getElementById('curve');
      const r = c.width / c.getBoundingClientRect().width;
      const response = window.studio.response;
      const { x, y } = window.studio.toScreen(response.frequency[5], response.mix_db[5]);
      const d = c.getContext('2d').getImageData(Math.round(x * r) - 2, Math.round(y * r) - 2, 5, 5).data;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] > 200 && d[i + 2] > 200) return true;
      return false;
    });
    assert.equal(await white(), true);
    await page.uncheck('#show-mix');
    assert.equal(await white(), false);
    await page.check('#show-mix');
    assert.deepEqual(page.problems, []);
  });
});

test('A/B in one key, a sweep over a chosen range, a band alone, reset and copy, named undo steps', async () => {
  const dir = workspace({ seconds: 4 });
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.click('#play');
    await page.waitForFunction(() => window.studio.player.position > 0.2);
    await page.locator('body').click({ position: { x: 5, y: 790 } });
    const listened = [];
    for (let i = 0; i < 4; ++i) {
      await page.keyboard.press('a');
      listened.push(await page.evaluate(() => [window.studio.listening, window.studio.badge, window.studio.response.lerp]));
    }
    assert.deepEqual(listened.map((l) => l[0]), ['p0', 'p1', 'saved', 'mix']);
    assert.match(listened[0][1], /preset 0 alone/);
    assert.equal(listened[0][2], 1);
    assert.equal(listened[1][2], 0);
    assert.equal(listened[3][1], '');

    // Sweep between 0.2 and 0.8.
    await page.fill('#sweep-from', '0.8');
    await page.fill('#sweep-to', '0.2');
    await page.check('#sweep');
    await page.waitForTimeout(600);
    const [lerp, weights] = await page.evaluate(() => [window.studio.response.lerp,
      [0, 1].map((p) => document.getElementById(`weight-${p}`).textContent)]);
    assert.ok(lerp <= 0.8 + 1e-6 && lerp >= 0.2 - 1e-6, `${lerp}`);
    // The presets' weights follow the sweep too.
    assert.deepEqual(weights, [`weight ${lerp.toFixed(3)}`, `weight ${Math.fround(1 - lerp).toFixed(3)}`]);
    await page.uncheck('#sweep');

    // A band alone: marked as a listening aid, on the plot and in the log.
    await page.click('#solo-0-1');
    assert.equal(await page.getAttribute('#solo-0-1', 'aria-pressed'), 'true');
    assert.match(await page.evaluate(() => window.studio.badge), /listening aid/);
    await page.waitForTimeout(300);
    await page.focus('#handle-0-1');
    await page.keyboard.press('s');
    assert.equal(await page.getAttribute('#solo-0-1', 'aria-pressed'), 'false');
    await page.click('#play');
    await page.click('#export');
    await page.waitForFunction(() => window.studio.exported);
    const log = await page.evaluate(() => window.studio.exported);
    assert.match(log, /^\d+ solo on$/m);
    assert.match(log, /^\d+ solo off$/m);
    fs.writeFileSync(path.join(dir, 'heard.automation'), log);
    const rendered = tool(['render', 'setting.toml', 'music.wav', '--automation', 'heard.automation', '-o', 'h.wav'], dir);
    assert.match(rendered, /h\.wav/);

    // Reset a band; copy a preset to the other; each one named undo step.
    await page.click('#reset-1-2');
    await settled(page);
    let s = await studio.stored();
    assert.deepEqual([s['1 Type 2'], s['1 Freq 2'], s['1 Gain 2']], ['peaking', 12500, 0]);
    assert.equal(await page.getAttribute('#undo', 'title'), 'Undo reset preset 1 band 2 (Ctrl+Z)');
    await page.click('#copy-0');
    await settled(page);
    s = await studio.stored();
    for (const word of ['Type', 'Freq', 'Q', 'Gain', 'Enable']) {
      for (let b = 0; b < 3; ++b) assert.equal(s[`1 ${word} ${b}`], s[`0 ${word} ${b}`], `${word} ${b}`);
    }
    assert.equal(await page.getAttribute('#undo', 'title'), 'Undo copy preset 0 to preset 1 (Ctrl+Z)');
    await page.click('#undo');
    await settled(page);
    assert.equal((await studio.stored())['1 Type 2'], 'peaking');
    await typeInto(page, '0 Freq 1', '1234');
    assert.equal(await page.getAttribute('#undo', 'title'), 'Undo preset 0 band 1 Freq 2500 Hz → 1234 Hz (Ctrl+Z)');
    assert.match(await page.getAttribute('#redo', 'title'), /^Redo/);
    assert.deepEqual(page.problems, []);
  });
});

test('a press on a handle that travels a pixel or two is a click: no value moves, no undo step', async () => {
  const dir = setup(['Lerp = 1.0', '"0 Type 1" = "peaking"', '"0 Freq 1" = 1718.0', '"0 Gain 1" = 6.0',
    '"0 Enable 1" = true', '"0 Type 2" = "peaking"', '"0 Freq 2" = 5.0', '"0 Gain 2" = -20.0', '"0 Enable 2" = true']);
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    const before = await studio.stored();
    // A handle inside the plot, and one held at its edge (5 Hz, -20 dB).
    for (const [handle, dx, dy] of [['#handle-0-1', 1, 1], ['#handle-0-2', 2, -1]]) {
      const box = await page.locator(handle).boundingBox();
      const x = box.x + box.width / 2, y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx, y + dy);
      await page.mouse.up();
      await settled(page);
      assert.deepEqual(await studio.stored(), before, `a sloppy click on ${handle}`);
      assert.equal(await page.isDisabled('#undo'), true, `no undo step after ${handle}`);
    }
    // A press that travels further drags.
    const box = await page.locator('#handle-0-1').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await settled(page);
    assert.ok((await studio.stored())['0 Freq 1'] > 1718, 'dragged');
    assert.deepEqual(page.problems, []);
  });
});

test('Ctrl+Z right after Enter in a field undoes the edit; an export before any Play says why there is none', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.click('#export');
    await page.waitForFunction(() => /nothing heard yet/.test(document.getElementById('status').textContent));
    assert.equal(await page.evaluate(() => window.studio.exported), null);

    const before = (await studio.stored())['0 Freq 1'];
    await typeInto(page, '0 Freq 1', '1234');
    assert.equal((await studio.stored())['0 Freq 1'], 1234);
    // Focus is still in the field; its typing is committed, so the studio undoes.
    assert.equal(await page.evaluate(() => document.activeElement.dataset.word), 'Freq');
    await page.keyboard.press('Control+z');
    await settled(page);
    assert.equal((await studio.stored())['0 Freq 1'], before);
    assert.equal(Number(await control(page, '0 Freq 1').inputValue()), before);
    // While typing, Ctrl+Z is the field's own and the setting is untouched.
    await control(page, '0 Freq 1').fill('777');
    await page.keyboard.press('Control+z');
    await settled(page);
    assert.equal((await studio.stored())['0 Freq 1'], before);
    assert.deepEqual(page.problems, []);
  });
});

test('a file at another rate, chosen while playing or just before Play, plays at once', async () => {
  const dir = workspace({ seconds: 30 });
  tool(['synth', 'other.wav', '--seconds', '6', '--rate', '44100'], dir);
  await withStudio(['setting.toml', 'music.wav', 'other.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    const playsOn = async (index, rate, label) => {
      await page.waitForFunction(([i, r]) => {
        const p = window.studio.player;
        return p.file?.index === i && p.context?.sampleRate === r && p.playing && p.position > 0.3;
      }, [index, rate], { timeout: 8000 }).catch(() => {});
      const now = await page.evaluate(() => {
        const p = window.studio.player;
        return { index: p.file?.index, rate: p.context?.sampleRate, position: p.position };
      });
      assert.ok(now.index === index && now.rate === rate && now.position > 0.3, `${label}: ${JSON.stringify(now)}`);
      assert.equal(await page.textContent('#play'), 'Stop', label);
    };
    // Chosen while playing, each way between the rates.
    await page.click('#play');
    await playsOn(0, 48000, 'the first file');
    await page.selectOption('#file', '1');
    await playsOn(1, 44100, 'switched to 44.1 kHz while playing');
    await page.selectOption('#file', '0');
    await playsOn(0, 48000, 'switched back to 48 kHz while playing');
    // Chosen while stopped, Play pressed before the file is in.
    await page.click('#play');
    await page.selectOption('#file', '1');
    await page.click('#play');
    await playsOn(1, 44100, 'Play right after choosing');
    assert.deepEqual(page.problems, []);
  });
});

test('a preset heard alone hears every edit the curve shows; Lerp stays held, the saved setting hears none', async () => {
  const dir = workspace({ seconds: 30 });
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.click('#play');
    await page.waitForFunction(() => window.studio.player.position > 0.2);
    // The log of what is heard so far, line by line.
    const heardLines = () => page.evaluate(async () => (await window.studio.player.log()).split('\n'));
    // [listen to, the property edited, its value, whether it is heard at once]
    const cases = [
      ['p0', '0 Gain 1', '-15', true],
      ['p1', '1 Freq 0', '333', true],
      ['p0', 'Lerp', '0.25', false],
      ['saved', '0 Q 2', '3', false],
      ['mix', '1 Gain 2', '4.5', true],
    ];
    for (const [mode, property, value, heard] of cases) {
      await page.click(`input[name="listen"][value="${mode}"]`);
      await page.waitForTimeout(100);
      const before = (await heardLines()).length;
      if (property === 'Lerp') await page.locator('#lerp').fill(value);
      else await typeInto(page, property, value);
      await settled(page);
      assert.equal((await studio.stored())[property], Number(value), `${property} edited`);
      await page.waitForTimeout(200);
      const added = (await heardLines()).slice(before - 1).join('\n');
      const name = property.includes(' ') ? `"${property}"` : property;
      const line = new RegExp(`^\\d+ ${name} ${value.replace('.', '\\.')}$`, 'm');
      assert.equal(line.test(added), heard, `${property} = ${value} while listening to ${mode}:\n${added}`);
    }
    assert.deepEqual(page.problems, []);
  });
});

test('Space is play and stop wherever focus is but in a text field, and leaves the focused control as it was', async () => {
  // Long enough never to end on its own while the keys go.
  const dir = setup(['Lerp = 1.0', '"0 Type 0" = "peaking"', '"0 Gain 0" = 6.0', '"0 Enable 0" = true'],
    { seconds: 30 });
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.waitForFunction(() => window.studio.player.file !== null);
    // What each control shows, which Space must not change.
    const state = (selector) => page.$eval(selector, (e) =>
      `${e.checked ?? ''}|${e.value ?? ''}|${e.getAttribute('aria-pressed') ?? ''}|${document.querySelector('input[name="listen"]:checked').value}|${document.getElementById('bypass').checked}`);
    const playing = () => page.evaluate(() => window.studio.player.playing);
    const stored = await studio.stored();
    for (const selector of ['#bypass', 'input[name="listen"][value="p0"]', '#lerp', '#solo-0-0', '#play',
      '#sweep', '#analyser', '#zoom', '#handle-0-0', '#copy-0']) {
      await page.focus(selector);
      const before = await state(selector);
      for (const want of [true, false]) {
        await page.keyboard.press(' ');
        await page.waitForFunction((w) => window.studio.player.playing === w, want, { timeout: 10000 })
          .catch(() => {});
        assert.equal(await playing(), want, `Space on ${selector} ${want ? 'plays' : 'stops'}: ${await page.textContent('#status')}`);
        assert.equal(await state(selector), before, `Space on ${selector} left it alone`);
      }
    }
    assert.deepEqual(await studio.stored(), stored, 'no button was clicked');
    // In a text field, a space is a character.
    const field = control(page, '0 Freq 0');
    await field.focus();
    await page.keyboard.press(' ');
    assert.equal(await playing(), false);
    assert.deepEqual(page.problems, []);
  });
});

test('Space plays, the time runs to the millisecond, the meter lights up at a clip; the keyboard reaches everything', async () => {
  const dir = setup(['Lerp = 1.0', '"0 Type 0" = "lowshelf"', '"0 Freq 0" = 2000.0', '"0 Gain 0" = 30.0', '"0 Enable 0" = true']);
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.locator('body').click({ position: { x: 5, y: 790 } });
    await page.keyboard.press(' ');
    await page.waitForFunction(() => window.studio.player.position > 0.3);
    assert.match(await page.textContent('#time'), /^0:00\.\d{3} \/ 0:02\.000$/);
    await page.waitForSelector('#meter .clip.lit', { timeout: 5000 });
    await page.keyboard.press(' ');
    assert.equal(await page.textContent('#play'), 'Play');
    // Tab from the top reaches every control a designer uses.
    const reached = new Set();
    await page.keyboard.press('Home');
    await page.focus('#undo');
    for (let i = 0; i < 140; ++i) {
      await page.keyboard.press('Tab');
      const id = await page.evaluate(() => document.activeElement.id || document.activeElement.name || document.activeElement.getAttribute('aria-label'));
      reached.add(id);
    }
    for (const id of ['show-p0', 'show-p1', 'show-mix', 'zoom', 'handle-0-0', 'handle-1-2', 'play', 'position',
      'bypass', 'sweep', 'sweep-from', 'sweep-to', 'listen', 'analyser', 'export', 'lerp', 'copy-0', 'copy-1',
      'solo-0-0', 'reset-1-2', 'preset 1 band 2 Freq']) {
      assert.ok(reached.has(id), `Tab reaches ${id}`);
    }
  });
});

test('a handle beyond the plot shows its edge mark, and neither covers the axis labels', async () => {
  // At 22.05 kHz, 20 kHz lies beyond the plot's right edge too.
  const dir = workspace({ rate: 22050 });
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.selectOption('#zoom', '12');
    await page.mouse.move(5, 5); // no readout over the plot's top
    const yellow = (r, g, b) => r > 220 && g > 185 && g < 230 && b > 60 && b < 140; // the mark's #ffd166, not preset 0's orange
    for (const [property, text, edge] of [['0 Freq 1', '5', 'left'], ['0 Freq 1', '20000', 'right'],
      ['0 Gain 2', '20', 'top'], ['0 Gain 2', '-20', 'bottom']]) {
      await typeInto(page, '0 Freq 1', '1000');
      await typeInto(page, '0 Gain 2', '0');
      await typeInto(page, property, text);
      await page.focus('#lerp'); // no focus ring around the handle
      const handle = `#handle-0-${property.endsWith('1') ? 1 : 2}`;
      assert.equal(await page.getAttribute(handle, 'data-edge'), edge);
      const box = await page.locator(handle).boundingBox();
      const clip = { x: box.x - 30, y: box.y - 30, width: box.width + 60, height: box.height + 60 };
      const shot = await pixels(page, clip);
      const marks = [];
      for (let i = 0; i < shot.data.length; i += 4) {
        if (yellow(shot.data[i], shot.data[i + 1], shot.data[i + 2])) {
          const at = i / 4;
          marks.push({ x: clip.x + (at % shot.width), y: clip.y + Math.floor(at / shot.width) });
        }
      }
      // On the side it points to, just beyond the handle (curves crossing
      // elsewhere in the clip may blend to the same colour).
      const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
      const across = (d) => Math.abs(d) < 7;
      const side = {
        left: (m) => m.x < cx - 9 && m.x > cx - 25 && across(m.y - cy),
        right: (m) => m.x > cx + 9 && m.x < cx + 25 && across(m.y - cy),
        top: (m) => m.y < cy - 9 && m.y > cy - 25 && across(m.x - cx),
        bottom: (m) => m.y > cy + 9 && m.y < cy + 25 && across(m.x - cx),
      };
      const mark = marks.filter(side[edge]);
      assert.ok(mark.length >= 10, `${property} ${text}: the ${edge} mark shows (${mark.length} pixels there)`);
      // Handle and mark inside the grid: the labels around it stay readable.
      const g = await grid(page);
      const inside = (x, y) => x >= g.left - 0.5 && x <= g.right + 0.5 && y >= g.top - 0.5 && y <= g.bottom + 0.5;
      assert.ok(inside(box.x, box.y) && inside(box.x + box.width, box.y + box.height),
        `${property} ${text}: the handle ${JSON.stringify(box)} inside the grid ${JSON.stringify(g)}`);
      assert.ok(mark.every((m) => inside(m.x, m.y)), `${property} ${text}: the mark inside the grid`);
    }
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'edge-marks.png') });
    assert.deepEqual(page.problems, []);
  });
});

test('handles at one place: a drag moves the one the readout names, a click gives the turn to the next', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await page.click('#copy-0');
    await settled(page);
    for (const wanted of [1, 0]) {
      const before = await studio.stored();
      const box = await page.locator('#handle-0-1').boundingBox();
      const x = box.x + box.width / 2, y = box.y + box.height / 2;
      const named = [];
      for (let i = 0; i < 4; ++i) {
        await page.mouse.click(x, y);
        named.push((await page.textContent('#readout')).slice(0, 15));
        if (named.at(-1) === `preset ${wanted} band 1`) break;
      }
      assert.equal(named.at(-1), `preset ${wanted} band 1`, `clicks on the spot name: ${named.join(' | ')}`);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 60, y - 20, { steps: 5 });
      await page.mouse.up();
      await settled(page);
      const after = await studio.stored();
      assert.ok(after[`${wanted} Freq 1`] > before[`${wanted} Freq 1`], `preset ${wanted}'s handle moved`);
      assert.equal(after[`${1 - wanted} Freq 1`], before[`${1 - wanted} Freq 1`], `preset ${1 - wanted}'s stayed`);
      await page.click('#undo');
      await settled(page);
    }
    assert.deepEqual(page.problems, []);
  });
});

test('the status line never outlives what it said: a refusal mended, a copy undone', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    // A refusal, then each way of mending it.
    const mends = [
      ['a value that reads', async (field) => { await field.fill('1.5k'); await field.press('Enter'); }],
      ['Escape', async (field) => { await field.press('Escape'); }],
      ['an arrow step', async (field) => { await field.press('ArrowUp'); }],
    ];
    for (const [how, mend] of mends) {
      const field = control(page, '0 Freq 1');
      await typeInto(page, '0 Freq 1', '2 kg');
      assert.match(await status(page), /"2 kg" is not/);
      await mend(field);
      await settled(page);
      assert.equal(await field.getAttribute('aria-invalid'), null, how);
      assert.doesNotMatch(await status(page), /is not/, `the refusal is gone after ${how}`);
      assert.equal(await page.locator('#status.error').count(), 0, how);
    }
    // A refusal in another field stays while this one is mended.
    await typeInto(page, '0 Gain 1', '3 Hz');
    await typeInto(page, '0 Freq 1', '1k');
    assert.match(await status(page), /"3 Hz" is not/);
    await control(page, '0 Gain 1').press('Escape');
    // A copy, undone by the button and by Ctrl+Z.
    for (const undo of [() => page.click('#undo'), () => page.keyboard.press('Control+z')]) {
      await page.click('#copy-0');
      await settled(page);
      assert.match(await status(page), /preset 1 is now a copy of preset 0/);
      await undo();
      await settled(page);
      await page.waitForFunction(() => !/now a copy/.test(document.getElementById('status').textContent),
        null, { timeout: 2000 }).catch(() => {});
      assert.doesNotMatch(await status(page), /now a copy/);
      assert.match(await status(page), /undone: copy preset 0 to preset 1/);
    }
    assert.deepEqual(page.problems, []);
  });
});

test('a field shows what is stored once committed, also when that is what was stored already', async () => {
  const dir = workspace();
  // [property, typed once, typed again, what the field then shows]
  const cases = [
    ['0 Q 1', '-1', '-1', '0.01'],
    ['0 Freq 1', '2 kHz', '2 kHz', '2000'],
    ['0 Freq 1', '2000', '2.0k', '2000'],
    ['0 Gain 1', '-3 dB', '-3dB', '-3'],
    ['1 Q 2', '500', '1e3', '100'],
  ];
  // With the engine in the page, and with the server's answers alone.
  for (const init of [null, () => { delete window.WebAssembly; }]) {
    await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
      const { page } = await openPage(studio, studio.url, { init });
      const mode = init ? 'without WebAssembly' : 'with the engine';
      for (const [property, first, again, shown] of cases) {
        for (const text of [first, again]) {
          await typeInto(page, property, text);
          await page.waitForFunction(([p, want]) =>
            document.querySelector(`.panel input[data-name="${p}"]`).value === want, [property, shown],
          { timeout: 3000 }).catch(() => {});
          assert.equal(await control(page, property).inputValue(), shown, `${mode}: "${text}" into ${property}`);
        }
      }
      assert.deepEqual(page.problems, []);
    });
  }
});

test('a handle dragged past the top or bottom widens the automatic range as it goes', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    // [vertical range, where the pointer goes, what it may store]
    const cases = [
      ['auto', 'top', (g) => g > 12 && g <= 30],
      ['auto', 'bottom', (g) => g < -12 && g >= -30],
      ['12', 'top', (g) => g === 12], // a range chosen holds
    ];
    for (const [zoom, side, ok] of cases) {
      await page.selectOption('#zoom', zoom);
      await typeInto(page, '0 Gain 1', '0');
      assert.equal(await page.evaluate(() => window.studio.extent), 12);
      const g = await grid(page);
      const box = await page.locator('#handle-0-1').boundingBox();
      const x = box.x + box.width / 2, y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      const beyond = side === 'top' ? g.top - 30 : g.bottom + 30;
      await page.mouse.move(x, beyond, { steps: 12 });
      await page.mouse.move(x, beyond + (side === 'top' ? -4 : 4), { steps: 2 });
      const during = await page.evaluate(() => window.studio.extent);
      await page.mouse.up();
      await settled(page);
      const gain = (await studio.stored())['0 Gain 1'];
      assert.ok(ok(gain), `${zoom}, dragged past the ${side}: ${gain} dB stored, range ±${during} while dragging`);
      if (zoom === 'auto') assert.ok(during > 12, `the range widened while dragging: ±${during}`);
    }
    assert.deepEqual(page.problems, []);
  });
});

test('F5 keeps the undo steps with the unsaved edits, while they still lead to what is stored', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    const saved = await studio.stored();
    await typeInto(page, '0 Freq 1', '1234');
    await typeInto(page, '1 Gain 2', '-4');
    await page.click('#copy-0');
    await settled(page);
    await page.click('#undo'); // one step undone: redo has it
    await settled(page);
    await page.reload();
    await page.waitForFunction(() => window.studio?.ready);
    assert.equal(await page.getAttribute('#settings-name', 'class'), 'file dirty');
    assert.equal(await page.getAttribute('#undo', 'title'), 'Undo preset 1 band 2 Gain +6 dB → -4 dB (Ctrl+Z)');
    assert.equal(await page.getAttribute('#redo', 'title'), 'Redo copy preset 0 to preset 1 (Ctrl+Shift+Z)');
    await page.locator('body').click({ position: { x: 5, y: 790 } });
    await page.keyboard.press('Control+z');
    await settled(page);
    await page.keyboard.press('Control+z');
    await settled(page);
    assert.deepEqual(await studio.stored(), saved, 'undone back to the file');
    await page.waitForFunction(() => !document.getElementById('settings-name').classList.contains('dirty'),
      null, { timeout: 5000 });
    // Steps that no longer lead to what is stored (another tab changed it) are not offered.
    await page.keyboard.press('Control+Shift+z');
    await settled(page);
    await studio.api('/api/property', { method: 'PUT', body: JSON.stringify({ name: '0 Freq 1', value: 700 }) });
    await page.waitForFunction(() => window.studio.stored['0 Freq 1'] === 700, null, { timeout: 5000 });
    await page.reload();
    await page.waitForFunction(() => window.studio?.ready);
    assert.equal(await page.isDisabled('#undo'), true);
    assert.deepEqual(page.problems, []);
  });
});

test('a settings file changed on disk is noticed and offered to be reloaded or kept, once for each change', async () => {
  const dir = workspace();
  const file = path.join(dir, 'setting.toml');
  const edit = (from, to) => fs.writeFileSync(file, fs.readFileSync(file, 'utf8').replace(from, to));
  const banner = (page) => page.waitForSelector('#notice[data-kind="disk"]:not([hidden])', { timeout: 5000 });
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    await typeInto(page, '0 Freq 0', '150');
    // Another editor writes the file, while a field is being typed in.
    await control(page, '0 Gain 1').fill('-4');
    edit('"1 Freq 0" = 200.0', '"1 Freq 0" = 250.0');
    await banner(page);
    assert.match(await page.textContent('#notice-text'), /setting\.toml changed on disk/);
    assert.deepEqual(await page.locator('#notice-actions button').allTextContents(), ['Reload from disk', 'Keep mine']);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.name), '0 Gain 1', 'the typing goes on');
    await control(page, '0 Gain 1').press('Escape');
    await page.click('#notice-actions >> text=Reload from disk');
    await page.waitForFunction(() => window.studio.stored['1 Freq 0'] === 250);
    assert.match(await page.getAttribute('#undo', 'title'), /reload from disk/);
    // Changed again: kept, and not asked again about that same content.
    edit('"1 Freq 0" = 250.0', '"1 Freq 0" = 260.0');
    await banner(page);
    await page.click('#notice-actions >> text=Keep mine');
    assert.equal((await studio.stored())['1 Freq 0'], 250);
    await page.waitForTimeout(2500);
    assert.equal(await page.isHidden('#notice'), true, 'asked once about one change');
    // Another change is asked about again; a removed file is offered to be written again.
    edit('"1 Freq 0" = 260.0', '"1 Freq 0" = 270.0');
    await banner(page);
    fs.rmSync(file);
    await page.waitForFunction(() => /was removed/.test(document.getElementById('notice-text').textContent),
      null, { timeout: 5000 });
    assert.deepEqual(await page.locator('#notice-actions button').allTextContents(), ['Write it again', 'Keep mine']);
    await page.click('#notice-actions >> text=Write it again');
    await page.waitForFunction(() => /saved/.test(document.getElementById('status').textContent));
    assert.match(fs.readFileSync(file, 'utf8'), /"1 Freq 0" = 250\.0/);
    await page.waitForTimeout(1500);
    assert.equal(await page.isHidden('#notice'), true);
    assert.deepEqual(page.problems, []);
  });
});

test('Ctrl or Alt steps finer, Shift coarser, and Shift with the wheel (a sideways scroll in Chromium) counts', async () => {
  const dir = workspace();
  await withStudio(['setting.toml', 'music.wav'], dir, async (studio) => {
    const { page } = await openPage(studio);
    assert.match(await page.textContent('.keys'), /Shift coarser, Ctrl or Alt finer/);
    const now = async (property) => (await studio.stored())[property];
    const same = (a, b) => Math.fround(a) === Math.fround(b);
    // [property, how, the value from the one before]
    const keys = [
      ['0 Freq 1', 'Control+ArrowUp', (v) => +(v * Math.pow(2, 1 / 120)).toPrecision(5)],
      ['0 Freq 1', 'Alt+ArrowDown', (v) => +(v / Math.pow(2, 1 / 120)).toPrecision(5)],
      ['0 Q 1', 'Control+ArrowUp', (v) => +(v * 1.01).toPrecision(4)],
      ['0 Gain 1', 'Alt+ArrowUp', (v) => Math.round((v + 0.01) * 100) / 100],
      ['0 Gain 1', 'Control+ArrowDown', (v) => Math.round((v - 0.01) * 100) / 100],
    ];
    for (const [property, key, next] of keys) {
      const before = await now(property);
      await control(page, property).focus();
      await page.keyboard.press(key);
      await settled(page);
      assert.ok(same(await now(property), next(before)), `${key} on ${property} from ${before}: ${await now(property)}`);
    }
    // The wheel over a focused field: [modifier, dx, dy, the value from the one before]
    const wheels = [
      ['Shift', -100, 0, (v) => +(v * 2).toPrecision(4)],
      ['Shift', 100, 0, (v) => +(v / 2).toPrecision(4)],
      ['Control', 0, -100, (v) => +(v * 1.01).toPrecision(4)],
      ['Alt', 0, 100, (v) => +(v / 1.01).toPrecision(4)],
      [null, 100, 0, (v) => v], // a sideways swipe alone steps nothing
    ];
    const box = await control(page, '0 Q 1').boundingBox();
    await page.mouse.click(box.x + 10, box.y + 5);
    for (const [modifier, dx, dy, next] of wheels) {
      const before = await now('0 Q 1');
      if (modifier) await page.keyboard.down(modifier);
      await page.mouse.wheel(dx, dy);
      if (modifier) await page.keyboard.up(modifier);
      await page.waitForTimeout(50);
      await settled(page);
      assert.ok(same(await now('0 Q 1'), next(before)), `${modifier} wheel ${dx},${dy} from ${before}: ${await now('0 Q 1')}`);
    }
    // A focused handle: Ctrl finer for Freq and Gain, and Shift with the wheel for Q.
    const handleKeys = [
      ['Control+ArrowRight', '0 Freq 2', (v) => +(v * Math.pow(2, 1 / 120)).toPrecision(5)],
      ['Control+ArrowUp', '0 Gain 2', (v) => Math.round((v + 0.1) * 10) / 10],
      ['ArrowUp', '0 Gain 2', (v) => Math.round((v + 0.5) * 10) / 10],
    ];
    for (const [key, property, next] of handleKeys) {
      const before = await now(property);
      await page.focus('#handle-0-2');
      await page.keyboard.press(key);
      await settled(page);
      assert.ok(same(await now(property), next(before)), `${key} on the handle, ${property} from ${before}: ${await now(property)}`);
    }
    const q = await now('0 Q 2');
    const handle = await page.locator('#handle-0-2').boundingBox();
    await page.mouse.move(handle.x + 9, handle.y + 9);
    await page.keyboard.down('Shift');
    await page.mouse.wheel(-100, 0);
    await page.keyboard.up('Shift');
    await page.waitForTimeout(50);
    await settled(page);
    assert.ok(same(await now('0 Q 2'), +(q * 2).toPrecision(3)), `Shift wheel on the handle from ${q}: ${await now('0 Q 2')}`);
    assert.deepEqual(page.problems, []);
  });
});

test('what the eye meets: whole file names, a banner clear of the legend, the spectrum\'s and the meter\'s scales, a one-line title', async () => {
  const dir = workspace({ seconds: 30 });
  tool(['synth', 'mono44.wav', '--seconds', '2', '--rate', '44100'], dir);
  const long = 'the-whole-second-level-ambience-for-the-cathedral-and-its-crypt.toml';
  fs.copyFileSync(path.join(dir, 'setting.toml'), path.join(dir, long));
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const studio = await startStudio([long, 'music.wav', 'mono44.wav'], dir);
  try {
    for (const [width, height] of [[1400, 900], [800, 900]]) {
      const { page } = await openPage(studio, studio.url, { viewport: { width, height } });
      // Every file's name and rate shows whole in the list.
      const cut = await page.evaluate(() => {
        const select = document.getElementById('file');
        const style = getComputedStyle(select);
        const probe = document.createElement('span');
        probe.style.font = style.font;
        probe.style.whiteSpace = 'pre';
        probe.style.position = 'absolute';
        document.body.append(probe);
        const room = select.getBoundingClientRect().width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
        const found = [];
        for (const option of select.options) {
          probe.textContent = option.text;
          if (probe.getBoundingClientRect().width > room) found.push(`${option.text}: ${probe.getBoundingClientRect().width} px in ${room}`);
        }
        probe.remove();
        return found;
      });
      assert.deepEqual(cut, [], `${width} px: the file list`);
      // The title on one line, the long name cut short beside it, whole in its title.
      const bar = await page.evaluate(() => {
        const box = (s) => document.querySelector(s).getBoundingClientRect();
        const name = document.getElementById('settings-name');
        return { h1: box('.bar h1').height, name: box('#settings-name'), actions: box('.bar .actions'), title: name.title };
      });
      assert.ok(bar.h1 < 26, `${width} px: the title is one line (${bar.h1} px high)`);
      assert.ok(bar.name.right <= bar.actions.left, `${width} px: the name stops before the buttons`);
      assert.ok(bar.name.height < 20, `${width} px: the name is one line`);
      assert.match(bar.title, new RegExp(long.replace(/\./g, '\\.')));
      // The meter's scale: -60 to 0 dBFS over its 80 pixels.
      const marks = await page.evaluate(() => {
        const meter = document.querySelector('#meter').getBoundingClientRect();
        return [...document.querySelectorAll('#meter .scale span')].map((s) => {
          const r = s.getBoundingClientRect();
          return [s.textContent, r.left + r.width / 2 - meter.left, r.height];
        });
      });
      assert.deepEqual(marks.map((m) => m[0]), ['-60', '-40', '-20', '0'], `${width} px: the meter's scale`);
      for (const [text, x, h] of marks) {
        assert.ok(Math.abs(x - (80 * (Number(text) + 60)) / 60) < 1.5 && h > 0, `${width} px: ${text} dB at ${x}`);
      }
      // Playing, the spectrum has its dBFS scale in the right margin, and the
      // grid's lines do not cut dark stripes through it.
      await page.click('#play');
      await page.waitForFunction(() => window.studio.spectrumFrames > 20, null, { timeout: 15000 });
      const scale = await page.evaluate(() => {
        const c = document.getElementById('spectrum');
        const s = window.studio;
        const ratio = c.width / c.getBoundingClientRect().width;
        const right = s.toScreen(s.response.rate / 2, 0).x;
        const d = c.getContext('2d').getImageData(Math.ceil((right + 2) * ratio), 0, c.width - Math.ceil((right + 2) * ratio), c.height).data;
        let lit = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 100) lit += 1;
        return lit;
      });
      assert.ok(scale > 50, `${width} px: the spectrum's scale is drawn (${scale} pixels)`);
      const g = await grid(page);
      const curve = await page.locator('#curve').boundingBox();
      const lineX = curve.x + Math.round((await page.evaluate(() => window.studio.toScreen(1000, 0).x))) + 0.5;
      const y = Math.round(g.bottom - 6);
      const shot = await pixels(page, { x: Math.floor(lineX) - 4, y, width: 9, height: 1 });
      // The line (the middle column, or a neighbour it bleeds into) is no
      // darker than the fill around it. The strip's outer columns are left
      // out: the spectrum's own edge, moving with the music, can fall there.
      const lumas = [...Array(9).keys()].map((i) => 0.3 * shot.data[4 * i] + 0.59 * shot.data[4 * i + 1] + 0.11 * shot.data[4 * i + 2]);
      const fill = [...lumas].sort((a, b) => a - b)[4];
      assert.ok(fill > 30, `${width} px: the spectrum is filled there (${fill.toFixed(0)})`);
      assert.ok(Math.min(...lumas.slice(3, 6)) >= fill - 2, `${width} px: across the 1 kHz line over the spectrum: ${lumas.map((l) => l.toFixed(0)).join(' ')}`);
      await page.screenshot({ path: path.join(ARTIFACTS, `look-${width}.png`) });
      await page.click('#play');
    }
    // The banner of a stopped studio covers neither the legend nor the plot.
    const { page } = await openPage(studio, studio.url, { viewport: { width: 1024, height: 700 } });
    await studio.stop({ keepPages: true });
    await page.waitForSelector('#notice:not([hidden])', { timeout: 5000 });
    const boxes = await page.evaluate(() => Object.fromEntries(['#notice', '.legend', '#plot']
      .map((s) => [s, document.querySelector(s).getBoundingClientRect().toJSON()])));
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    assert.ok(!meets(boxes['#notice'], boxes['.legend']), `the banner ${JSON.stringify(boxes['#notice'])} and the legend`);
    assert.ok(!meets(boxes['#notice'], boxes['#plot']), 'the banner and the plot');
    await page.screenshot({ path: path.join(ARTIFACTS, 'banner.png') });
  } finally {
    await studio.stop();
  }
});

test('Ctrl-C with unsaved edits says so and keeps them; the next studio on the file offers them back', async () => {
  const dir = workspace();
  const file = path.join(dir, 'setting.toml');
  const kept = path.join(dir, '.setting.toml.unsaved');
  const original = fs.readFileSync(file, 'utf8');
  for (const answer of ['Restore them', 'Discard them']) {
    let studio = await startStudio(['setting.toml', 'music.wav'], dir);
    let { page } = await openPage(studio);
    await typeInto(page, '0 Freq 0', '150');
    await typeInto(page, '1 Gain 2', '-9');
    await studio.stop();
    assert.match(studio.output, /unsaved changes to setting\.toml \(0 Freq 0, 1 Gain 2\) are kept in \.setting\.toml\.unsaved: the next tolvane studio setting\.toml offers to restore them\nstudio stopped/);
    assert.equal(fs.readFileSync(file, 'utf8'), original, 'the settings file is left as it was');
    assert.ok(fs.existsSync(kept), 'kept beside it');

    studio = await startStudio(['setting.toml', 'music.wav'], dir);
    try {
      ({ page } = await openPage(studio));
      await page.waitForSelector('#notice[data-kind="recovery"]:not([hidden])');
      assert.match(await page.textContent('#notice-text'), /stopped with unsaved changes \(0 Freq 0, 1 Gain 2\)/);
      assert.deepEqual(await page.locator('#notice-actions button').allTextContents(), ['Restore them', 'Discard them']);
      await page.click(`#notice-actions >> text=${answer}`);
      await settled(page);
      const restored = answer === 'Restore them';
      await page.waitForFunction(() => /restored|discarded/.test(document.getElementById('status').textContent));
      const s = await studio.stored();
      assert.deepEqual([s['0 Freq 0'], s['1 Gain 2']], restored ? [150, -9] : [120, 6], answer);
      assert.equal(await page.getAttribute('#settings-name', 'class'), restored ? 'file dirty' : 'file', answer);
      if (restored) assert.equal(await page.getAttribute('#undo', 'title'), 'Undo restore unsaved changes (Ctrl+Z)');
      assert.equal(fs.existsSync(kept), restored, `${answer}: the kept file until a save`);
      // Answered: not offered again.
      await page.reload();
      await page.waitForFunction(() => window.studio?.ready);
      assert.equal(await page.isHidden('#notice'), true, `${answer}: asked once`);
      if (restored) {
        await page.keyboard.press('Control+s');
        await page.waitForFunction(() => /saved/.test(document.getElementById('status').textContent));
        assert.match(fs.readFileSync(file, 'utf8'), /"1 Gain 2" = -9\.0/);
        assert.equal(fs.existsSync(kept), false, 'a save removes the kept file');
        fs.writeFileSync(file, original);
      }
      assert.deepEqual(page.problems, []);
    } finally {
      await studio.stop();
    }
    // Nothing unsaved at Ctrl-C: nothing said, nothing kept.
    assert.doesNotMatch(studio.output, /unsaved/);
    assert.equal(fs.existsSync(kept), false);
  }
});
