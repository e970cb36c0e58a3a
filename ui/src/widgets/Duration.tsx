// The running elapsed-time text: how long a VPN connection has been up, how long ago an access
// point was last connected.
import { useEffect, useState } from 'react';
import { useLocalization, type TranslateFn } from '../i18n';

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
// Calendar-free units, as a duration (not a date span) is normalised: a month of 30 days, a
// year of 365.
const MONTH = 30 * DAY;
const YEAR = 365 * DAY;

const UNITS = [
  ['year', YEAR],
  ['month', MONTH],
  ['day', DAY],
  ['hour', HOUR],
  ['minute', MINUTE],
  ['second', SECOND],
] as const;

export const DURATION_TICK_MS = 1000;

function unitFormat(locale: string, unit: string): Intl.NumberFormat {
  try {
    return new Intl.NumberFormat(locale, { style: 'unit', unit, unitDisplay: 'short' });
  } catch {
    return new Intl.NumberFormat('en', { style: 'unit', unit, unitDisplay: 'short' });
  }
}

// The text of a duration in milliseconds: "a few seconds" under a minute, else its whole
// years down to seconds in the language's short unit names, the empty ones left out.
export function humanize(dur: number, t: TranslateFn, locale: string): string {
  if (!(dur >= MINUTE)) return t('FEW_SECONDS') ?? 'a few seconds';
  let rest = Math.floor(dur);
  const parts: string[] = [];
  for (const [unit, size] of UNITS) {
    const n = Math.floor(rest / size);
    rest -= n * size;
    if (n > 0) parts.push(unitFormat(locale, unit).format(n));
  }
  return parts.join(' ');
}

// Counts on its own timer from the moment `since` was given: the text catches up with the
// clock only when `since` changes.
export function Duration({ since }: { since: number }) {
  const { t, language } = useLocalization();
  const [dur, setDur] = useState(() => Date.now() - since);
  const [from, setFrom] = useState(since);
  if (from !== since) {
    setFrom(since);
    setDur(Date.now() - since);
  }
  useEffect(() => {
    const timer = setInterval(() => setDur((d) => d + DURATION_TICK_MS), DURATION_TICK_MS);
    return () => clearInterval(timer);
  }, [since]);
  return <span data-kit="Duration">{humanize(dur, t, language) + ' '}</span>;
}
