// One step of the device database's lab test, run in pc against the real shell through the
// DevTools protocol.
//   node devicedb_lab.mjs PORT STEP [ARG...]
// Prints "ok - ..." or "not ok - ..." per check and "value: JSON" for values the caller reads;
// exits 1 when a check failed.
import { readFileSync, writeFileSync } from 'node:fs';
import { checks, connectPage } from '../shell/cdp.mjs';

const [port, step, ...args] = process.argv.slice(2);
const counts = checks();
const check = counts.check;
const value = (v) => console.log('value: ' + JSON.stringify(v));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The service log's lines after line `from`.
const logSince = (file, from) => readFileSync(file, 'utf8').split('\n').slice(Number(from));

const steps = {
  // Waits until the main window's synchronisation has ended (its picture pass logged, or its
  // failure), reloading the main window's pages first when asked; failures of the page that
  // nothing caught (unhandled rejections among them) fail the step.
  async sync(logFile, from, seconds, reload = 'no') {
    const { client, evaluate } = await connectPage(port, 'main');
    const uncaught = [];
    client.Runtime.exceptionThrown(({ exceptionDetails: d }) => uncaught.push(d.exception?.description ?? d.text));
    await client.Runtime.enable();
    if (reload === 'reload') {
      await client.Page.enable();
      await client.Page.reload({ ignoreCache: true });
    }
    const end = Date.now() + Number(seconds) * 1000;
    let lines = [];
    let done = false;
    while (!done && Date.now() < end) {
      lines = logSince(logFile, from).filter((l) => l.includes('WebView: ') && /ZEMRADB|zemradb|icon/i.test(l));
      done = lines.some((l) => /WebView: (saveDevicesIcon took \d+ms|Error syncing ZEMRADB)/.test(l));
      if (!done) await sleep(100);
    }
    // The lines logged alongside the last one are in.
    await sleep(300);
    lines = logSince(logFile, from).filter((l) => l.includes('WebView: ') && /ZEMRADB|zemradb|icon/i.test(l));
    check(`the synchronisation ended within ${seconds} s`, done, lines);
    check('no failure of the page went uncaught', uncaught.length === 0, uncaught);
    check('the pages still run', (await evaluate('!!document.querySelector("#root")?.childElementCount')) === true);
    value(lines.map((l) => l.replace(/^.*WebView: /, '')));
  },

  // The kit sampler's device pictures: which cases show a loaded picture and which a glyph.
  async icons(shotLight, shotDark) {
    const { client, evaluate, waitFor } = await connectPage(port, 'main');
    await client.Page.enable();
    await evaluate(`(() => { location.hash = '#kit-sampler'; location.reload(); return true; })()`).catch(() => {});
    await sleep(300);
    const ready = await waitFor(`document.querySelector('#sampler-device-icons')?.dataset.pictures === '3'`, 20000);
    check('the sampler shows the device pictures', ready);
    // Every picture has loaded or failed.
    await waitFor(`[...document.querySelectorAll('#sampler-device-icons img')].every((i) => i.complete)`, 10000);
    await sleep(200);
    const view = await evaluate(`(() => {
      const out = {};
      for (const cell of document.querySelectorAll('#sampler-device-icons [data-case]')) {
        const el = cell.firstElementChild;
        const r = el.getBoundingClientRect();
        (out[cell.dataset.case] ??= []).push({
          size: cell.dataset.size,
          tag: el.tagName,
          glyph: el.dataset.glyph ?? null,
          loaded: el.tagName === 'IMG' ? el.naturalWidth : null,
          src: el.getAttribute('src'),
          box: [Math.round(r.width), Math.round(r.height)],
        });
      }
      return out;
    })()`);
    value(view);
    const sizes = { small: 20, normal: 24, medium: 40, large: 72, entity: 80 };
    for (const [name, cells] of Object.entries(view)) {
      check(`${name}: drawn at every size in its square`, cells.length === 5 && cells.every((c) => c.box[0] === sizes[c.size] && c.box[1] === sizes[c.size]), cells);
    }
    check('the cached picture shows through the asset protocol', view['picture-0'].every((c) => c.tag === 'IMG' && c.loaded > 0), view['picture-0']);
    check('a broken picture file gives way to the glyph', view['picture-1'].every((c) => c.glyph === 'IconDevice'), view['picture-1']);
    check('a missing picture file gives way to the glyph', view.missing.every((c) => c.glyph === 'IconDevice'), view.missing);
    check('the glyphs: maker, router, device', ['corvane:IconMakerDevice', 'router:IconRouter', 'device:IconDevice'].every((p) => {
      const [name, glyph] = p.split(':');
      return view[name].every((c) => c.glyph === glyph);
    }), view);
    // Screenshots of the panel in both motifs.
    for (const [motif, file] of [['light', shotLight], ['dark', shotDark]]) {
      await evaluate(`(() => { localStorage.setItem('theme', ${JSON.stringify(JSON.stringify(motif))}); location.reload(); return true; })()`).catch(() => {});
      await sleep(300);
      await waitFor(`document.querySelector('#sampler-device-icons')?.dataset.pictures === '3'`, 20000);
      await waitFor(`[...document.querySelectorAll('#sampler-device-icons img')].every((i) => i.complete)`, 10000);
      await evaluate('document.fonts.ready.then(() => true)');
      await sleep(300);
      const r = await evaluate(`(() => { const el = document.querySelector('#sampler-device-icons'); el.scrollIntoView(); const b = el.getBoundingClientRect(); return { x: b.x, y: b.y, width: b.width, height: b.height }; })()`);
      const shot = await client.Page.captureScreenshot({ format: 'png', clip: { ...r, scale: 1 } });
      const png = Buffer.from(shot.data, 'base64');
      writeFileSync(file, png);
      check(`screenshot of the device pictures in ${motif}`, png.length > 1000);
    }
    await evaluate(`(() => { location.hash = ''; location.reload(); return true; })()`).catch(() => {});
  },

  // Benchmark: the main window's synchronisation from a reload of its pages to its last line;
  // prints the milliseconds and the picture pass's own figure.
  async 'bench-sync'(logFile, from) {
    const { client } = await connectPage(port, 'main');
    await client.Page.enable();
    const start = Date.now();
    await client.Page.reload({ ignoreCache: true });
    let took = null;
    while (Date.now() - start < 120000 && took === null) {
      const line = logSince(logFile, from).find((l) => /WebView: saveDevicesIcon took \d+ms/.test(l));
      if (line) took = Number(/took (\d+)ms/.exec(line)[1]);
      else await sleep(20);
    }
    check('the synchronisation ended', took !== null);
    value({ elapsedMs: Date.now() - start, iconPassMs: took });
  },

  // Benchmark: a list of 500 devices with their pictures in the kit sampler, shown and then
  // scrolled from top to bottom; every task of 50 ms or more on the page's thread meanwhile
  // (the engine's long tasks).
  async 'bench-list'() {
    const { evaluate, waitFor } = await connectPage(port, 'main');
    await evaluate(`(() => { location.hash = '#kit-sampler'; location.reload(); return true; })()`).catch(() => {});
    await sleep(300);
    check('the sampler is shown', await waitFor(`!!document.querySelector('#sampler-device-list-show')`, 20000));
    await evaluate(`document.fonts.ready.then(() => true)`);
    await sleep(500);
    await evaluate(`(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longTasks.push({ ms: Math.round(e.duration), at: Math.round(e.startTime - window.__shown) }); }).observe({ entryTypes: ['longtask'] });
      window.__shown = performance.now();
      document.querySelector('#sampler-device-list-show').click();
      return true;
    })()`);
    const pictures = `[...document.querySelectorAll('#sampler-device-list img')]`;
    const drawn = await waitFor(`document.querySelector('#sampler-device-list')?.dataset.rows === '500' && ${pictures}.length > 0 && ${pictures}.every((i) => i.complete)`, 30000);
    const drawnAt = await evaluate('Math.round(performance.now() - window.__shown)');
    const scrolled = await evaluate(`(async () => {
      const list = document.querySelector('#sampler-device-list');
      const seen = new Set();
      while (list.scrollTop + list.clientHeight < list.scrollHeight) {
        list.scrollTop += 120;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 16)));
        for (const i of ${pictures}) seen.add(i.closest('[style*="translateY"]')?.style.transform);
      }
      return seen.size;
    })()`);
    await sleep(500);
    const r = await evaluate(`({ rows: Number(document.querySelector('#sampler-device-list').dataset.rows), drawnAtOnce: ${pictures}.length, rowsSeenWhileScrolling: ${scrolled}, loaded: ${pictures}.filter((i) => i.naturalWidth > 0).length, longTasks: window.__longTasks, drawnAtMs: ${drawnAt} })`);
    check('a list of 500 devices is shown with its pictures', drawn && r.rows === 500 && r.loaded === r.drawnAtOnce && r.rowsSeenWhileScrolling === 500, r);
    check('no task of 50 ms or more', r.longTasks.length === 0, r);
    value(r);
    await evaluate(`(() => { location.hash = ''; location.reload(); return true; })()`).catch(() => {});
  },

  async exit() {
    const { evaluate } = await connectPage(port, 'main');
    await evaluate(`window.__TIVORAN_IPC__.invoke('app_exit').then(() => true, () => true)`).catch(() => {});
  },
};

try {
  if (!steps[step]) throw new Error('no step ' + step);
  await steps[step](...args);
} catch (e) {
  check(`step ${step}`, false, String(e?.stack ?? e));
}
process.exit(counts.failed ? 1 : 0);
