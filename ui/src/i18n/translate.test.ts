import { describe, expect, it } from 'vitest';
import { translationEnum } from './fallback';
import { fillValues, makeTranslate, splitSegments } from './translate';

describe('translate', () => {
  it('answers from the loaded table, then the fallback, then nothing', () => {
    const t = makeTranslate({ START_LABEL: 'Starten' });
    expect(t('START_LABEL')).toBe('Starten');
    expect(t('STARTING_TIVORAN')).toBe(translationEnum.STARTING_TIVORAN);
    expect(t('NO_SUCH_KEY')).toBeUndefined();
    expect(t('constructor')).toBeUndefined();
    expect(t('__proto__')).toBeUndefined();
    expect(makeTranslate(null)('CONNECT_TO_WIFI')).toBe('Please <element>connect</element> to WiFi to view signal information.');
  });

  it.each([
    ['All ({count})', { count: 7 }, 'All (7)'],
    ['{a} and {a}', { a: 1 }, '1 and {a}'],
    ['{x}-{y}', { y: 'b', x: 'a' }, 'a-b'],
    ['{v}', { v: '$& $1 $$' }, '$& $1 $$'],
    ['none here', { v: 1 }, 'none here'],
    ['{value} ms', {}, '{value} ms'],
  ])('fillValues(%j, %j) is %j', (text, values, expected) => {
    expect(fillValues(text, values)).toBe(expected);
  });

  it('t with values fills the first occurrence of each placeholder', () => {
    const t = makeTranslate(null);
    expect(t({ id: 'FILTER_ALL_COUNT', values: { count: 7 } })).toBe('All (7)');
    expect(t({ id: 'WIFI_MIMO', values: { wifi: 6, mimoX: 2, mimoY: 2 } })).toBe('WiFi 6, MIMO 2x2');
    expect(t({ id: 'NOPE', values: { a: 1 } })).toBeUndefined();
  });

  it.each([
    ['plain', [{ kind: 'plain', text: 'plain' }]],
    ['a <element>b</element> c', [
      { kind: 'plain', text: 'a ' },
      { kind: 'marked', text: 'b' },
      { kind: 'plain', text: ' c' },
    ]],
    ['<element></element> ago', [
      { kind: 'marked', text: '' },
      { kind: 'plain', text: ' ago' },
    ]],
    ['<element>x</element><element>y</element>', [
      { kind: 'marked', text: 'x' },
      { kind: 'marked', text: 'y' },
    ]],
    // The shortest run: the first closing tag ends the segment.
    ['<element>a</element>b</element>', [
      { kind: 'marked', text: 'a' },
      { kind: 'plain', text: 'b</element>' },
    ]],
    ['1 < 2 <element>open', [{ kind: 'plain', text: '1 < 2 <element>open' }]],
    ['', []],
  ])('splitSegments(%j)', (text, expected) => {
    expect(splitSegments(text)).toEqual(expected);
  });
});
