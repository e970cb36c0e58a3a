// The lab's MQTT broker: MQTT 3.1.1 over a secure WebSocket on /mqtt. Every upgrade must carry
// a presigned address; the fake cloud, which issued the credentials, checks its signature,
// session token and time (botocore) and names the identity. An identity may only use its own
// topics: "client/<identity>/..." for a client, "client/+/device/<id>/..." (requests) and
// "client/+/<id>/..." (replies) for the console "device-<id>".
//
//   node broker.js --cert C --key K --ca CA --cloud https://HOST:PORT [--bind ADDR] [--port N]
//                  [--max-payload BYTES]
//
// Prints "LISTEN <port>" when it serves; on standard error one line per connection accepted or
// refused and per refused topic.
'use strict';
const fs = require('fs');
const https = require('https');
const { WebSocketServer, createWebSocketStream } = require('ws');
const aedes = require('aedes');

function args() {
  const a = { bind: '127.0.0.1', port: 0, maxPayload: 1 << 20 };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const k = argv[i].replace(/^--/, '').replace(/-(.)/g, (_, c) => c.toUpperCase());
    a[k] = argv[i + 1];
  }
  a.port = Number(a.port);
  a.maxPayload = Number(a.maxPayload);
  return a;
}

const opts = args();
const ca = fs.readFileSync(opts.ca);

// Asks the fake cloud whether the presigned address is good.
function verify(host, target) {
  return new Promise((resolve) => {
    const body = JSON.stringify({ host, target });
    const req = https.request(opts.cloud + '/_lab/verify-presigned', {
      method: 'POST', ca, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      timeout: 10000,
    }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        try { resolve(JSON.parse(text)); } catch (e) { resolve({ ok: false, reason: 'unreadable verdict' }); }
      });
    });
    req.on('error', (e) => resolve({ ok: false, reason: 'cloud unreachable: ' + e.message }));
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.end(body);
  });
}

function allowed(identity, topic) {
  const parts = topic.split('/');
  if (parts[0] !== 'client' || parts.length < 4) return false;
  if (identity.startsWith('device-')) {
    const id = identity.slice('device-'.length);
    return (parts[2] === 'device' && parts[3] === id) || parts[2] === id;
  }
  return parts[1] === identity;
}

const broker = aedes();
broker.authorizeSubscribe = (client, sub, done) => {
  if (!allowed(client.identity, sub.topic)) {
    console.error(`subscription refused: ${client.identity} ${sub.topic}`);
    return done(new Error('topic not allowed'));
  }
  done(null, sub);
};
broker.authorizePublish = (client, packet, done) => {
  if (client && !allowed(client.identity, packet.topic)) {
    console.error(`publication refused: ${client.identity} ${packet.topic}`);
    return done(new Error('topic not allowed'));
  }
  done(null);
};

const server = https.createServer({ cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) });
const wss = new WebSocketServer({ noServer: true, maxPayload: opts.maxPayload });
server.on('upgrade', async (req, socket, head) => {
  socket.on('error', () => {});
  const path = req.url.split('?')[0];
  const verdict = path === '/mqtt' ? await verify(req.headers.host || '', req.url)
    : { ok: false, reason: 'not the MQTT path' };
  if (!verdict.ok) {
    console.error(`refused: ${verdict.reason}`);
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    console.error(`accepted: ${verdict.identityId}`);
    const stream = createWebSocketStream(ws);
    stream.on('error', () => {});
    const client = broker.handle(stream, req);
    client.identity = verdict.identityId;
  });
});
server.listen(opts.port, opts.bind, () => {
  console.log(`LISTEN ${server.address().port}`);
});
for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => { broker.close(() => process.exit(0)); setTimeout(() => process.exit(0), 500).unref(); });
}
