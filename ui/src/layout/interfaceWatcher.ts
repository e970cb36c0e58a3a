// Which interfaces changed since the last list: a new address, a new name, a new or a removed
// interface. Their device lists are emptied and the discovery restarted.
import type { Interface } from '../wifi/records';

export function interfaceFingerprint(ifc: Interface): string {
  const addresses = Array.isArray(ifc.address) ? ifc.address : [];
  return `${ifc.name ?? ''},${addresses.join(',')}`;
}

export interface InterfaceChanges {
  marked: string[];
  fingerprints: Record<string, string>;
  lines: string[];
}

export function interfaceChanges(interfaces: Interface[], saved: Record<string, string>): InterfaceChanges {
  const fingerprints: Record<string, string> = {};
  const marked: string[] = [];
  const lines: string[] = [];
  for (const ifc of interfaces) {
    const fp = interfaceFingerprint(ifc);
    fingerprints[ifc.id] = fp;
    const old = Object.prototype.hasOwnProperty.call(saved, ifc.id) ? saved[ifc.id] : undefined;
    if (old !== fp) {
      lines.push(`Clearing discovered devices on ifc ${ifc.id}, changed from '${old ?? ''}' to '${fp}'`);
      marked.push(ifc.id);
    }
  }
  for (const id of Object.keys(saved)) {
    if (!Object.prototype.hasOwnProperty.call(fingerprints, id)) {
      lines.push(`Interface ${id} removed, clearing devices`);
      marked.push(id);
    }
  }
  return { marked, fingerprints, lines };
}

function isWireless(ifc: Interface): boolean {
  const w = ifc.wireless;
  return !!w && !!(w.ssid || w.bssid || w.channel || w.frequency);
}

// A marked interface that is gone or wireless may have been the Wi-Fi link.
export function didWifiInterfaceChange(changedIfcIds: string[], interfaces: Interface[]): boolean {
  return changedIfcIds.some((id) => {
    const ifc = interfaces.find((i) => i.id === id);
    return !ifc || isWireless(ifc);
  });
}
