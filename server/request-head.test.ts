import { describe, expect, it } from 'vitest';
import { HEAD_LIMIT, readHead } from './request-head.ts';

const read = (text: string) => readHead(Buffer.from(text, 'latin1'));
const get = (fields: string) => `GET /r/fd/ HTTP/1.1\r\nHost: x\r\n${fields}\r\n`;

describe('request heads the quick responder takes', () => {
  it('reads the method, the target and the fields it answers by, in any case', () => {
    const text =
      'HEAD /r/fd/?x=1 HTTP/1.1\r\nhOsT: x\r\nACCEPT-ENCODING:  br, gzip \r\n' +
      'If-None-Match: "t"\r\nConnection: Keep-Alive\r\nUser-Agent: a\r\n\r\nGET /';
    expect(read(text)).toEqual({
      method: 'HEAD',
      target: '/r/fd/?x=1',
      acceptEncoding: 'br, gzip',
      ifNoneMatch: '"t"',
      length: text.length - 'GET /'.length,
    });
  });

  it.each([
    ['a bare LF ending a line', 'GET / HTTP/1.1\nHost: x\n\n'],
    ['a bare LF among CRLFs', get('X: a\nY: b\r\n')],
    ['a bare CR', get('X: a\rY: b\r\n')],
    ['a folded line', get('X: a\r\n  b\r\n')],
    ['a space before the colon', get('Host : x\r\n')],
    ['a NUL in a value', get('X: a\0b\r\n')],
    ['a byte above 127', get('X: caf\xe9\r\n')],
    ['another method', 'POST / HTTP/1.1\r\nHost: x\r\n\r\n'],
    ['a method in lower case', 'get / HTTP/1.1\r\nHost: x\r\n\r\n'],
    ['an absolute target', 'GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n'],
    ['the asterisk target', 'GET * HTTP/1.1\r\nHost: x\r\n\r\n'],
    ['HTTP/1.0', 'GET / HTTP/1.0\r\nHost: x\r\n\r\n'],
    ['a blank line before the request', '\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n'],
    ['no Host', 'GET / HTTP/1.1\r\nX: a\r\n\r\n'],
    ['two Hosts', get('Host: y\r\n')],
    ['a Content-Length', get('Content-Length: 0\r\n')],
    ['a Transfer-Encoding', get('transfer-encoding: chunked\r\n')],
    ['an Expect', get('Expect: 100-continue\r\n')],
    ['an Upgrade', get('Upgrade: websocket\r\nConnection: Upgrade\r\n')],
    ['Connection: close', get('Connection: close\r\n')],
    ['two Accept-Encodings', get('Accept-Encoding: br\r\nAccept-Encoding: gzip\r\n')],
    ['two If-None-Matches', get('If-None-Match: "a"\r\nIf-None-Match: "b"\r\n')],
    ['too many fields', get('X: a\r\n'.repeat(100))],
    ['a head over the limit', get(`X: ${'a'.repeat(HEAD_LIMIT)}\r\n`)],
  ])('leaves to node:http a head with %s', (_, text) => {
    expect(read(text)).toBe('other');
  });

  it('waits for the rest of a head that may still be one of its own, and no longer', () => {
    for (const text of ['G', 'HEA', 'GET /', 'GET / HTTP/1.1\r', 'GET / HTTP/1.1\r\nHost: x\r\n']) {
      expect([text, read(text)]).toEqual([text, 'more']);
    }
    for (const text of ['P', 'GEX', 'GET / HTTP/1.1\nHost', 'GET / HTTP/1.1\r\rHost']) {
      expect([text, read(text)]).toEqual([text, 'other']);
    }
    expect(read(`GET /${'a'.repeat(HEAD_LIMIT)}`)).toBe('other');
  });

  it('reads a head that comes a byte at a time as it reads it whole, and finds a bare LF on the way', () => {
    const feed = (text: string) => {
      let checked = 0;
      for (let end = 1; end <= text.length; end++) {
        const reading = readHead(Buffer.from(text.slice(0, end)), 0, checked);
        if (reading !== 'more') return reading;
        checked = end;
      }
      return 'more';
    };
    const whole = get('Accept-Encoding: gzip\r\n');
    expect(feed(whole)).toEqual(read(whole));
    expect(feed(get('X: a\r\nY: b\nZ: c\r\n'))).toBe('other');
    expect(feed('GET / HTTP/1.1\r\nHost: x\r\r\n\r\n')).toBe('other');
  });
});
