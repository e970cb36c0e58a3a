// Drives the pages of the running shell.
//   node pages_test.mjs PORT OUTDIR PAGE_LOG OPENER_RECORD
import { existsSync, readFileSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { checks, connectPage } from './cdp.mjs';

const [port, outDir, pageLog, openerRecord] = process.argv.slice(2);
const counts = checks();
const check = counts.check;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { client, evaluate, waitFor } = await connectPage(port);
const { Runtime, Page, Emulation } = client;
const consoleLines = [];
Runtime.consoleAPICalled((e) => consoleLines.push(e.args.map((a) => a.value ?? a.description).join(' ')));
await Runtime.enable();
await Page.enable();

const exists = (selector) => `!!document.querySelector(${JSON.stringify(selector)})`;
const click = (selector) => evaluate(`document.querySelector(${JSON.stringify(selector)}).click(), true`);
// Loads the entry document afresh (the hash picks the kit sampler) and waits for `selector`.
async function load(hash, selector) {
  await evaluate(`location.replace('/index.html${hash}'), true`).catch(() => {});
  await sleep(50);
  await evaluate(`location.reload(), true`).catch(() => {});
  return waitFor(exists(selector));
}
const assetRequests = () =>
  readFileSync(pageLog, 'utf8')
    .split('\n')
    .filter((l) => l.startsWith('GET /assets/'))
    .map((l) => l.split(' ')[1]);
const tableRequests = () => assetRequests().filter((p) => /^\/assets\/(en|ar-SA|de-DE|es-MX|ja-JP|ko-KR|pt-BR|ru-RU|zh-hans|zh-hant)-[\w-]+\.js$/.test(p));

try {
  // --- terms gate ------------------------------------------------------------------
  check('first start shows the terms page', await waitFor(exists('#welcome[data-ready]')));
  check('only the English table was fetched at start', JSON.stringify(tableRequests().map((p) => p.split('-')[0])) === '["/assets/en"]', tableRequests());
  check('Start is disabled until the box is checked', await evaluate(`document.querySelector('#submit-welcome-page').disabled`));
  await click('#terms-of-service-link');
  const deadline = Date.now() + 5000;
  while (!existsSync(openerRecord) && Date.now() < deadline) await sleep(25);
  const opened = existsSync(openerRecord) ? readFileSync(openerRecord, 'utf8') : '';
  check('the terms link opens its page in the browser', /^https:\/\/[^/]+\/legal\/termsofservice\/\n$/.test(opened), opened);
  check('the link leaves the box unchecked', !(await evaluate(`document.querySelector('#accept-terms-and-conditions').checked`)));
  await click('#accept-terms-and-conditions');
  check('checking the box enables Start', !(await evaluate(`document.querySelector('#submit-welcome-page').disabled`)));
  await click('#submit-welcome-page');
  check('Start shows the layout', await waitFor(exists('#layout[data-ready]')));
  check('acceptance is stored', (await evaluate(`localStorage.getItem('acceptTermsAndConditions')`)) === 'true');

  // Watch every document from its start: the terms page must never be drawn again.
  const { identifier } = await Page.addScriptToEvaluateOnNewDocument({
    source: `window.__welcomeSeen = false;
      new MutationObserver(() => { if (document.querySelector('#welcome')) window.__welcomeSeen = true; })
        .observe(document, { childList: true, subtree: true });`,
  });
  await Page.reload();
  check('after acceptance the layout comes back', await waitFor(exists('#layout[data-ready]')));
  check('the terms page never appears again', (await evaluate('window.__welcomeSeen')) === false);
  await Page.removeScriptToEvaluateOnNewDocument({ identifier });

  // --- language switch -------------------------------------------------------------
  check('kit sampler loads', await load('#kit-sampler', '#kit-sampler[data-ready]'));
  await waitFor(`document.documentElement.dataset.i18nLoaded === 'en'`);
  truncateSync(pageLog);
  await evaluate(`(() => {
    const select = document.querySelector('#sampler-language');
    const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    set.call(select, 'de-DE');
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  })()`);
  check('the German table arrives and the texts redraw', await waitFor(`document.documentElement.dataset.i18nLoaded === 'de-DE' && document.body.innerText.includes('Starten')`));
  check('the switch fetched the German table module and nothing else', assetRequests().length === 1 && /^\/assets\/de-DE-[\w-]{8}\.js$/.test(assetRequests()[0]), assetRequests());
  check('the language is stored as bare text', (await evaluate(`localStorage.getItem('lang')`)) === 'de-DE');

  // --- error page ------------------------------------------------------------------
  consoleLines.length = 0;
  await click('#sampler-throw');
  check('a failing component is replaced by the error page', await waitFor(exists('[data-testid="error-page"]')));
  check('the error page is in the language in force', (await evaluate(`document.body.innerText`)).includes('Tivoran hat gerade Probleme mit dieser Ansicht'));
  check('the failure is logged with its component stack', consoleLines.some((l) => /^Uncaught error: Error: kit sampler: a component failed to draw\nStack trace: \n[\s\S]*KitSampler/.test(l)), consoleLines);
  await click('#restart-application');
  check('restart reloads the pages afresh', await waitFor(`location.hash === '' && ${exists('#layout[data-ready]')} && !${exists('[data-testid="error-page"]')}`));

  // --- screenshots -----------------------------------------------------------------
  await Emulation.setDeviceMetricsOverride({ width: 1440, height: 900, deviceScaleFactor: 1, mobile: false });
  const shots = [];
  for (const motif of ['light', 'dark']) {
    for (const lang of ['en', 'de-DE', 'ja-JP', 'ar-SA']) {
      for (const [state, hash, selector, accepted] of [
        ['entry', '', '#layout[data-ready]', true],
        ['terms', '', '#welcome[data-ready]', false],
        ['kit', '#kit-sampler', '#kit-sampler[data-ready]', true],
      ]) {
        await evaluate(`localStorage.setItem('theme', ${JSON.stringify(JSON.stringify(motif))});
          localStorage.setItem('lang', ${JSON.stringify(lang)});
          ${accepted ? `localStorage.setItem('acceptTermsAndConditions', 'true')` : `localStorage.removeItem('acceptTermsAndConditions')`}; true`);
        const ready =
          (await load(hash, selector)) &&
          (await waitFor(`document.documentElement.dataset.i18nLoaded === ${JSON.stringify(lang)}`)) &&
          (await evaluate(`document.fonts.ready.then(() => true)`));
        await sleep(150);
        const png = Buffer.from((await Page.captureScreenshot({ format: 'png' })).data, 'base64');
        const file = path.join(outDir, `${state}-${motif}-${lang}.png`);
        writeFileSync(file, png);
        shots.push({ file, ready, size: png.readUInt32BE(16) + 'x' + png.readUInt32BE(20) });
      }
    }
  }
  const bad = shots.filter((s) => !s.ready || s.size !== '1440x900');
  check(`${shots.length} screenshots at 1440 by 900 in ${outDir}`, shots.length === 24 && bad.length === 0, bad);
} catch (e) {
  check('devtools session', false, String(e?.stack ?? e));
} finally {
  await client.close().catch(() => {});
}
console.log(`${counts.passed} passed, ${counts.failed} failed`);
process.exit(counts.failed ? 1 : 0);
