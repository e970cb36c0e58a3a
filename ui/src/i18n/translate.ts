// Key lookup with the English fallback, placeholders and marked segments.
import { translationEnum } from './fallback';
import type { TranslationKey, TranslationTable } from './keys';

const hasOwn = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

export type Values = Record<string, unknown>;
export type Message = string | { id: string; values?: Values };
export type TranslateFn = (message: Message) => string | undefined;

// For each name in the map's order, only the first "{name}" is replaced.
export function fillValues(text: string, values?: Values): string {
  if (!values) return text;
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    out = out.replace(`{${name}}`, () => String(value));
  }
  return out;
}

function lookup(table: Partial<TranslationTable> | null, key: string): string | undefined {
  if (table && hasOwn(table, key)) return table[key as TranslationKey];
  if (hasOwn(translationEnum, key)) return translationEnum[key as TranslationKey];
  return undefined;
}

export function makeTranslate(table: Partial<TranslationTable> | null): TranslateFn {
  return (message) => {
    if (typeof message === 'string') return lookup(table, message);
    const text = lookup(table, message.id);
    return text === undefined ? undefined : fillValues(text, message.values);
  };
}

export type Segment = { kind: 'plain'; text: string } | { kind: 'marked'; text: string };

const OPEN = '<element>';
const CLOSE = '</element>';

// Left to right: "<element>", the shortest run up to the next "</element>", and that tag is
// a marked segment; a run without "<" is plain. A "<" that opens no marked segment stays text.
export function splitSegments(text: string): Segment[] {
  const out: Segment[] = [];
  let plain = '';
  let i = 0;
  while (i < text.length) {
    if (text.startsWith(OPEN, i)) {
      const end = text.indexOf(CLOSE, i + OPEN.length);
      if (end >= 0) {
        if (plain) out.push({ kind: 'plain', text: plain });
        plain = '';
        out.push({ kind: 'marked', text: text.slice(i + OPEN.length, end) });
        i = end + CLOSE.length;
        continue;
      }
    }
    plain += text[i];
    i++;
  }
  if (plain) out.push({ kind: 'plain', text: plain });
  return out;
}
