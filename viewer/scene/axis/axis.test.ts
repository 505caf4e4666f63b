import { describe, expect, it } from 'vitest';
import { createCamera, View } from '../camera/camera.ts';
import { RecordingPainter } from '../testing.ts';
import { beadMarks, drawAxis, drawHourRing } from './draw.ts';
import { visibleCommits } from './visible.ts';
import {
  BEAD_RIM,
  BEAD_STRIDE,
  beadCapacity,
  helixCount,
  helixRecords,
  HELIX_STRIDE,
  writeBeadRecords,
} from './records.ts';
import {
  axialPositions,
  beadTable,
  commitTimes,
  dayTicks,
  HELIX_PIECES,
  timeOffsetMinutes,
  timeToAxial,
  VERTICAL_SCALE,
} from './timeline.ts';

const INK = [37, 49, 58] as const;
const GREEN = [90, 154, 92] as const;

function viewAt(dist = 1, size = 940, pitch = 0) {
  const view = new View({ ...createCamera(), dist, pitch });
  view.prepare(size, size);
  return view;
}

describe('axial positions and time', () => {
  it('adds log2(1 + gap) per commit and nothing for a missing or negative gap', () => {
    const axial = axialPositions([{ gap: null }, { gap: 1 }, { gap: -30 }, { gap: 3 }, {}]);
    expect(Array.from(axial)).toEqual([0, 1, 1, 3, 3]);
  });

  it.each([
    ['2016-02-27T11:07:26-05:00', -300],
    ['2016-02-27T11:07:26+05:30', 330],
    ['2016-02-27T11:07:26Z', 0],
  ])('reads the offset of %s as %d minutes', (t, minutes) => {
    expect(timeOffsetMinutes(t)).toBe(minutes);
  });

  it('places an instant after the last commit at or before it, compressed like a gap', () => {
    const times = commitTimes([
      { t: '2024-01-01T00:00:00Z' },
      { t: '2024-01-01T00:03:00Z' },
      { t: '2024-01-01T01:00:00Z' },
    ]);
    const axial = Float64Array.from([0, 2, 5]);
    expect(timeToAxial(times, axial, Date.parse('2023-12-31T00:00:00Z'))).toBe(0);
    expect(timeToAxial(times, axial, times[0])).toBe(0);
    expect(timeToAxial(times, axial, times[1])).toBe(2);
    expect(timeToAxial(times, axial, times[1] + 7 * 60000)).toBeCloseTo(5, 9);
    expect(timeToAxial(times, axial, times[2] + 60000)).toBeCloseTo(6, 9);
  });
});

function ticksFor(first: string, last: string) {
  const times = commitTimes([{ t: first }, { t: last }]);
  const axial = Float64Array.from([0, 20]);
  return dayTicks(times, axial, timeOffsetMinutes(first));
}

describe('day ticks', () => {
  it('keeps every fourth of 35 midnights: 9 ticks', () => {
    const ticks = ticksFor('2024-01-01T12:00:00Z', '2024-02-05T12:00:00Z');
    expect(ticks.map((t) => t.label)).toEqual([
      'Jan 2',
      'Jan 6',
      'Jan 10',
      'Jan 14',
      'Jan 18',
      'Jan 22',
      'Jan 26',
      'Jan 30',
      'Feb 3',
    ]);
  });

  it.each([
    ['2024-01-01T12:00:00Z', '2024-01-11T12:00:00Z', 10],
    ['2024-01-01T01:00:00Z', '2024-01-01T23:00:00Z', 0],
    ['2024-01-01T00:00:00Z', '2024-01-01T05:00:00Z', 1],
  ])('from %s to %s has %d ticks', (first, last, n) => {
    expect(ticksFor(first, last)).toHaveLength(n);
  });

  it("uses the first commit's offset for local midnights", () => {
    // 20:00 at -05:00 is 01:00Z; the local midnight that follows is 05:00Z, 4 h later.
    const [tick] = ticksFor('2024-01-01T20:00:00-05:00', '2024-01-02T20:00:00-05:00');
    expect(tick.label).toBe('Jan 2');
    expect(tick.axial).toBeCloseTo(Math.log2(1 + 240), 9);
  });
});

const bead = (files: number, lines: number, tc = 0) => ({
  files,
  add: lines,
  del: 0,
  tc,
});

const RED = [200, 0, 0] as const;

/** The records of the beads of `commits` at k, as [radii x, radii y, px added, rim, alpha]. */
function recordsAt(commits: ReturnType<typeof bead>[], share = 0, k = commits.length, lit = -1) {
  const out = new Float32Array(beadCapacity(k));
  const count = writeBeadRecords(out, new Int32Array(k + 1), {
    table: beadTable(commits),
    colours: commits.map(() => RED),
    shares: new Float64Array(commits.length).fill(share),
    testsColour: GREEN,
    axial: Float64Array.from(commits, (_, i) => i * 10),
    k,
    highlighted: lit,
  });
  return Array.from({ length: count }, (_, r) => {
    const o = r * BEAD_STRIDE;
    return {
      centre: [out[o], out[o + 1], out[o + 2]],
      shape: [out[o + 3], out[o + 4], out[o + 5], out[o + 6], out[o + 10]].map(
        (v) => +v.toFixed(4),
      ),
      rgb: [out[o + 7], out[o + 8], out[o + 9]].map((v) => Math.round(v * 255)),
    };
  });
}

const marksAt = (commits: ReturnType<typeof bead>[], view = viewAt()) =>
  beadMarks(view, beadTable(commits), new Float64Array(commits.length), commits.length, 0, []);

describe('beads', () => {
  it('sizes a 63-line, one-file bead at R = 2 as 3.7 by 6.42 px', () => {
    const [mark] = marksAt([bead(1, 63)]);
    expect(mark.rx).toBeCloseTo(3.7, 9);
    expect(mark.ry).toBeCloseTo(6.4154, 3);
  });

  it('draws an empty commit with the base radii, and shrinks only when zoomed out', () => {
    expect(marksAt([bead(0, 0)])[0].rx).toBeCloseTo(2.2, 9);
    expect(marksAt([bead(0, 0)], viewAt(0.5))[0].ry).toBeCloseTo(0.9, 9);
    expect(marksAt([bead(0, 0)], viewAt(4))[0].ry).toBeCloseTo(1.8, 9);
  });

  // Radii at bead scale 1 of a one-file, one-line bead: 1.85 by 0.9 + 1 / 2.6.
  const RY = 0.9 + 1 / 2.6;
  it.each([
    [0, [[1.85, RY, 0, 0, 0.78]]],
    [
      0.5,
      [
        [1.85, RY, 0, BEAD_RIM, 0.78],
        [1.85 * Math.SQRT1_2, RY * Math.SQRT1_2, 0, 0, 0.78],
      ],
    ],
    [
      0.999,
      [
        [1.85, RY, 0, BEAD_RIM, 0.78],
        [1.85 * Math.sqrt(0.001), RY * Math.sqrt(0.001), 0, 0, 0.78],
      ],
    ],
    [0.9996, [[1.85, RY, 0, BEAD_RIM, 0.78]]],
    [1, [[1.85, RY, 0, BEAD_RIM, 0.78]]],
  ])('a rewrite share of %d gives the rims and cores %j', (share, shapes) => {
    const records = recordsAt([bead(1, 1), bead(1, 1)], share, 2);
    const first = records.filter((r) => r.centre[0] === records[0].centre[0]);
    expect(first.map((r) => r.shape)).toEqual(shapes.map((s) => s.map((v) => +v.toFixed(4))));
  });

  it('rings a code-and-tests commit in the tests colour and the current commit in its own', () => {
    const [, tests, current] = recordsAt([bead(1, 1, 1)]);
    expect(tests).toMatchObject({ shape: [1.85, +RY.toFixed(4), 2.2, 1.4, 0.95], rgb: [...GREEN] });
    expect(current).toMatchObject({ shape: [1.85, 1.85, 5, 1, 0.35], rgb: [...RED] });
  });

  it('rings the highlighted commit once, over all beads, and sits every bead on the helix', () => {
    const commits = [bead(1, 1), bead(2, 5), bead(1, 1)];
    const rings = (lit: number) => recordsAt(commits, 0, 3, lit).slice(3);
    expect(rings(-1)).toHaveLength(1);
    expect(rings(2)).toHaveLength(1);
    expect(rings(0).map((r) => r.centre[1])).toEqual([Math.fround(20 * VERTICAL_SCALE), 0]);
    const pieces = helixRecords(Float64Array.from([0, 10, 20]));
    const records = recordsAt(commits);
    // Each commit's last helix piece ends at its bead's centre, also on the coarser helices.
    for (const i of [1, 2]) {
      const o = (i * HELIX_PIECES - 1) * HELIX_STRIDE + 3;
      expect(Array.from(pieces.slice(o, o + 3))).toEqual(records[i].centre);
      for (const coarse of [2, 1]) {
        const c = (i * coarse - 1) * HELIX_STRIDE + 3;
        const ends = helixRecords(Float64Array.from([0, 10, 20]), coarse).slice(c, c + 3);
        expect(Array.from(ends)).toEqual(records[i].centre);
      }
    }
  });
});

describe('axis and hour ring', () => {
  it('at k = 0 draws no helix and an axis from -24 to 24 with two arrow heads', () => {
    const out = new RecordingPainter();
    drawAxis(viewAt(), out, out, INK, new Float64Array(3), [], 0, 0, 24);
    expect(out.strokes).toHaveLength(5);
    const [axis] = out.strokes;
    expect(axis).toMatchObject({ round: true, hw: 0.35, alpha: 0.14 });
    expect(axis.y0 - axis.y1).toBeCloseTo(48 * 2, 9);
  });

  it.each([
    [0, 0],
    [1, 0],
    [2, 4],
    [13, 48],
  ])('at k = %d draws %d helix pieces', (k, pieces) => {
    expect(helixCount(k)).toBe(pieces);
    expect(helixRecords(new Float64Array(13))).toHaveLength(48 * HELIX_STRIDE);
  });

  it('labels only the first of two ticks 13 px apart, and no tick while zoomed out to 0.55', () => {
    const step = 13 / (2 * VERTICAL_SCALE);
    const ticks = [
      { axial: 0, label: 'a' },
      { axial: step, label: 'b' },
      { axial: step * 2.01, label: 'c' },
      { axial: 1e6, label: 'future' },
    ];
    const axial = Float64Array.from([0, 100]);
    const out = new RecordingPainter();
    drawAxis(viewAt(), out, out, INK, axial, ticks, 2, 0, 24);
    expect(out.labels.map((l) => l.text)).toEqual(['a', 'c']);
    expect(out.labels[0]).toMatchObject({ size: 18, alpha: 0.42, align: 'left' });
    expect(out.strokes.filter((s) => s.hw === 0.5)).toHaveLength(3);
    const far = new RecordingPainter();
    drawAxis(viewAt(0.55), far, far, INK, axial, ticks, 2, 0, 24);
    expect(far.labels).toEqual([]);
    expect(far.strokes.filter((s) => s.hw === 0.5)).toHaveLength(3);
  });

  it.each([
    [Array(24).fill(0), [0.35, 0.35]],
    [
      [25, 75, ...Array(22).fill(0)],
      [2, 2],
    ],
    [
      [20, 80, ...Array(22).fill(0)],
      [2, 2],
    ],
    [
      [1, 99, ...Array(22).fill(0)],
      [(0.7 + 3.3 * 0.05) / 2, 2],
    ],
  ])('hour counts %j give hour 0 and 1 half-widths %j', (hours, widths) => {
    const out = new RecordingPainter();
    drawHourRing(viewAt(), out, out, INK, hours);
    expect(out.strokes).toHaveLength(96);
    expect([out.strokes[0].hw, out.strokes[4].hw].map((w) => +w.toFixed(4))).toEqual(widths);
    // Coarser, each arc in two strokes that start and end where the full arc does.
    const coarse = new RecordingPainter();
    drawHourRing(viewAt(), coarse, coarse, INK, hours, undefined, 2);
    expect(coarse.strokes).toHaveLength(48);
    expect([coarse.strokes[0].hw, coarse.strokes[2].hw].map((w) => +w.toFixed(4))).toEqual(widths);
    for (let n = 0; n < 24; n++) {
      expect([coarse.strokes[2 * n].x0, coarse.strokes[2 * n + 1].y1]).toEqual([
        out.strokes[4 * n].x0,
        out.strokes[4 * n + 3].y1,
      ]);
    }
  });

  it('starts hour 0 nearest the viewer and hides the hour labels from dist 3', () => {
    const out = new RecordingPainter();
    drawHourRing(viewAt(1, 940, 0.38), out, out, INK, Array(24).fill(1));
    expect(out.labels.map((l) => l.text)).toEqual(['0h', '6h', '12h', '18h']);
    const [h0, h6] = out.labels;
    expect(h0.y).toBeGreaterThan(470);
    expect(h6.x).toBeGreaterThan(470);
    const far = new RecordingPainter();
    drawHourRing(viewAt(3), far, far, INK, Array(24).fill(1));
    expect(far.labels).toEqual([]);
  });

  it('keeps the 6h and 18h labels inside the stage the panels leave uncovered', () => {
    const open = new RecordingPainter();
    drawHourRing(viewAt(), open, open, INK, Array(24).fill(1));
    const free = open.labels.map((l) => l.x);
    // a span narrower than the ring: the side labels come in, the others stay where they were
    const span = { left: free[3] + 40, right: free[1] - 40 };
    const covered = new RecordingPainter();
    drawHourRing(viewAt(), covered, covered, INK, Array(24).fill(1), span);
    const [h0, h6, h12, h18] = covered.labels;
    expect(h6.x).toBeLessThan(span.right);
    expect(h18.x).toBeGreaterThan(span.left);
    expect([h0.x, h12.x]).toEqual([free[0], free[2]]);
  });
});

describe('visible commits', () => {
  const n = 4000;
  const axial = Float64Array.from({ length: n }, (_, i) => i * 4);
  const table = beadTable(Array.from({ length: n }, () => bead(1, 10)));
  const H = axial[n - 1] * VERTICAL_SCALE;

  it.each([0, 0.38, 1.2, 1.45, -0.9])(
    'at pitch %d keeps every bead that shows on the stage',
    (pitch) => {
      const view = viewAt(1, 940, pitch);
      const { first, end } = visibleCommits(view, axial, n, H);
      const shows = (m: { x: number; y: number; ry: number }) =>
        m.y + m.ry >= 0 && m.y - m.ry <= 940 && m.x >= 0 && m.x <= 940;
      const outside = beadMarks(view, table, axial, n, H, [])
        .map((m, i) => (shows(m) && (i < first || i >= end) ? i : -1))
        .filter((i) => i >= 0);
      expect(outside).toEqual([]);
    },
  );

  it('draws as many commits of a history four times as long, seen from the side', () => {
    const longer = Float64Array.from({ length: 4 * n }, (_, i) => i * 4);
    const shown = (a: Float64Array) => {
      const { first, end } = visibleCommits(
        viewAt(1, 940, 0.38),
        a,
        a.length,
        a.at(-1)! * VERTICAL_SCALE,
      );
      return end - first;
    };
    expect(shown(axial)).toBeLessThan(n / 4);
    expect(shown(longer)).toBe(shown(axial));
  });
});
