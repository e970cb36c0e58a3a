// One step of the layout's lab test, run in pc against the real shell through the DevTools
// protocol.
//   node layout_lab.mjs PORT STEP [ARG...]
// Prints "ok - ..." or "not ok - ..." per check and "value: JSON" for values the caller reads;
// exits 1 when a check failed.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { checks, connectPage, windowLabels } from '../shell/cdp.mjs';

const [port, step, ...args] = process.argv.slice(2);
const counts = checks();
const check = counts.check;
const value = (v) => console.log('value: ' + JSON.stringify(v));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const exists = (selector) => `!!document.querySelector(${JSON.stringify(selector)})`;
const snapshot = `window.__TIVORAN_IPC__.invoke('get_store').then((t) => { try { return JSON.parse(t); } catch { return null; } })`;

async function reloadMain(evaluate, waitFor, items) {
  await evaluate(`(() => { ${Object.entries(items)
    .map(([k, v]) => `localStorage.setItem(${JSON.stringify(k)}, ${JSON.stringify(v)});`)
    .join(' ')} location.reload(); return true; })()`).catch(() => {});
  await sleep(300);
  return waitFor(exists('#layout[data-ready]'), 20000);
}

async function shot(client, file) {
  const png = Buffer.from((await client.Page.captureScreenshot({ format: 'png' })).data, 'base64');
  writeFileSync(file, png);
  return png.length;
}

const steps = {
  // Exits 0 when the pop-up window exists.
  async 'popup-exists'() {
    check('the pop-up exists', (await windowLabels(port)).includes('tray_window'));
  },

  // The terms found accepted: the layout from the next load on.
  async accept(theme = 'light', page = 'scan') {
    const { evaluate, waitFor } = await connectPage(port, 'main');
    await waitFor('!!window.__TIVORAN_IPC__');
    const shown = await reloadMain(evaluate, waitFor, { acceptTermsAndConditions: 'true', theme: JSON.stringify(theme), page: JSON.stringify(page) });
    check('the layout is shown', shown, await evaluate('document.body.innerText.slice(0, 200)'));
  },

  async banner(id, want, seconds) {
    const { evaluate, waitFor } = await connectPage(port, 'main');
    const sel = `[data-toast-id="${id}"]`;
    const ok = await waitFor(want === 'present' ? exists(sel) : `!${exists(sel)}`, Number(seconds) * 1000);
    check(`the "${id}" banner is ${want} within ${seconds} s`, ok, await evaluate(`[...document.querySelectorAll('[data-kit="Toast"]')].map((t) => t.textContent)`));
  },

  // Waits until the snapshot's member equals the JSON value.
  async snapshot(member, json, seconds) {
    const { evaluate, waitFor } = await connectPage(port, 'main');
    const want = JSON.stringify(JSON.parse(json));
    const ok = await waitFor(`${snapshot}.then((s) => JSON.stringify(s?.[${JSON.stringify(member)}]) === ${JSON.stringify(want)})`, Number(seconds) * 1000);
    check(`the snapshot's ${member} is ${want} within ${seconds} s`, ok, await evaluate(`${snapshot}.then((s) => s?.[${JSON.stringify(member)}])`));
  },

  async alive(what) {
    const { evaluate } = await connectPage(port, 'main');
    check(`${what}: the layout is drawn`, await evaluate(exists('#layout[data-ready] [data-testid="navigation-bar"]')));
    check(`${what}: no error page`, !(await evaluate(exists('[data-testid="error-page"]'))));
  },

  async 'store-text'(text) {
    const { evaluate } = await connectPage(port, 'main');
    await evaluate(`window.__TIVORAN_IPC__.invoke('update_store', { newValue: ${JSON.stringify(text)} })`);
  },

  // The pop-up draws what the main window's snapshot says: its motif, its network (or the
  // placeholders while none is known), or the error view of its flags.
  async 'popup-mirrors'() {
    const main = await connectPage(port, 'main');
    const snap = await main.evaluate(snapshot);
    const { evaluate, waitFor } = await connectPage(port, 'tray_window');
    const read = await waitFor(`document.querySelector('#tray')?.dataset.snapshot === 'read'`, 5000);
    check('the pop-up read the snapshot', read);
    const view = await evaluate(`({
      motif: document.querySelector('#tray')?.dataset.motif,
      ssid: document.querySelector('[data-testid="tray-ssid"]')?.textContent ?? null,
      error: document.querySelector('[data-testid="tray-error"]')?.textContent ?? null,
    })`);
    const offline = snap?.appState?.isOnline === false;
    const errorView = offline || !!(snap?.isWifiDisconnected || snap?.isWifiOff || snap?.noLocationPermissions);
    check(`the pop-up is in the main window's motif ${snap?.theme}`, view.motif === snap?.theme, view);
    check(`the pop-up shows ${errorView ? 'the error view' : 'the network view'}`, (view.error !== null) === errorView, view);
    if (offline) check('the pop-up says the internet is gone', view.error.includes('No internet connection'), view);
    if (!errorView) check(`the pop-up shows the network ${snap?.connectedWifi?.ssid ?? '(none yet)'}`, view.ssid === (snap?.connectedWifi?.ssid ?? null), view);
    value(view);
  },

  async 'popup-frame-only'() {
    const { evaluate, waitFor } = await connectPage(port, 'tray_window');
    await waitFor(exists('#tray[data-ready]'));
    await sleep(2500);
    check('the pop-up keeps its empty frame over a text that is not JSON', await evaluate(`document.querySelector('#tray')?.dataset.snapshot === 'none' && !document.querySelector('[data-testid="error-page"]')`));
  },

  async 'popup-click'(selector) {
    const { evaluate, waitFor } = await connectPage(port, 'tray_window');
    await waitFor(exists(selector));
    await evaluate(`document.querySelector(${JSON.stringify(selector)}).click(), true`);
  },

  async 'main-page'(id) {
    const { evaluate, waitFor } = await connectPage(port, 'main');
    const ok = await waitFor(`document.querySelector('#layout')?.dataset.page === ${JSON.stringify(id)}`, 5000);
    check(`the main window shows ${id}`, ok, await evaluate(`document.querySelector('#layout')?.dataset.page`));
    check(`${id} is stored as the page`, (await evaluate(`localStorage.getItem('page')`)) === JSON.stringify(id));
  },

  // Each screen's frame in the motif, at 1440 by 900.
  async screens(motif, dir) {
    const { client, evaluate, waitFor } = await connectPage(port, 'main');
    await client.Page.enable();
    await client.Emulation.setDeviceMetricsOverride({ width: 1440, height: 900, deviceScaleFactor: 1, mobile: false });
    for (const page of ['speed', 'signal', 'scan', 'lan', 'wayspan', 'settings']) {
      const shown = (await reloadMain(evaluate, waitFor, { theme: JSON.stringify(motif), page: JSON.stringify(page) })) && (await waitFor(exists(`[data-screen="${page}"]`)));
      await evaluate('document.fonts.ready.then(() => true)');
      await sleep(200);
      const bytes = await shot(client, path.join(dir, `layout-${page}-${motif}.png`));
      check(`screenshot of ${page} in ${motif}`, shown && bytes > 1000);
    }
    await client.Emulation.clearDeviceMetricsOverride();
  },

  // The pop-up's frame: everything drawn inside its panel, and its arrow at the tray icon's
  // centre (both in screen pixels) even where the window was pushed inside the screen's edge.
  async 'popup-geometry'(iconX, windowX) {
    const { evaluate, waitFor } = await connectPage(port, 'tray_window');
    await waitFor(`document.querySelector('#tray')?.dataset.snapshot === 'read'`, 5000);
    await evaluate('document.fonts.ready.then(() => true)');
    await sleep(300);
    const g = await evaluate(`(() => {
      const box = (sel) => { const r = document.querySelector(sel)?.getBoundingClientRect(); return r ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null; };
      const panel = box('[data-testid="tray-panel"]');
      const content = [...document.querySelectorAll('[data-testid="tray-panel"] *')].filter((e) => e.dataset.testid !== 'tray-arrow')
        .map((e) => e.getBoundingClientRect()).filter((r) => r.width && r.height);
      return { panel, arrow: box('[data-testid="tray-arrow"]'), buttons: box('[data-testid="tray-navigation"]'),
        lowest: Math.max(...content.map((r) => r.bottom)), rightmost: Math.max(...content.map((r) => r.right)), height: innerHeight, width: innerWidth };
    })()`);
    value(g);
    check('the row of buttons lies inside the panel', g.buttons && g.buttons.bottom <= g.panel.bottom - 1, g);
    check('nothing of the view sticks out of the panel', g.lowest <= g.panel.bottom && g.rightmost <= g.panel.right, g);
    check('the panel and its arrow fit the window', g.panel.bottom <= g.height && g.arrow.bottom <= g.height + 0.5, g);
    const arrowX = Number(windowX) + (g.arrow.left + g.arrow.right) / 2;
    check(`the arrow points at the tray icon (icon centre ${iconX}, arrow ${arrowX})`, Math.abs(arrowX - Number(iconX)) <= 2, g);
  },

  async 'shot-popup'(file) {
    const { client, evaluate, waitFor } = await connectPage(port, 'tray_window');
    await client.Page.enable();
    const drawn = await waitFor(`document.querySelector('#tray')?.dataset.snapshot === 'read'`, 5000);
    await evaluate('document.fonts.ready.then(() => true)');
    await sleep(1500);
    check(`screenshot of the pop-up: ${path.basename(file)}`, drawn && (await shot(client, file)) > 1000);
  },
};

try {
  if (!steps[step]) throw new Error('no step ' + step);
  await steps[step](...args);
} catch (e) {
  check(`step ${step}`, false, String(e?.stack ?? e));
}
process.exit(counts.failed ? 1 : 0);
