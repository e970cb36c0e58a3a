// One step of the pages' lab test, run against the real shell through the DevTools protocol.
//   node pages_lab.mjs PORT STEP [ARG...]
// Prints "ok - ..." or "not ok - ..." per check and "value: JSON" for values the caller reads;
// exits 1 when a check failed.
import { readFileSync } from 'node:fs';
import { checks, connectPage } from '../shell/cdp.mjs';

const [port, step, ...args] = process.argv.slice(2);
const counts = checks();
const check = counts.check;
const value = (v) => console.log('value: ' + JSON.stringify(v));

const { client, evaluate, waitFor } = await connectPage(port);
const P = 'window.__tvProbe';
const invoke = (command, a) =>
  evaluate(`${P}.invoke(${JSON.stringify(command)}, ${JSON.stringify(a ?? {})}).then((v) => ({ ok: true, v }), (v) => ({ ok: false, v }))`);

const steps = {
  async inject(bundle) {
    await waitFor('!!window.__TIVORAN_IPC__');
    await evaluate(readFileSync(bundle, 'utf8') + '\ntrue');
    check('probe in the page', await evaluate(`!!${P}`));
  },

  async call(route, handshakes) {
    const r = await evaluate(`${P}.client.api(${JSON.stringify(route)}).get()`);
    check(`GET ${route} answers data`, r && r.data !== undefined && r.error === undefined, r);
    if (handshakes !== undefined) {
      const n = await evaluate(`${P}.handshakes()`);
      check(`${handshakes} handshake(s) so far`, n === Number(handshakes), n);
    }
  },

  async custom() {
    const out = await evaluate(`${P}.client.api('https://backend.lab.test/anything', true).get()`);
    check('a custom URL outside the scope is refused by the shell', out.error === 'url not allowed on the configured scope: https://backend.lab.test', out);
    const svc = await evaluate(`${P}.client.api('http://127.0.0.1:63151/x', true).get()`);
    check('the service on another port is outside the scope', svc.error === 'url not allowed on the configured scope: http://127.0.0.1:63151', svc);
    const inScope = await evaluate(`${P}.client.api('https://account.lab.test/api/sso/v1/user/self', true).get()`);
    check('a custom URL in the scope is fetched over the lab CA and its 401 kept', typeof inScope.error === 'string' && inScope.data === undefined, inScope);
    const direct = await invoke('plugin:http|fetch', { clientConfig: { url: 'https://backend.lab.test/x' } });
    check('plugin:http|fetch refuses before anything is sent', !direct.ok && direct.v === 'url not allowed on the configured scope: https://backend.lab.test', direct);
  },

  async grants() {
    const cases = [
      ['plugin:global-shortcut|register', { shortcut: 'Ctrl+K' }, 'plugin:global-shortcut|register not allowed on window main'],
      ['plugin:positioner|move_window', {}, 'plugin:positioner|move_window not allowed on window main'],
      ['plugin:http|Fetch', {}, 'plugin:http|Fetch not allowed on window main'],
    ];
    for (const [cmd, a, text] of cases) {
      const r = await invoke(cmd, a);
      check(`${cmd} refused by the grant list`, !r.ok && r.v === text, r);
    }
    const fs = await invoke('plugin:fs|read_file', { path: '/etc/passwd' });
    check('a path outside the file-system scope is refused', !fs.ok && fs.v === 'forbidden path: /etc/passwd', fs);
    const sh = await invoke('plugin:shell|execute', { program: 'sh', args: ['-c', 'id'] });
    check('a program outside the shell scope is refused', !sh.ok && sh.v === 'program not allowed on the configured shell scope: sh', sh);
    const later = await invoke('plugin:menu|new', {});
    check('a granted key no page calls answers so', !later.ok && later.v === 'command plugin:menu|new is not available in this build', later);
    // Events reach the listeners of the window.
    await evaluate(`${P}.listen('page-change')`);
    await evaluate(`${P}.emit('page-change', 'lan')`);
    check('an emitted event reaches the listener', await waitFor(`${P}.events.length === 1 && ${P}.events[0].payload === 'lan'`), await evaluate(`${P}.events`));
  },

  async handshake(expected) {
    const r = await invoke('daemon_handshake');
    check(`daemon_handshake answers ${expected}`, expected === 'token' ? r.ok && /^[0-9a-f]{64}$/.test(r.v) : !r.ok && r.v === expected, r);
  },

  async 'bad-token'(expected) {
    await evaluate(`${P}.client.resetDaemonToken(), ${P}.lines.length = 0, true`);
    const r = await evaluate(`${P}.client.api('sso/user').get()`);
    check('a failed handshake gives the caller a clear error', r.error === 'unauthorized' && r.data === undefined, r);
    const lines = await evaluate(`${P}.lines`);
    check(`the failure is logged: ${expected}`, lines.some((l) => l.level === 'error' && l.text === `Daemon handshake failed: ${expected}`), lines);
    check('no unhandled rejection', (await evaluate(`${P}.unhandled`)).length === 0, await evaluate(`${P}.unhandled`));
  },

  async 'ws-start'() {
    await evaluate(`${P}.startWs(), true`);
    check('the event socket connects', await waitFor(`${P}.lines.some((l) => l.text === 'WS: connected')`), await evaluate(`${P}.lines`));
  },

  async 'ws-stop'() {
    await evaluate(`${P}.stopWs(), true`);
  },

  async 'wait-ping'(id, rtt) {
    check(`the ping_result frame for ${id} lands in the store`, await waitFor(`${P}.store.state.ping[${JSON.stringify(id)}] === ${Number(rtt)}`), await evaluate(`${P}.store.state.ping`));
  },

  async 'mark-lines'() {
    await evaluate(`${P}.lines.length = 0, ${P}.attempts.length = 0, true`);
  },

  async 'wait-reconnect'() {
    check('the socket connects again', await waitFor(`${P}.lines.some((l) => l.text === 'WS: connected')`, 40000), await evaluate(`${P}.lines.map((l) => l.text)`));
    const lines = await evaluate(`${P}.lines`);
    const attempts = await evaluate(`${P}.attempts`);
    const delays = lines.filter((l) => l.text.startsWith('WS: reconnecting in ')).map((l) => Number(l.text.slice(20, -2)));
    check('the loss is logged', lines.some((l) => l.text.startsWith('WS: connection lost (')), lines.map((l) => l.text));
    const doubling = delays.every((d, i) => d === Math.min(500 * 2 ** i, 30000));
    check('reconnection delays double from 500 ms', delays.length >= 3 && doubling, delays);
    // The first attempt follows the loss; each later one the previous failure by its delay.
    const gaps = attempts.slice(1).map((t, i) => Math.round(t - attempts[i]));
    check(
      'attempts are spaced by the delays',
      attempts.length === delays.length && gaps.every((g, i) => g >= delays[i + 1] - 5),
      { gaps, delays },
    );
    value({ delays, gaps });
  },

  async log(nonce) {
    await evaluate(`${P}.client.log.info('probe info ${nonce}'), ${P}.client.log.error('probe error ${nonce}'), true`);
  },

  async 'burst-begin'() {
    await evaluate(`${P}.store.frames = 0, ${P}.resetLag(), true`);
  },

  async 'burst-end'(count, lastRtt) {
    const n = Number(count);
    check(`all ${n} frames reached the consumer`, await waitFor(`${P}.store.frames >= ${n}`, 30000), await evaluate(`${P}.store.frames`));
    const ping = await evaluate(`${P}.store.state.ping`);
    check('the last ping frame is in the store', ping.burst === Number(lastRtt), ping);
    const t0 = Date.now();
    await evaluate('1 + 1');
    const longest = Math.max(0, ...(await evaluate(`${P}.longTasks`)));
    const lag = await evaluate(`${P}.lag()`);
    value({ longestTaskMs: Math.round(longest), worstTimerLagMs: Math.round(lag), evaluateMs: Date.now() - t0 });
    check('the socket stayed open', !(await evaluate(`${P}.lines.some((l) => l.text.startsWith('WS: connection lost'))`)));
    const errors = await evaluate(`${P}.lines.filter((l) => l.level === 'error').map((l) => l.text)`);
    check('unknown and huge frames pass without an error', errors.length === 0, errors);
  },
};

try {
  if (!steps[step]) throw new Error(`no step ${step}`);
  await steps[step](...args);
} catch (e) {
  check(`step ${step}`, false, String(e));
} finally {
  await client.close().catch(() => {});
}
process.exit(counts.failed ? 1 : 0);
