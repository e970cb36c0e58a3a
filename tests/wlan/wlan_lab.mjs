// One step of the Wi-Fi lab test, run in pc against the real shell through the DevTools protocol.
//   node wlan_lab.mjs PORT STEP [ARG...]
// Prints "ok - ..." or "not ok - ..." per check; exits 1 when a check failed.
import { readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { checks, connectPage } from '../shell/cdp.mjs';

const [port, step, ...args] = process.argv.slice(2);
const counts = checks();
const check = counts.check;
const { client, evaluate, waitFor } = await connectPage(port);

const SCAN_WAIT_MS = 4000;
// Generous bounds for one answer: the scan's fixed wait plus the work, or the work alone.
const SCAN_LIMIT_MS = SCAN_WAIT_MS + 3000;
const QUICK_LIMIT_MS = 2000;
const WIFI = ['has_wlan_interface', 'get_windows_networks', 'get_windows_networks_signal', 'get_windows_connected_signal'];

// Invokes the commands together; each answer is {ok, value, ms}.
async function invokeAll(commands) {
  return evaluate(`Promise.all(${JSON.stringify(commands)}.map((c) => {
    const start = performance.now();
    return window.__TIVORAN_IPC__.invoke(c, {}).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))
      .then((r) => ({ ...r, ms: performance.now() - start }));
  }))`);
}
async function invoke(command, a) {
  return evaluate(`window.__TIVORAN_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(a ?? {})})
    .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`);
}

// The answers as the pages get them: texts that are well-formed (no lone surrogate) and parse.
function wellFormed(text) {
  try {
    encodeURIComponent(text);
    return true;
  } catch {
    return false;
  }
}

function writeWorld(path, world) {
  if (world === null) return rmSync(path, { force: true });
  writeFileSync(path + '.tmp', typeof world === 'string' ? world : JSON.stringify(world));
  renameSync(path + '.tmp', path);
}

const mac = (s) => s.toUpperCase().replace(/-/g, ':');
const quality = (rssi) => Math.max(0, Math.min(100, 2 * (rssi + 100)));

// The elements of the test's extra access point (wlan_lab_test.sh): every byte value, a vendor
// element of the 255 bytes 0..254 and one of the byte 255.
const ALL_BYTES = [221, 255, ...Array.from({ length: 255 }, (_, i) => i), 221, 1, 255];

// Walks an element list: true when its elements fill it exactly.
function wellFramed(bytes) {
  let i = 0;
  while (i + 2 <= bytes.length) i += 2 + bytes[i + 1];
  return i === bytes.length;
}
// The element IDs of a list, "255/N" for an extension element N.
function elementIds(bytes) {
  const ids = [];
  for (let i = 0; i + 2 <= bytes.length; i += 2 + bytes[i + 1]) ids.push(bytes[i] === 255 ? `255/${bytes[i + 2]}` : String(bytes[i]));
  return ids;
}

const steps = {
  // The lab's world with one more access point sending ALL_BYTES: the four commands against the
  // world, and against netsh's listings of the same world.
  async scan(worldPath, netshNetworks, netshInterfaces) {
    const world = JSON.parse(readFileSync(worldPath, 'utf8'));
    const aps = world.accessPoints;
    const [has, networks, signal, connected] = await invokeAll(WIFI);
    check('has_wlan_interface answers true', has.ok && has.value === true, has);
    check('get_windows_networks answers after the scan wait', networks.ok && networks.ms >= SCAN_WAIT_MS - 50 && networks.ms < SCAN_LIMIT_MS, { ms: networks.ms, v: String(networks.value).slice(0, 200) });
    check('get_windows_networks_signal answers after the scan wait', signal.ok && signal.ms >= SCAN_WAIT_MS - 50 && signal.ms < SCAN_LIMIT_MS, { ms: signal.ms });
    check('get_windows_connected_signal answers from the shared handle, without a scan', connected.ok && connected.ms < QUICK_LIMIT_MS, connected);

    const rows = JSON.parse(networks.value);
    check('one row per access point, in the world\'s order', rows.length === aps.length && rows.every((r, i) => r.bss_id === mac(aps[i].bssid)), rows.map((r) => r.bss_id));
    check('rows have their keys in order', rows.every((r) => JSON.stringify(Object.keys(r)) === '["ssid","bss_id","rssi","information_frame"]'), Object.keys(rows[0]));
    check('SSIDs, null for the hidden network', rows.every((r, i) => r.ssid === (aps[i].hidden ? null : aps[i].ssid)), rows.map((r) => r.ssid));
    check('RSSIs', rows.every((r, i) => r.rssi === aps[i].rssi), rows.map((r) => r.rssi));
    const raw = rows[aps.length - 1].information_frame;
    check('raw elements arrive byte for byte', JSON.stringify(raw) === JSON.stringify(ALL_BYTES), raw.slice(0, 8));
    const framed = rows.slice(0, -1).every((r, i) => {
      const ie = r.information_frame;
      const ssid = aps[i].hidden ? '' : aps[i].ssid;
      return wellFramed(ie) && ie[0] === 0 && ie[1] === Buffer.byteLength(ssid) &&
        Buffer.from(ie.slice(2, 2 + ie[1])).toString() === ssid;
    });
    check('generated beacons are whole element lists that begin with the SSID element', framed);
    const eht = elementIds(rows[aps.findIndex((a) => a.standard === 'be')].information_frame);
    check('the 802.11be access point carries its EHT elements', eht.includes('255/106') && eht.includes('255/108'), eht);

    const sig = JSON.parse(signal.value);
    check('signal rows: bssid, rssi, ssid ("" when hidden)', sig.length === aps.length && sig.every((r, i) =>
      JSON.stringify(r) === JSON.stringify({ bssid: mac(aps[i].bssid), rssi: aps[i].rssi, ssid: aps[i].hidden ? '' : aps[i].ssid })), sig);
    const ap = aps.find((a) => a.bssid === world.interface.connected.bssid);
    check('the connected signal is the connected access point', connected.value ===
      JSON.stringify({ bssid: mac(ap.bssid), rssi: ap.rssi, signal_quality: quality(ap.rssi), ssid: ap.ssid }), connected.value);

    // netsh prints the same world: every BSSID with its signal in percent, and the connection.
    const listed = [...readFileSync(netshNetworks, 'utf8').matchAll(/BSSID \d+\s+: (\S+)\r?\n\s+Signal\s+: (\d+)%/g)]
      .map((m) => [mac(m[1]), Number(m[2])]).sort();
    const scanned = rows.map((r) => [r.bss_id, quality(r.rssi)]).sort();
    check('netsh lists the networks the shell scanned, with the same signals', JSON.stringify(listed) === JSON.stringify(scanned), { listed, scanned });
    const iface = readFileSync(netshInterfaces, 'utf8');
    const c = JSON.parse(connected.value);
    check('netsh shows the connection the shell reports', new RegExp(`BSSID\\s+: ${c.bssid.toLowerCase()}\\r?\\n`).test(iface) &&
      new RegExp(`Signal\\s+: ${c.signal_quality}%`).test(iface) && new RegExp(`SSID\\s+: ${c.ssid}\\r?\\n`).test(iface), iface);
  },

  // Each failure state of the world and what the four commands answer in it.
  async states(worldPath) {
    const base = JSON.parse(readFileSync(worldPath, 'utf8'));
    const desc = base.interface.description;
    const cases = [
      ['no WLAN interface', { ...base, interface: null },
        [true, false], [false, 'NO_WIFI_INTERFACES'], [true, '[]'], [true, '{}']],
      ['no world file', null,
        [true, false], [false, 'NO_WIFI_INTERFACES'], [true, '[]'], [true, '{}']],
      ['radio off', { ...base, interface: { ...base.interface, radio: { hardware: 'on', software: 'off' } } },
        [true, true], [false, 'ERROR_WIFI_OFF'], [false, 'Failed to scan networks: Win32Error(2150899714)'], [true, '{}']],
      ['location permission denied', { ...base, locationDenied: true },
        [true, true], [false, 'ERROR_LOCATION_PERMISSIONS'], [false, 'Failed to query system interfaces: Win32Error(2147942405)'],
        [false, 'Failed to query system interfaces: Win32Error(2147942405)']],
      ['the scan fails with a code', { ...base, scanError: 1167 },
        [true, true], [false, `Failed to scan networks on interface '${desc}': Win32Error(1167)`],
        [false, 'Failed to scan networks: Win32Error(1167)'], null],
    ];
    for (const [name, world, ...want] of cases) {
      writeWorld(worldPath, world);
      const got = await invokeAll(WIFI);
      want.forEach((w, i) => {
        if (w === null) return;
        const g = got[i];
        check(`${name}: ${WIFI[i]} answers ${JSON.stringify(w[1])}`, g.ok === w[0] && g.value === w[1], g);
      });
      const slowest = Math.max(...got.map((g) => g.ms));
      check(`${name}: every answer within its limit`, slowest < SCAN_LIMIT_MS, got.map((g) => g.ms));
    }
    writeWorld(worldPath, base);
  },

  // Bad input: 2,000 networks, SSIDs of invalid UTF-8 and control characters, truncated and
  // oversized element lists.
  async bad(worldPath) {
    const base = JSON.parse(readFileSync(worldPath, 'utf8'));
    const hostile = [
      { ssidHex: '4c6162ff2dc3', bssid: '0a:00:00:00:00:01' },                    // "Lab", a stray byte, "-", a cut sequence
      { ssidHex: '00071b5b324a0a0d22275c', bssid: '0a:00:00:00:00:02' },          // NUL, bell, an escape sequence, quotes
      { ssid: 'x', bssid: '0a:00:00:00:00:03', elements: '0004414243' },          // the SSID element claims 4 bytes, has 3
      { ssid: 'x', bssid: '0a:00:00:00:00:04', elements: 'dd'.padEnd(2 * 20000, '7f') },  // 20,000 bytes
      { ssidHex: 'aa'.repeat(33), bssid: '0a:00:00:00:00:05', elements: '' },     // 33 bytes: longer than an SSID
    ].map((a) => ({ rssi: -70, band: '2.4', channel: 6, ...a }));
    const many = Array.from({ length: 2000 - hostile.length }, (_, i) => ({
      ssid: `Net-${i}`, bssid: `02:00:00:00:${(i >> 8).toString(16).padStart(2, '0')}:${(i & 255).toString(16).padStart(2, '0')}`,
      rssi: -40 - (i % 60), band: ['2.4', '5', '6'][i % 3], channel: [1, 36, 37][i % 3], standard: 'ax',
      width: [20, 80, 160][i % 3], authentication: 'WPA3-Personal', cipher: 'GCMP',
    }));
    writeWorld(worldPath, { ...base, accessPoints: [...hostile, ...many] });
    const [has, networks, signal, connected] = await invokeAll(WIFI);
    check('2,000 networks: each answer within its limit', [networks, signal].every((g) => g.ok && g.ms < SCAN_LIMIT_MS) &&
      has.ok && connected.ok, [has, networks, signal, connected].map((g) => [g.ok, g.ms]));
    check('the answers are well-formed text', [networks, signal, connected].every((g) => typeof g.value === 'string' && wellFormed(g.value)));
    const rows = JSON.parse(networks.value);
    const sig = JSON.parse(signal.value);
    check('2,000 rows in each scan answer', rows.length === 2000 && sig.length === 2000, [rows.length, sig.length]);
    check('invalid UTF-8 becomes U+FFFD', rows[0].ssid === 'Lab\ufffd-\ufffd' && sig[0].ssid === 'Lab\ufffd-\ufffd', rows[0].ssid);
    check('control characters arrive as they were sent', rows[1].ssid === '\u0000\u0007\u001b[2J\n\r"\'\\', JSON.stringify(rows[1].ssid));
    check('a truncated element list is passed on as it is', JSON.stringify(rows[2].information_frame) === '[0,4,65,66,67]', rows[2].information_frame);
    const big = rows[3].information_frame;
    check('an oversized element list is cut at 8,192 bytes', big.length === 8192 && big[0] === 0xdd && big.slice(1).every((b) => b === 0x7f), big.length);
    check('an SSID longer than 32 bytes is no name', rows[4].ssid === null && sig[4].ssid === '', [rows[4].ssid, sig[4].ssid]);
    check('the generated beacons of 2,000 networks are whole', rows.slice(hostile.length).every((r) => wellFramed(r.information_frame)));
    writeWorld(worldPath, base);
  },

  async connectivity(expected) {
    const start = Date.now();
    const r = await invoke('check_connectivity');
    const ms = Date.now() - start;
    check(`check_connectivity answers ${expected}`, r.ok && r.value === (expected === 'true'), r);
    check('and does so at once (the host answers or refuses)', ms < 1500, ms);
  },

  async darwin() {
    const r = await invoke('scan_darwin_networks', { mode: 'networks', ssid: null });
    check('scan_darwin_networks answers the empty text', r.ok && r.value === '', r);
    const bad = await invoke('scan_darwin_networks', { ssid: 'Lab' });
    check('scan_darwin_networks without mode fails with the argument text', !bad.ok &&
      bad.value === 'invalid args `mode` for command `scan_darwin_networks`: command scan_darwin_networks missing required key mode', bad);
  },
};

try {
  check('the page has the command bridge', await waitFor('!!window.__TIVORAN_IPC__'));
  await steps[step](...args);
} catch (e) {
  check(`step ${step} ran`, false, String(e?.stack ?? e));
} finally {
  await client.close();
}
process.exit(counts.failed ? 1 : 0);
