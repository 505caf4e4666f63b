import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { engineApplication } from './engine-app.ts';

function fakeEngine(): string {
  const dir = mkdtempSync(join(tmpdir(), 'tessaly-engine-app-'));
  mkdirSync(join(dir, 'tessaly_engine', 'sub', '__pycache__'), { recursive: true });
  writeFileSync(join(dir, 'tessaly_engine', '__init__.py'), '');
  writeFileSync(join(dir, 'tessaly_engine', 'sub', '__init__.py'), 'WORD = "ünïcode"\n');
  writeFileSync(join(dir, 'tessaly_engine', 'sub', '__pycache__', 'x.pyc'), 'stale');
  writeFileSync(join(dir, 'tessaly_engine', 'notes.txt'), 'not packed');
  writeFileSync(
    join(dir, 'tessaly.py'),
    [
      'import os, sys',
      'import tessaly_engine',
      'from tessaly_engine import sub',
      'here = os.path.dirname(os.path.dirname(tessaly_engine.__file__))',
      'page = sub.__loader__.get_data(os.path.join(here, "viewer-template.html")).decode()',
      'ref = sub.__loader__.get_data(os.path.join(here, "corpus-reference.json")).decode()',
      'print(sub.WORD, page, ref, sys.flags.isolated)',
    ].join('\n'),
  );
  return dir;
}

describe('the engine as one zip application', () => {
  it('runs isolated from an empty folder and reads the template and reference it carries', () => {
    const engine = fakeEngine();
    const app = engineApplication('<p>viewer</p>', '{"controls":{}}', engine);
    expect(app.subarray(0, 23).toString()).toBe('#!/usr/bin/env python3\n');
    const dir = mkdtempSync(join(tmpdir(), 'tessaly-download-'));
    writeFileSync(join(dir, 'tessaly.py'), app);
    const out = execFileSync('/usr/bin/python3', ['-I', 'tessaly.py'], { cwd: dir }).toString();
    expect(out.trim()).toBe('ünïcode <p>viewer</p> {"controls":{}} 1');
    const names = execFileSync('/usr/bin/python3', [
      '-c',
      'import sys, zipfile; print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))',
      join(dir, 'tessaly.py'),
    ]).toString();
    expect(names.trim()).toBe(
      "['__main__.py', 'corpus-reference.json', 'tessaly_engine/__init__.py', 'tessaly_engine/sub/__init__.py', 'viewer-template.html']",
    );
  });

  it('gives the same bytes for the same files', () => {
    const engine = fakeEngine();
    expect(engineApplication('t', 'r', engine).equals(engineApplication('t', 'r', engine))).toBe(
      true,
    );
  });
});
