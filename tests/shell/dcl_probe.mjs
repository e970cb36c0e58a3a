// Prints the wall-clock time (ms since the epoch) at which the shell's page reached
// DOMContentLoaded, read from the page's own navigation timing.
//   node dcl_probe.mjs PORT
import { createRequire } from 'node:module';

const require = createRequire(process.env.TV_UI_DIR + '/package.json');
const CDP = require('chrome-remote-interface');
const port = Number(process.argv[2]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const deadline = Date.now() + 30000;
let client;
while (!client && Date.now() < deadline) {
  try {
    const targets = await CDP.List({ host: '127.0.0.1', port });
    const page = targets.find((t) => t.type === 'page' && t.url.startsWith('tivoran://'));
    if (page) client = await CDP({ host: '127.0.0.1', port, local: true, target: page });
  } catch {
    // not listening yet
  }
  if (!client) await sleep(20);
}
if (!client) process.exit(1);
while (Date.now() < deadline) {
  const r = await client.Runtime.evaluate({
    expression: `(() => { const n = performance.getEntriesByType('navigation')[0];
      return n && n.domContentLoadedEventStart > 0 ? performance.timeOrigin + n.domContentLoadedEventStart : 0; })()`,
    returnByValue: true,
  });
  if (r.result.value > 0) {
    console.log(r.result.value.toFixed(3));
    await client.close();
    process.exit(0);
  }
  await sleep(20);
}
process.exit(1);
