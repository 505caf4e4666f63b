// @vitest-environment happy-dom
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { cardHtml, corpusHtml, numbersLine } from '../../site/cards.ts';
import { loadSamples, type Sample } from '../../site/corpus-files.ts';
import { beadDistances, geometryFigure, orbitPoints } from '../../site/figure.ts';
import { compactFragment, embedJson, inlineScriptSource } from '../../site/html.ts';
import { inlinePage } from './inline.ts';
import { homePage, openPage, renderPage, samplePage, type Fragments } from '../../site/pages.ts';

function sample(slug: string, producer: Sample['producer'], over: object = {}): Sample {
  return {
    slug,
    producer,
    repo: `owner/${slug}`,
    url: `https://example.org/owner/${slug}`,
    license: 'MIT',
    codeDir: null,
    doc: {
      repo: `owner/${slug}`,
      commits: [{}, {}, {}],
      signature: { days: 7, size_median: 13.5 },
      correction: { rewrite_rate: 0.285 },
      ...over,
    } as unknown as Sample['doc'],
  };
}

describe('corpus cards', () => {
  it('writes the numbers line from the document as it holds them', () => {
    expect(numbersLine(sample('a', 'human').doc)).toBe(
      '3 commits · 7 days · 13.5 lines/commit · 29 % later rewritten',
    );
  });

  it('escapes the repository name and gives added samples a hidden Remove button', () => {
    const html = cardHtml(sample('x', 'added', { repo: 'a/<img/onerror=1>' }), false);
    expect(html).toContain('<b>onerror=1&gt;</b>');
    expect(html).toContain(
      '<button class="drop" type="button" data-slug="x" title="Remove x" hidden>Remove</button>',
    );
    expect(html).toContain('href="/r/x"');
  });

  const corpus = [sample('fc', 'agentic'), sample('rg', 'human'), sample('fd', 'human')];
  const fragment = '<!-- cards:agentic --><hr><!-- cards:human --><hr><!-- cards:added -->';
  const onCards = (own: string | null) => {
    document.body.innerHTML = corpusHtml(fragment, corpus, own);
    return [...document.querySelectorAll('.card.on a')].map((a) => a.getAttribute('href'));
  };

  it.each([
    ['the home page and the agentic page', 'fc', ['/']],
    ['a control page', 'fd', ['/r/fd']],
    ['the page of a tab document', null, []],
  ])('marks the own card on %s', (_, own, expected) => {
    expect(onCards(own)).toEqual(expected);
  });
});

describe('embedded JSON', () => {
  it('cannot end the script element and still parses to the same value', () => {
    const value = { repo: '</script><script>alert(1)</script>', s: '<!-- & \u2028' };
    const text = embedJson(value);
    expect(text).not.toMatch(/[<>&\u2028]/);
    expect(JSON.parse(text)).toEqual(value);
  });

  it('keeps an inlined script from closing its element', () => {
    expect(inlineScriptSource('a="</script>";b="<!--"')).toBe('a="<\\/script>";b="<\\!--"');
  });
});

describe('pages', () => {
  const template =
    '<title>{{title}}</title><meta content="{{description}}"><link href="{{canonical}}">' +
    '<div id="stage" data-slug="{{slug}}" data-producer="{{producer}}"></div>' +
    '<!-- content:corpus --><script id="doc" type="application/json">{{doc}}</script>';
  const fragments = { corpus: '<!-- cards:agentic -->' } as Fragments;
  const agentic = sample('fc', 'agentic', { repo: 'o/{{title}} & co' });

  it('fills a sample page with its metadata, document and own card', () => {
    document.documentElement.innerHTML = renderPage(
      template,
      samplePage('https://site.test/', agentic),
      fragments,
      [agentic],
    );
    expect(document.title).toBe('o/{{title}} & co · Tessaly');
    expect(document.querySelector('meta')!.getAttribute('content')).toBe(
      'How o/{{title}} & co was produced, read from its first 3 non-merge commits.',
    );
    expect(document.querySelector('link')!.getAttribute('href')).toBe('https://site.test/r/fc/');
    expect(document.getElementById('stage')!.dataset.producer).toBe('agentic');
    expect(JSON.parse(document.getElementById('doc')!.textContent!).repo).toBe('o/{{title}} & co');
    expect(document.querySelector('.card.on b')!.textContent).toBe('{{title}}');
  });

  it('gives the home and open pages their kinds and leaves the open page without a document', () => {
    expect(homePage('https://site.test', agentic)).toMatchObject({
      title: 'Tessaly',
      canonical: 'https://site.test/',
      slug: 'fc',
      producer: 'agentic',
    });
    const open = renderPage(template, openPage('https://site.test'), fragments, [agentic]);
    expect(open).toContain('data-slug="" data-producer="local"');
    expect(open).toContain('<script id="doc" type="application/json"></script>');
    expect(open).toContain('<title>Your repository · Tessaly</title>');
    expect(open).not.toContain('card on');
  });
});

describe('fragments and the one-page form', () => {
  it('drops source formatting but keeps the spaces between words and markers', () => {
    expect(
      compactFragment('<p class="lead">\n  <b>Tap.</b> One\n  two\n</p>\n<!-- cards:x -->'),
    ).toBe('<p class="lead"><b>Tap.</b> One two</p><!-- cards:x -->');
  });

  it('inlines same-origin sheets, scripts and their url() references', () => {
    const files: Record<string, string> = {
      '/a.css': 'b{background:url(/i.svg)}',
      '/i.svg': '<svg/>',
      '/m.js': 'x("</script>")',
    };
    const read = (p: string) => (p in files ? Buffer.from(files[p]) : undefined);
    const warnings: string[] = [];
    const html = inlinePage(
      '<link rel="stylesheet" href="/a.css" /><script type="module" src="/m.js"></script>' +
        '<script src="/gone.js"></script>',
      read,
      (w) => warnings.push(w),
    );
    expect(html).toContain('<style>b{background:url(data:image/svg+xml;base64,');
    expect(html).toContain('<script type="module">x("<\\/script>")</script>');
    expect(html).toContain('<script src="/gone.js"></script>');
    expect(warnings).toHaveLength(1);
  });
});

describe('geometry figure', () => {
  it('spaces 25 beads as a burst, a pause and a steady pace over the axis length', () => {
    const d = beadDistances();
    expect(d).toHaveLength(25);
    expect(d[15] - d[14]).toBeCloseTo(3.37);
    expect(d[16] - d[15]).toBeCloseTo(17.5);
    expect(d[24] - d[23]).toBeCloseTo(8.44);
    expect(d[24]).toBeCloseTo(166.8 - 31.2, 0);
  });

  it('keeps each orbit inside its vertical span', () => {
    const ys = orbitPoints(126, 49, 160).map(([, y]) => y);
    expect(ys).toHaveLength(96);
    expect(Math.min(...ys)).toBeCloseTo(49, 5);
    expect(Math.max(...ys)).toBeCloseTo(160, 5);
  });

  it('draws the parts with their classes inside a 300 by 190 view', () => {
    document.body.innerHTML = geometryFigure();
    const svg = document.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 300 190');
    expect(svg.querySelectorAll('.o')).toHaveLength(3);
    expect(svg.querySelectorAll('.bead')).toHaveLength(25);
    expect(svg.querySelectorAll('.tick')).toHaveLength(3);
    expect(svg.querySelector('title')!.textContent).toMatch(/^A helical time axis/);
  });
});

describe('corpus files', () => {
  it('skips a listed sample without a document, with a warning', () => {
    const dir = mkdtempSync(join(tmpdir(), 'corpus-'));
    const entry = (slug: string) => ({
      slug,
      producer: 'human',
      repo: `o/${slug}`,
      url: '',
      license: '',
    });
    writeFileSync(join(dir, 'corpus.json'), JSON.stringify([entry('kept'), entry('missing')]));
    mkdirSync(join(dir, 'kept'));
    writeFileSync(join(dir, 'kept', 'measurement.json'), JSON.stringify({ repo: 'o/kept' }));
    const warnings: string[] = [];
    const samples = loadSamples(dir, (w) => warnings.push(w));
    expect(samples.map((s) => [s.slug, s.codeDir])).toEqual([['kept', null]]);
    expect(warnings).toEqual(['pagebuild: missing has no measurement.json; skipped']);
  });
});
