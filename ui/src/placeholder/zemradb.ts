// Stand-in for the device database: no database, an empty name map.
export type Zemradb = Record<string, unknown>;

export async function syncZemradb(): Promise<Zemradb | undefined> {
  return undefined;
}

export function calculateNameToIdMap(_db: Zemradb): Record<string, string> {
  return {};
}

// No picture cache yet: every picture address is the empty text, as after a failed lookup.
export async function getIconPath(_idOrModel: unknown): Promise<string> {
  return '';
}
