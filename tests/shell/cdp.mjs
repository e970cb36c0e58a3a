// What the shell's DevTools tests share: the session on the embedded pages' target, evaluation
// in the page, and the printed checks.
import { createRequire } from 'node:module';

const require = createRequire(process.env.TV_UI_DIR + '/package.json');
const CDP = require('chrome-remote-interface');

// The labels of the shell's windows that show the embedded pages.
export async function windowLabels(port) {
  const labels = [];
  for (const t of await pageTargets(port)) {
    const c = await CDP({ host: '127.0.0.1', port: Number(port), local: true, target: t });
    labels.push(await labelOf(c));
    await c.close();
  }
  return labels;
}

async function pageTargets(port) {
  const targets = await CDP.List({ host: '127.0.0.1', port: Number(port) });
  return targets.filter((t) => t.type === 'page' && t.url.startsWith('tivoran://'));
}

async function labelOf(client) {
  const r = await client.Runtime.evaluate({ expression: 'window.__TIVORAN_WINDOW__?.label', returnByValue: true });
  return r.result.value;
}

// The session on the shell's page served from the embedded table (in the window `label`, when
// given), with `evaluate` (the value of an expression, promises awaited; a thrown error rejects)
// and `waitFor` (polls until the expression is true, false after `ms`).
export async function connectPage(port, label) {
  let client;
  if (label === undefined) {
    client = await CDP({
      host: '127.0.0.1',
      port: Number(port),
      local: true,
      target: (targets) => targets.find((t) => t.type === 'page' && t.url.startsWith('tivoran://')),
    });
  } else {
    for (const t of await pageTargets(port)) {
      const c = await CDP({ host: '127.0.0.1', port: Number(port), local: true, target: t });
      if ((await labelOf(c)) === label) {
        client = c;
        break;
      }
      await c.close();
    }
    if (!client) throw new Error('no window ' + label);
  }
  async function evaluate(expression) {
    const r = await client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  }
  async function waitFor(expression, ms = 10000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (await evaluate(expression).catch(() => false)) return true;
      await new Promise((r) => setTimeout(r, 25));
    }
    return false;
  }
  return { client, evaluate, waitFor };
}

// "ok - NAME" or "not ok - NAME: DETAIL" per check, with the counts.
export function checks() {
  const counts = { passed: 0, failed: 0 };
  counts.check = (name, ok, detail) => {
    if (ok) counts.passed++;
    else counts.failed++;
    console.log(`${ok ? 'ok' : 'not ok'} - ${name}${ok || detail === undefined ? '' : ': ' + JSON.stringify(detail)}`);
  };
  return counts;
}
