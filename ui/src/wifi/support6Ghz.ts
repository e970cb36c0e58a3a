// Whether the Wi-Fi adapter's driver reports 6 GHz: the shell scope's "win-6ghz-support"
// lists the drivers filtered for "6 GHz", so any line at all means yes.
import { failureText, log as pageLog, type Logger } from '../api/client';
import { shellIpc, type Ipc } from '../plugins/shell';

// The shell plugin's answer of a finished program.
interface ChildProcess {
  code: number | null;
  stdout: string;
  stderr: string;
}

export async function support6Ghz(ipc: Ipc = shellIpc, log: Logger = pageLog): Promise<boolean> {
  try {
    const out = await ipc.invoke<ChildProcess>('plugin:shell|execute', { program: 'win-6ghz-support', args: [] });
    if (out?.stderr) log.error(`win-6ghz-support: ${out.stderr}`);
    return typeof out?.stdout === 'string' && out.stdout !== '';
  } catch (e) {
    // A refused or failed run tells nothing of the adapter: no 6 GHz.
    log.error(`win-6ghz-support: ${failureText(e)}`);
    return false;
  }
}
