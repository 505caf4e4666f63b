// The process groups of the engines this server runs, one small file each in {data}/engines/,
// so that a server killed without a chance to stop them ends them when it starts again. A group
// is ended only when one of its processes still carries the environment this server gave it
// (its HOME inside the job's scratch folder), so a process id reused since is left alone.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';

const GROUP_FILE = /^\d+$/;

/** The HOME an engine run in `folder` is given; engine-run.ts sets it, this finds it again. */
export const engineHome = (folder: string) => join(folder, 'home');

export class EngineGroups {
  constructor(readonly dir: string) {}

  /** Notes a group as it starts; written at once, as the server may die the next moment. */
  started(pgid: number, folder: string): void {
    mkdirSync(this.dir, { recursive: true });
    writeFileSync(join(this.dir, String(pgid)), folder);
  }

  ended(pgid: number): void {
    rmSync(join(this.dir, String(pgid)), { force: true });
  }

  /** Ends every group a previous run left running; returns the group ids it ended. */
  async endLeftovers(log: (line: string) => void): Promise<number[]> {
    let names: string[];
    try {
      names = readdirSync(this.dir).filter((n) => GROUP_FILE.test(n));
    } catch {
      return [];
    }
    const ended: number[] = [];
    for (const name of names) {
      const pgid = Number(name);
      const folder = readFileSync(join(this.dir, name), 'utf8');
      if (await groupIsOurs(pgid, folder)) {
        try {
          process.kill(-pgid, 'SIGKILL');
          ended.push(pgid);
          log(`start-up: ended engine process group ${pgid} that a previous run left in ${folder}`);
        } catch {
          // gone meanwhile
        }
      }
      this.ended(pgid);
    }
    return ended;
  }
}

/** Whether a live process of group `pgid` still has the HOME of the engine run in `folder`. */
async function groupIsOurs(pgid: number, folder: string): Promise<boolean> {
  const mark = `\0HOME=${engineHome(folder)}\0`;
  for (const pid of await liveGroupMembers(pgid)) {
    const environ = await readFile(`/proc/${pid}/environ`, 'latin1').catch(() => '');
    if (`\0${environ}`.includes(mark)) return true;
  }
  return false;
}

/** The processes of group `pgid` that still run (not the ended ones nobody reaped yet). */
export async function liveGroupMembers(pgid: number): Promise<number[]> {
  const pids = (await readdir('/proc').catch(() => [] as string[])).filter((n) => /^\d+$/.test(n));
  const members: number[] = [];
  for (const pid of pids) {
    const stat = await readFile(`/proc/${pid}/stat`, 'latin1').catch(() => '');
    // "pid (command) state ppid pgrp …": the command may hold blanks and parentheses.
    const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(group) === pgid && state !== 'Z') members.push(Number(pid));
  }
  return members;
}
