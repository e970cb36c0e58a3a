// The page side of the shell's message dialog.
import { shellIpc, type Ipc } from './shell';

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  buttons?: 'Ok' | 'OkCancel' | 'YesNo' | 'YesNoCancel';
}

export type ChosenButton = 'Ok' | 'Cancel' | 'Yes' | 'No';

// Resolves with the button the user chose; closing the box counts as No or Cancel.
export function message(text: string, options: MessageOptions = {}, ipc: Ipc = shellIpc): Promise<ChosenButton> {
  return ipc.invoke<ChosenButton>('plugin:dialog|message', { message: text, ...options });
}

// A Yes/No question; true only for Yes.
export async function ask(text: string, options: Omit<MessageOptions, 'buttons'> = {}, ipc: Ipc = shellIpc): Promise<boolean> {
  return (await message(text, { ...options, buttons: 'YesNo' }, ipc)) === 'Yes';
}
