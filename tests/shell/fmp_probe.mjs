// Prints the milliseconds from DOMContentLoaded to the pages' first meaningful paint (the
// frame that first shows the terms page or the layout), read from the page's own timing.
//   node fmp_probe.mjs PORT
import { createRequire } from 'node:module';

const require = createRequire(process.env.TV_UI_DIR + '/package.json');
const CDP = require('chrome-remote-interface');
const port = Number(process.argv[2]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const client = await CDP({
  host: '127.0.0.1',
  port,
  local: true,
  target: (targets) => targets.find((t) => t.type === 'page' && t.url.startsWith('tivoran://')),
});
const deadline = Date.now() + 30000;
while (Date.now() < deadline) {
  const r = await client.Runtime.evaluate({
    expression: `(() => { const n = performance.getEntriesByType('navigation')[0];
      const m = performance.getEntriesByName('first-meaningful-paint')[0];
      return n && m && n.domContentLoadedEventStart > 0 ? m.startTime - n.domContentLoadedEventStart : -1; })()`,
    returnByValue: true,
  });
  if (r.result.value >= 0) {
    console.log(r.result.value.toFixed(1));
    await client.close();
    process.exit(0);
  }
  await sleep(20);
}
process.exit(1);
