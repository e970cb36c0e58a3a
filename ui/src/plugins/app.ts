// The page side of the shell's application and process plugins.
import { shellIpc, type Ipc } from './shell';

// The application's version, "1.3.0".
export const getVersion = (ipc: Ipc = shellIpc) => ipc.invoke<string>('plugin:app|version');

// Ends the application with the code; the promise is never resolved.
export const exit = (code = 0, ipc: Ipc = shellIpc) => ipc.invoke<never>('plugin:process|exit', { code });

// Starts the shell afresh with its arguments; rejects when it cannot, else never resolves.
export const relaunch = (ipc: Ipc = shellIpc) => ipc.invoke<never>('plugin:process|restart');
