import { describe, expect, it } from 'vitest';
import type { Ipc } from '../plugins/shell';
import { support6Ghz } from './support6Ghz';

// The drivers listing as the scope's program prints it after its filter for "6 GHz".
const SIX_GHZ_LINE = '    Radio types supported     : 802.11b 802.11g 802.11n 802.11a 802.11ac 802.11ax 6 GHz\r\n';

function shell(answer: () => unknown) {
  const calls: Array<[string, unknown]> = [];
  const ipc: Ipc = {
    invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return answer() as T;
    },
    channel: () => ({ id: 0, close() {} }),
  };
  const lines: string[] = [];
  return { ipc, calls, lines, log: { info: (t: string) => lines.push(t), error: (t: string) => lines.push(t) } };
}

describe('support6Ghz', () => {
  it.each([
    ['a driver line naming 6 GHz', { code: 0, stdout: SIX_GHZ_LINE, stderr: '' }, true, []],
    ['no line: the filter found nothing', { code: 1, stdout: '', stderr: '' }, false, []],
    ['no WLAN service: error output only', { code: 1, stdout: '', stderr: 'The Wireless AutoConfig Service (wlansvc) is not running.\r\n' }, false, ['win-6ghz-support: The Wireless AutoConfig Service (wlansvc) is not running.\r\n']],
    ['lines and a warning together', { code: 0, stdout: SIX_GHZ_LINE, stderr: 'warning' }, true, ['win-6ghz-support: warning']],
  ])('%s', async (_, out, want, logged) => {
    const s = shell(() => out);
    expect(await support6Ghz(s.ipc, s.log)).toBe(want);
    expect(s.calls).toEqual([['plugin:shell|execute', { program: 'win-6ghz-support', args: [] }]]);
    expect(s.lines).toEqual(logged);
  });

  it('takes a refused run for no 6 GHz and logs it', async () => {
    const s = shell(() => {
      throw 'program not allowed by the scope: win-6ghz-support';
    });
    expect(await support6Ghz(s.ipc, s.log)).toBe(false);
    expect(s.lines).toEqual(['win-6ghz-support: program not allowed by the scope: win-6ghz-support']);
  });
});
