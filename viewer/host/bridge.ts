// The desktop host's bridge as the pages see it: the commands it answers, how a page calls one,
// and the bridge object, present on the page exactly when it runs inside the app.

/** Every command the host's command table answers (host/README.md says what each does). */
export const HOST_COMMANDS = [
  'code_file',
  'export_finished',
  'export_job',
  'export_report',
  'last_measurement',
  'measure',
  'measure_cancel',
  'measurements',
  'open_link',
  'open_measurement',
  'pick_folder',
  'read_measurement',
  'record_drop',
  'record_export',
  'record_start',
  'record_stop',
  'remove_measurement',
  'save_export',
  'save_measurement',
  'update_install',
  'update_recheck',
  'update_state',
] as const;

export type HostCommand = (typeof HOST_COMMANDS)[number];

/** Calls a host command by name with named arguments. */
export type HostInvoke = (command: HostCommand, args: Record<string, unknown>) => Promise<unknown>;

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
