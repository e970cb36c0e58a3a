// One step of the desktop test, run against the real shell through the DevTools protocol.
//   node desktop.mjs PORT STEP [ARG...]
// Prints "ok - ..." or "not ok - ..." per check and "value: JSON" for values the caller reads;
// exits 1 when a check failed.
import { checks, connectPage, windowLabels } from './cdp.mjs';

const [port, step, ...args] = process.argv.slice(2);
const counts = checks();
const check = counts.check;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls a command in a window; rejections come back as values.
const invokeIn = (evaluate, command, a) =>
  evaluate(`window.__TIVORAN_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(a ?? {})})
    .then((v) => ({ ok: true, v }), (v) => ({ ok: false, v }))`);

const steps = {
  // The main window records the events the shell and the tray menu send it.
  async listen() {
    const { evaluate, waitFor } = await connectPage(port, 'main');
    await waitFor('!!window.__TIVORAN_IPC__?.channel');
    const ids = await evaluate(`(async () => {
      window.__tvEvents = [];
      const ipc = window.__TIVORAN_IPC__;
      const ids = [];
      for (const event of ['deep-link://new-url', 'page-change', 'app-close-requested', 'connection']) {
        const ch = ipc.channel((m) => window.__tvEvents.push({ event: m.event, payload: m.payload }));
        ids.push(await ipc.invoke('plugin:event|listen', { event, handler: ch.id }));
      }
      return ids;
    })()`);
    check('main window listens for the deep link and the menu events', ids.length === 4, ids);
  },

  // Waits until `count` events named `name` arrived; checks the last payload and that no more
  // follow.
  async events(name, count, payload) {
    const { evaluate, waitFor } = await connectPage(port, 'main');
    const n = `window.__tvEvents.filter((e) => e.event === ${JSON.stringify(name)}).length`;
    const arrived = await waitFor(`${n} >= ${count}`, 5000);
    await sleep(300);
    const seen = await evaluate(`window.__tvEvents.filter((e) => e.event === ${JSON.stringify(name)})`);
    check(`${count} "${name}" event(s) reached the main window`, arrived && seen.length === Number(count), seen);
    if (payload !== undefined) {
      check(`"${name}" carried ${payload}`, JSON.stringify(seen.at(-1)?.payload) === payload, seen.at(-1));
    }
  },

  // Invokes a command in the main window and checks its answer.
  async invoke(command, a, expected) {
    const { evaluate } = await connectPage(port, 'main');
    const r = await invokeIn(evaluate, command, JSON.parse(a ?? '{}'));
    check(`${command} ${a ?? ''} answers ${expected}`, JSON.stringify(r) === expected, r);
  },

  // The pop-up shows the tray view of the embedded pages and can command the shell.
  async popup() {
    const { evaluate, waitFor } = await connectPage(port, 'tray_window');
    check('the pop-up shows the tray view', await waitFor(`!!document.querySelector('#tray[data-ready]')`), await evaluate('document.body.innerHTML.slice(0, 200)'));
    const r = await invokeIn(evaluate, 'get_store');
    check('the pop-up has its own bridge', r.ok === true, r);
  },

  // The labels of the windows showing pages, once `expected` (a JSON list) is what they are.
  async windows(expected) {
    let labels = [];
    const end = Date.now() + 5000;
    while (Date.now() < end) {
      labels = (await windowLabels(port)).sort();
      if (JSON.stringify(labels) === expected) break;
      await sleep(50);
    }
    check(`windows ${expected}`, JSON.stringify(labels) === expected, labels);
  },

  async exit() {
    const { client } = await connectPage(port, 'main');
    client.Runtime.evaluate({ expression: `window.__TIVORAN_IPC__.invoke('app_exit')` }).catch(() => {});
    await sleep(200);
  },
};

try {
  if (!steps[step]) throw new Error('no step ' + step);
  await steps[step](...args);
} catch (e) {
  check(`step ${step}`, false, String(e));
}
process.exit(counts.failed ? 1 : 0);
