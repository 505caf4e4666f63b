import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { readConfig } from './config.ts';

function file(value: unknown): string {
  const path = join(mkdtempSync(join(tmpdir(), 'tessaly-config-')), 'server.json');
  writeFileSync(path, JSON.stringify(value));
  return path;
}

describe('server settings', () => {
  it('leaves adding and removing off unless the operator turns them on', () => {
    const config = readConfig({});
    expect(config.allowedHosts).toEqual([]);
    expect(config.token).toBeNull();
  });

  it('reads one file, with the environment winning over it', () => {
    const path = file({ port: 9000, allowedHosts: ['https://github.com'], queueLength: 2 });
    const config = readConfig({
      TESSALY_SERVER_CONFIG: path,
      TESSALY_PORT: '9100',
      TESSALY_ALLOWED_HOSTS: 'https://codeberg.org, http://127.0.0.1:8418',
      TESSALY_CLIENT_HEADER: 'X-Forwarded-For',
    });
    expect(config).toMatchObject({
      port: 9100,
      queueLength: 2,
      allowedHosts: ['https://codeberg.org', 'http://127.0.0.1:8418'],
      clientHeader: 'x-forwarded-for',
    });
  });

  it.each([
    [{ TESSALY_ALLOWED_HOSTS: 'http://github.com' }, 'TESSALY_ALLOWED_HOSTS'],
    [{ TESSALY_ALLOWED_HOSTS: 'https://10.1.2.3' }, 'TESSALY_ALLOWED_HOSTS'],
    [{ TESSALY_ADMIN_TOKEN: 'short' }, 'TESSALY_ADMIN_TOKEN: use at least 16 characters'],
    [{ TESSALY_WORKERS: '0' }, 'TESSALY_WORKERS: expected a whole number from 1 to 64'],
    [{ TESSALY_JOB_SECONDS: '1.5' }, 'TESSALY_JOB_SECONDS'],
  ])('refuses %o naming the setting', (env, message) => {
    expect(() => readConfig(env)).toThrow(message);
  });
});
