// Injected by the shell at document creation, after qwebchannel.js.
import { createInvoker, type BridgeObject } from './bridge';

declare const QWebChannel: new (
  transport: unknown,
  ready: (channel: { objects: { tivoranBridge: BridgeObject } }) => void,
) => unknown;
declare const qt: { webChannelTransport: unknown };

const invoker = createInvoker();
Object.defineProperty(window, '__TIVORAN_IPC__', {
  value: Object.freeze({ invoke: invoker.invoke, channel: invoker.channel }),
  writable: false,
  configurable: false,
});
new QWebChannel(qt.webChannelTransport, (channel) => invoker.attach(channel.objects.tivoranBridge));
