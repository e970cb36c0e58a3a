// Drives the running shell through the DevTools protocol and checks what the pages see.
//   node devtools.mjs PORT PHASE OUTDIR RECORDFILE
// PHASE "first": bridge, pages and policy checks, then app_exit.
// PHASE "second": the profile kept the first run's local storage.
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { checks, connectPage } from './cdp.mjs';

const [port, phase, outDir, recordFile] = process.argv.slice(2);
const counts = checks();
const check = counts.check;

const { client, evaluate, waitFor } = await connectPage(port);
const { Runtime, Page, Network } = client;

// Runs invoke in the page; returns {ok, value} so rejections are values too.
async function invoke(command, args) {
  const a = args === undefined ? 'undefined' : JSON.stringify(args);
  return evaluate(`window.__TIVORAN_IPC__.invoke(${JSON.stringify(command)}, ${a})
    .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`);
}
try {
  check('page rendered its lazily loaded screen', await waitFor(`!!document.querySelector('#welcome[data-ready]')`));

  // Reload with the network domain watching: every request of the pages, the lazy chunk
  // included, must be answered from the embedded table.
  const requests = [];
  const failures = [];
  Network.requestWillBeSent((e) => requests.push(e.request.url));
  Network.loadingFailed((e) => failures.push(e));
  await Network.enable();
  await Page.enable();
  await evaluate(`document.querySelector('#welcome').remove(), true`);
  await Page.reload({ ignoreCache: true });
  check('page reloaded with its lazy screen', await waitFor(`!!document.querySelector('#welcome[data-ready]')`));
  await Network.disable();

  if (phase === 'second') {
    check('local storage kept across restarts', (await evaluate(`localStorage.getItem('tv-profile-probe')`)) === 'kept');
    check('store starts empty again', JSON.stringify(await invoke('get_store')) === '{"ok":true,"value":""}');
  } else {
    const first = await invoke('get_store');
    check("invoke('get_store') answers the empty text", first.ok && first.value === '', first);

    const text = '{"page":"speed"} and then not JSON \u00e9\u4e2d "quoted"';
    const set = await invoke('update_store', { newValue: text });
    check('update_store answers null', set.ok && set.value === null, set);
    const got = await invoke('get_store');
    check('get_store returns the stored text', got.ok && got.value === text, got);

    const unknown = await invoke('Get_store');
    check("invoke('Get_store') rejects", !unknown.ok && unknown.value === 'Command Get_store not found', unknown);

    const missing = await invoke('update_store', {});
    check('missing key rejects with the argument text', !missing.ok &&
      missing.value === 'invalid args `newValue` for command `update_store`: command update_store missing required key newValue', missing);
    const wrong = await invoke('set_tray_icon', { theme: 'dark', isWayspanConnected: 'true' });
    check('wrong type rejects with the argument text', !wrong.ok &&
      wrong.value === 'invalid args `isWayspanConnected` for command `set_tray_icon`: invalid type: string "true", expected a boolean', wrong);
    const bytes = await evaluate(`window.__TIVORAN_IPC__.invoke('update_store', new Uint8Array([1]))
      .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`);
    check('bytes payload rejects', !bytes.ok && /used a bytes payload$/.test(bytes.value), bytes);

    // Calls made together are told apart by their ids.
    const many = await evaluate(`Promise.all(Array.from({ length: 20 }, (_, i) =>
      window.__TIVORAN_IPC__.invoke('update_store', { newValue: 'v' + i })
        .then(() => window.__TIVORAN_IPC__.invoke('get_store'))))`);
    check('concurrent calls each get one answer', Array.isArray(many) && many.length === 20 && many.every((v) => /^v\d+$/.test(v)), many);

    const url = 'https://tivoran.example/a?b="c d"&e=$(id)';
    const opened = await invoke('open_url', { url: '  ' + url });
    const refused = await invoke('open_url', { url: 'javascript:alert(1)' });
    check('open_url answers null', opened.ok && opened.value === null && refused.ok && refused.value === null, [opened, refused]);
    const deadline = Date.now() + 5000;
    while (!existsSync(recordFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    const record = existsSync(recordFile) ? readFileSync(recordFile, 'utf8') : '';
    check('open_url hands the URL as sent, as one argument', record === `1\n  ${url}\n`, record);

    check('lazy chunk loaded from the embedded table', requests.some((n) => /^tivoran:\/\/localhost\/assets\/en-[\w-]+\.js$/.test(n)), requests);
    check('no request leaves the embedded table', requests.length > 2 && requests.every((n) => n.startsWith('tivoran://localhost/')) && failures.length === 0, { requests, failures });

    const shot = await Page.captureScreenshot({ format: 'png' });
    const png = Buffer.from(shot.data, 'base64');
    const file = path.join(outDir, 'main-window.png');
    writeFileSync(file, png);
    check('screenshot PNG written', png.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), file);

    const csp = await evaluate(`document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? ''`);
    check('policy meta element present', /^style-src 'unsafe-inline' 'self'; default-src 'self';.*; script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+$/.test(csp), csp);
    const blocked = await evaluate(`new Promise((resolve) => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);
      const img = document.createElement('img');
      img.src = 'http://127.0.0.1:9/blocked.png';
      document.body.appendChild(img);
      setTimeout(() => resolve({ ran: window.__inlineRan === true, seen }), 300);
    })`);
    check('injected inline script is blocked by the policy', !blocked.ran && blocked.seen.includes('script-src-elem'), blocked);
    check('image from a plain-HTTP address is refused', blocked.seen.includes('img-src'), blocked);

    const notFound = await evaluate(`new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = '/assets/none.js';
      s.onload = () => resolve('loaded');
      s.onerror = () => resolve('error');
      document.head.appendChild(s);
    })`);
    check('a path outside the table is not served', notFound === 'error', notFound);

    await evaluate(`localStorage.setItem('tv-profile-probe', 'kept')`);

    // A page of any other origin in the same window cannot command the shell.
    await Page.navigate({ url: 'data:text/html,<p id="foreign">foreign</p>' });
    await waitFor(`!!document.querySelector('#foreign') && !!window.__TIVORAN_IPC__`);
    const foreign = await invoke('get_store');
    check('other origins are refused', !foreign.ok && /^command get_store is not allowed from data:/.test(foreign.value), foreign);
    await Page.navigate({ url: 'tivoran://localhost/index.html' });
    await waitFor(`!!document.querySelector('#welcome[data-ready]')`);

    // Never answered: the shell closes the pages and the profile and exits with 0.
    Runtime.evaluate({ expression: `window.__TIVORAN_IPC__.invoke('app_exit')` }).catch(() => {});
    await new Promise((r) => setTimeout(r, 200));
  }
} catch (e) {
  check('devtools session', false, String(e));
} finally {
  await client.close().catch(() => {});
}
console.log(`devtools ${phase}: ${counts.passed} passed, ${counts.failed} failed`);
process.exit(counts.failed ? 1 : 0);
