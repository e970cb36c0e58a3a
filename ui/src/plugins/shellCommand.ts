// The page side of the shell plugin: the named programs of the shell scope (window "main"
// only; the shell checks the name and the arguments before anything starts) and links handed
// to the system's default handler.
import { shellIpc, type Ipc } from './shell';

export interface ChildProcess {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}

// Runs a named command of the scope ("win-ping", "win-6ghz-support", ...) and waits for it.
export function executeCommand(name: string, args: string[] = [], ipc: Ipc = shellIpc): Promise<ChildProcess> {
  return ipc.invoke<ChildProcess>('plugin:shell|execute', { program: name, args });
}

// Opens a web, mail or telephone link with the system's handler.
export function openLink(url: string, ipc: Ipc = shellIpc): Promise<void> {
  return ipc.invoke<void>('plugin:shell|open', { path: url });
}
