// The desktop host's bridge object, present on the page exactly when it runs inside the app.
import type { HostInvoke } from '../../lib/code/index.ts';

export interface HostChannel {
  onmessage: ((message: string) => void) | null;
}

export interface HostBridge {
  invoke: HostInvoke;
  Channel: new () => HostChannel;
}

/** The host's message for a failed command: a sentence meant to be shown unchanged. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  return error instanceof Error ? error.message : String(error);
}
