// The framework commands in the real shell, through the page's own bridge: files in the scope,
// the asset protocol showing a cached picture, the folders, OS values, a named shell command,
// the message box and a restart.
//   node framework.mjs PORT PHASE HOME
// PHASE "first": everything up to the restart; "restarted": the re-executed shell.
import { checks, connectPage } from './cdp.mjs';

const [port, phase, home] = process.argv.slice(2);
const counts = checks();
const check = counts.check;
const { client, evaluate, waitFor } = await connectPage(port);

async function invoke(command, args) {
  const a = args === undefined ? 'undefined' : JSON.stringify(args);
  return evaluate(`window.__TIVORAN_IPC__.invoke(${JSON.stringify(command)}, ${a})
    .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`);
}

// Loads a picture address in the page: its width, or "error".
function picture(src) {
  return evaluate(`new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve('error');
    img.src = ${JSON.stringify(src)};
  })`);
}

// A 1 by 1 PNG.
const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const cache = `${home}/.cache/com.tivoran.desktop`;

try {
  await waitFor(`!!window.__TIVORAN_IPC__`);
  if (phase === 'restarted') {
    check('restarted shell kept the local storage', (await evaluate(`localStorage.getItem('tv-restart-probe')`)) === 'before');
    const version = await invoke('plugin:app|version');
    check('restarted shell answers commands', version.ok && version.value === '1.3.0', version);
    await client.Runtime.evaluate({ expression: `window.__TIVORAN_IPC__.invoke('app_exit')` }).catch(() => {});
  } else {
    const dl = await invoke('plugin:path|resolve_directory', { directory: 'download' });
    check('Downloads folder resolves', dl.ok && dl.value === `${home}/Downloads`, dl);
    const cacheDir = await invoke('plugin:path|resolve_directory', { directory: 'cache' });
    check('cache folder resolves', cacheDir.ok && cacheDir.value === `${home}/.cache`, cacheDir);

    const made = await invoke('plugin:fs|mkdir', { path: 'com.tivoran.desktop/assets/devices', options: { baseDir: 'cache', recursive: true } });
    const wrote = await invoke('plugin:fs|write_file', { path: 'com.tivoran.desktop/assets/devices/7.png', data: png, options: { baseDir: 'cache' } });
    check('picture written into the cache folder', made.ok && wrote.ok, [made, wrote]);
    const support = await invoke('plugin:fs|write_text_file', { path: `${home}/Downloads/support.log`, data: 'log' });
    check('support file written into Downloads', support.ok, support);
    const outside = await invoke('plugin:fs|read_text_file', { path: '/etc/hostname' });
    check('a file outside the scope is refused', !outside.ok && outside.value === 'forbidden path: /etc/hostname', outside);

    // The asset protocol shows cached pictures, under the page's policy, and nothing else.
    const shown = await picture(`asset://localhost/${encodeURIComponent(`${cache}/assets/devices/7.png`)}`);
    check('cached picture shown through the asset protocol', shown === 1, shown);
    check('missing picture fails to load', (await picture(`asset://localhost/${encodeURIComponent(`${cache}/assets/devices/8.png`)}`)) === 'error');
    const wrongPlace = await picture(`asset://localhost/${encodeURIComponent(`${home}/Downloads/support.log`)}`);
    check('a file outside the asset scope is not served', wrongPlace === 'error', wrongPlace);

    const os = await Promise.all(['platform', 'os_type', 'exe_extension', 'arch'].map((c) => invoke(`plugin:os|${c}`)));
    check('OS values as the Windows build', os[0].value === 'windows' && os[1].value === 'windows' && os[2].value === 'exe' && /^[a-z0-9_]+$/.test(os[3].value), os);

    const host = await invoke('plugin:shell|execute', { program: 'win-client-name', args: [] });
    check('win-client-name runs the hostname stand-in', host.ok && host.value.code === 0 && /\r\n$/.test(host.value.stdout), host);
    const tray = await invoke('plugin:shell|execute', { program: 'win-ping', args: ['-n', '1', '-t'] });
    check('a target failing its validator is refused', !tray.ok, tray);

    // The message box answers the button chosen (the harness presses Escape: No).
    const answer = evaluate(`window.__TIVORAN_IPC__.invoke('plugin:dialog|message',
      { title: 'A new version of Tivoran Desktop is available!', message: 'Tivoran Desktop 1.4.0 is now available. ', buttons: 'YesNo' })`);
    console.log('DIALOG-OPEN');
    const chosen = await Promise.race([answer, new Promise((r) => setTimeout(() => r('no answer'), 20000))]);
    check('message box answers the chosen button', chosen === 'No', chosen);

    await evaluate(`localStorage.setItem('tv-restart-probe', 'before')`);
    // Never answered: the shell closes its pages and becomes a new shell.
    client.Runtime.evaluate({ expression: `window.__TIVORAN_IPC__.invoke('plugin:process|restart')` }).catch(() => {});
    await new Promise((r) => setTimeout(r, 300));
  }
} catch (e) {
  check('devtools session', false, String(e));
} finally {
  await client.close().catch(() => {});
}
console.log(`framework ${phase}: ${counts.passed} passed, ${counts.failed} failed`);
process.exit(counts.failed ? 1 : 0);
