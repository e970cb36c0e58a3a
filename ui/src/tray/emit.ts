// The pop-up's requests to the main window, its only listener.
import { failureText, log } from '../api/client';
import { emitWindowEvent, type WindowEvents } from '../events/windowEvents';

export function emitToMain<K extends 'page-change' | 'connection' | 'app-close-requested'>(event: K, payload: WindowEvents[K]) {
  emitWindowEvent(event, payload).catch((e: unknown) => log.error(`Failed to send ${event}: ${failureText(e)}`));
}
