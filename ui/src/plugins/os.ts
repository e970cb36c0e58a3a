// The page side of the shell's OS plugin. The platform answers as the Windows build does
// ("windows", executables "exe"); version, architecture, locale and host name are the machine's.
import { shellIpc, type Ipc } from './shell';

export const platform = (ipc: Ipc = shellIpc) => ipc.invoke<string>('plugin:os|platform');
export const type = (ipc: Ipc = shellIpc) => ipc.invoke<string>('plugin:os|os_type');
export const family = (ipc: Ipc = shellIpc) => ipc.invoke<string>('plugin:os|family');
export const exeExtension = (ipc: Ipc = shellIpc) => ipc.invoke<string>('plugin:os|exe_extension');
// "x86_64", "aarch64", ...
export const arch = (ipc: Ipc = shellIpc) => ipc.invoke<string>('plugin:os|arch');
export const version = (ipc: Ipc = shellIpc) => ipc.invoke<string>('plugin:os|version');
export const locale = (ipc: Ipc = shellIpc) => ipc.invoke<string | null>('plugin:os|locale');
export const hostname = (ipc: Ipc = shellIpc) => ipc.invoke<string | null>('plugin:os|hostname');
