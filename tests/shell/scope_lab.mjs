// The pages' named shell commands in the real shell inside the lab's pc: ping's real echo
// requests to lab hosts, and the 6 GHz check against the lab's Wi-Fi world.
//   node scope_lab.mjs PORT
import { checks, connectPage } from './cdp.mjs';

const [port] = process.argv.slice(2);
const counts = checks();
const check = counts.check;
const { client, evaluate } = await connectPage(port, 'main');

function execute(program, args) {
  return evaluate(`window.__TIVORAN_IPC__.invoke('plugin:shell|execute', ${JSON.stringify({ program, args })})
    .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`);
}

// The pages' reading of ping's report.
function reading(stdout) {
  if (!stdout) return { ping: 0, loss: 0 };
  const time = /[\s=](\d+)\s*ms/.exec(stdout);
  const loss = /\((\d+)%/.exec(stdout);
  return { ping: time ? Number(time[1]) : 0, loss: loss ? Number(loss[1]) : 0 };
}

try {
  const gw = await execute('win-ping', ['-n', '1', '198.18.0.1']);
  check('the gateway answers win-ping', gw.ok && gw.value.code === 0 && /^Reply from 198\.18\.0\.1: bytes=32 time[<=]\d+ms TTL=64 \r$/m.test(gw.value.stdout), gw);
  check('the pages read no loss', gw.ok && reading(gw.value.stdout).loss === 0, gw.ok && reading(gw.value.stdout));

  // A LAN device that drops ICMP: Windows waits 4 s and reports the loss.
  const quiet = await execute('win-ping', ['-n', '1', '198.18.0.60']);
  check('a device that drops ICMP times out', quiet.ok && quiet.value.code === 1 && /^Request timed out\.\r$/m.test(quiet.value.stdout), quiet);
  check('the pages read 100% loss', quiet.ok && reading(quiet.value.stdout).loss === 100, quiet.ok && reading(quiet.value.stdout));

  const named = await execute('win-ping', ['-n', '1', 'gateway.lab.test']);
  check('a lab name resolves in the lab', named.ok && /^Pinging gateway\.lab\.test \[198\.18\.0\.1\] with 32 bytes of data:\r$/m.test(named.value.stdout), named);

  const band = await execute('win-6ghz-support', []);
  check("the lab adapter's 6 GHz band is found", band.ok && band.value.stdout === '                                6 GHz    [ 0 MHz - 0 MHz]\r\n', band);
} catch (e) {
  check('devtools session', false, String(e));
} finally {
  await client.close().catch(() => {});
}
console.log(`scope lab: ${counts.passed} passed, ${counts.failed} failed`);
process.exit(counts.failed ? 1 : 0);
