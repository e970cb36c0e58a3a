// Amounts of bytes or bits with a unit prefix, as the speed gauges show them.

export type ByteKind = 'bytes' | 'bytesPerSecond' | 'bits' | 'bitrate' | 'frames' | (string & {});
export type PrefixSystem = 'SI' | 'IEC' | (string & {});

const PREFIXES: Record<string, { prefixes: string[]; base: number }> = {
  SI: { prefixes: ['', 'K', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'], base: 1000 },
  IEC: { prefixes: ['', 'Ki', 'Mi', 'Gi', 'Ti', 'Pi', 'Ei', 'Zi', 'Yi'], base: 1024 },
};
const OTHER = { prefixes: ['', 'K', 'M', 'G'], base: 1024 };

export class ByteValue {
  readonly value: number;
  readonly unit: string;
  readonly power: number;

  constructor(
    readonly amount: number,
    readonly kind: ByteKind = 'bytes',
    readonly system: PrefixSystem = 'SI',
    fixedPower?: number,
  ) {
    const { prefixes, base } = PREFIXES[system] ?? OTHER;
    const isBytes = kind === 'bytes' || kind === 'bytesPerSecond';
    const v = isBytes ? amount : 8 * amount;
    const suffix = kind === 'bitrate' ? 'ps' : kind === 'bytesPerSecond' ? '/s' : kind === 'frames' ? 'E' : '';
    // From 99.95 % of the next power upwards a value already takes that power.
    const natural = Math.floor((Math.log(Math.abs(v)) - Math.log(1 - 1 / (2 * base))) / Math.log(base));
    this.power = fixedPower ?? Math.min(prefixes.length - 1, Math.max(0, Number.isFinite(natural) ? natural : 0));
    this.value = v / base ** this.power;
    this.unit = (prefixes[this.power] ?? '') + (isBytes ? 'B' : 'b') + suffix;
  }

  toString(): string {
    if (!Number.isFinite(this.amount)) return '';
    if (this.power === 0) return `${Math.round(this.value)} ${this.unit}`;
    const decimals = Math.max(0, 2 - Math.floor(Math.log10(Math.max(Math.abs(this.value), 1))));
    return `${this.value.toFixed(decimals)} ${this.unit}`;
  }

  valueOf(): number {
    return this.amount;
  }
}
