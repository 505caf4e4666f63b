// Runs the measuring engine on one clone address in a scratch folder of its own, with an emptied
// environment, git held to the one scheme of the address and no redirect followed, and turns its
// progress lines into short stage sentences. Stopping kills the engine's whole process group.
import { spawn } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { engineHome, type EngineGroups } from './engine-groups.ts';
import { JobFailure } from './queue.ts';

export interface EngineRun {
  python: string;
  engine: string;
  url: string;
  name: string;
  maxCommits: number;
  /** Empty folder the engine writes into; its clone and temporary files go there too. */
  folder: string;
  /** Where the engine's process group is noted while it runs. */
  groups?: EngineGroups;
}

const STDERR_CAP = 64 * 1024;
const KILL_AFTER_MS = 3000;

function engineEnv(folder: string, url: string): NodeJS.ProcessEnv {
  const scheme = url.slice(0, url.indexOf(':'));
  return {
    PATH: process.env.PATH ?? '/usr/bin:/bin',
    HOME: engineHome(folder),
    TMPDIR: join(folder, 'tmp'),
    LANG: 'C.UTF-8',
    PYTHONDONTWRITEBYTECODE: '1',
    PYTHONUTF8: '1',
    GIT_TERMINAL_PROMPT: '0',
    // git may speak only the address's own scheme (no submodule or helper protocols).
    GIT_ALLOW_PROTOCOL: scheme,
  };
}

const STEP_WORDS: Record<string, string> = {
  files: 'reading the files',
  commits: 'reading the commits',
  whitespace: 'telling whitespace from substance',
  functions: 'finding the functions',
  writing: 'writing the code histories',
};

/**
 * The stage sentence a progress line starts, or null when it only moves the stage under way,
 * repeats what the visitor knows, or names a path of this machine (the closing "[done] …").
 */
export function stageOf(line: string, last: string | null): string | null {
  const text = line.trim();
  let stage: string | null = null;
  const step = /^\[(\d)\/(\d)\] (\w+) \d+\/\d+$/.exec(text);
  const window = /^\[window\] (\d+) commits?$/.exec(text);
  if (/^cloning \d+%$/.test(text)) stage = 'Cloning the repository';
  else if (step) stage = `Step ${step[1]} of ${step[2]}: ${STEP_WORDS[step[3]] ?? step[3]}`;
  else if (window) stage = `Measuring its first ${window[1]} commits`;
  return stage !== null && stage !== last ? stage : null;
}

/** The sentence a failed run gives the visitor; the engine's own words stay in the log. */
export function failureOf(stderr: string, url: string): string {
  const last = stderr.trim().split('\n').pop() ?? '';
  if (last.startsWith('tessaly: could not clone')) return `Could not clone ${url}.`;
  if (/^tessaly: the repository('s history)? has no commits/.test(last)) {
    return `${last.slice('tessaly: '.length)}.`.replace(/^t/, 'T');
  }
  return 'The measurement failed.';
}

export async function runEngine(
  run: EngineRun,
  say: (stage: string) => void,
  signal: AbortSignal,
  log: (line: string) => void = console.error,
): Promise<void> {
  await mkdir(engineHome(run.folder), { recursive: true });
  await mkdir(join(run.folder, 'tmp'), { recursive: true });
  signal.throwIfAborted();
  const args = [
    ...['-I', '-B', '-u', '-X', 'utf8', run.engine, run.url],
    ...['--out', join(run.folder, 'measurement.html'), '--keep-json', '--no-open'],
    ...['--code-dir', join(run.folder, 'code')],
    ...['--max-commits', String(run.maxCommits), '--name', run.name, '--no-redirects'],
  ];
  const child = spawn(run.python, args, {
    cwd: run.folder,
    env: engineEnv(run.folder, run.url),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const pgid = child.pid;
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk: string) => {
    if (stderr.length < STDERR_CAP) stderr += chunk;
  });
  let last: string | null = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    const stage = stageOf(line, last);
    if (stage) say((last = stage));
  });

  const group = (sig: NodeJS.Signals) => {
    try {
      if (child.pid) process.kill(-child.pid, sig);
    } catch {
      // already gone
    }
  };
  try {
    if (pgid) run.groups?.started(pgid, run.folder);
  } catch (error) {
    // An engine the server could not note down would outlive a crash: it does not run.
    group('SIGKILL');
    throw error;
  }
  let killer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    // The engine removes its clone on SIGTERM; what is left after a grace period is killed.
    group('SIGTERM');
    killer = setTimeout(() => group('SIGKILL'), KILL_AFTER_MS);
  };
  signal.addEventListener('abort', stop, { once: true });
  const status = await new Promise<number | null>((done, fail) => {
    child.once('error', fail);
    child.once('close', (code) => done(code));
  }).finally(() => {
    signal.removeEventListener('abort', stop);
    clearTimeout(killer);
    // Workers the engine left behind in its group go with it.
    if (signal.aborted) group('SIGKILL');
    if (pgid) run.groups?.ended(pgid);
  });
  signal.throwIfAborted();
  if (status !== 0) {
    log(`engine on ${run.url} ended with ${status}:\n${stderr.trim()}`);
    throw new JobFailure(failureOf(stderr, run.url));
  }
}
