// zarn-backtest's advice page in headless Chromium: it leads with the recommendation the JSON names,
// every figure is the JSON's, both frontier charts (against the expected loss and against the chance of
// the worst loss) draw their frontier through exactly its rows, with labels that overlap neither each
// other nor a point, and the host's pick is drawn as bars.
//
//   ZARN_BACKTEST=<zarn-backtest> ZARN_BACKTEST_OUT=<folder> node tests/browser/advise.test.mjs
//
// Exits with 77 (reported as skipped) when Chromium or playwright-core is missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { findChromium, servedBrowser } from './chromium.mjs';

const backtest = process.env.ZARN_BACKTEST;
const outDir = process.env.ZARN_BACKTEST_OUT;
if (!backtest || !fs.existsSync(backtest) || !outDir) {
  console.error('ZARN_BACKTEST must name the built zarn-backtest and ZARN_BACKTEST_OUT a folder for its pages');
  process.exit(2);
}
const chromium = await findChromium();
fs.mkdirSync(outDir, { recursive: true });

const html = path.join(outDir, 'advise.html');
const json = path.join(outDir, 'advise.json');
// Crowded on purpose: many rows close together, some at the same spot.
const run = spawnSync(backtest, ['advise', '--base-units', '0.2,0.5,1,2', '--balance', '100', '--goal', '5,10',
  '--max-loss', '20,30', '--mode', 'both', '--html', html, '--json', json], { encoding: 'utf8' });
assert.equal(run.status, 0, run.stderr);
const doc = JSON.parse(fs.readFileSync(json, 'utf8'));

const site = servedBrowser(chromium, (req, res) => {
  if (req.url !== '/advise') {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(fs.readFileSync(html));
}, { viewport: { width: 1000, height: 1400 } });

const at = (d, key) => {
  // "rows.3.exits.max loss": the row's index, then its keys.
  const [, index, ...rest] = key.split('.');
  if (key.startsWith('rows.')) return rest.reduce((v, k) => v?.[k], d.rows[Number(index)]);
  return undefined;
};
function shown(key, value) {
  if (/goal_chance|exits\./.test(key)) return `${(100 * value).toFixed(1)} %`;
  if (key.endsWith('worst_chance')) return `${(100 * value).toFixed(2)} %`;
  if (key.endsWith('spins_mean')) return value.toFixed(1);
  return (value / 100).toFixed(2);
}

test('the advice page shows the JSON, its frontier and the host pick', async (t) => {
  const page = await site.open(t, '/advise');
  await page.screenshot({ path: path.join(outDir, 'advise.png'), fullPage: true });

  const best = doc.rows[doc.recommendation];
  const headline = await page.textContent('#recommendation');
  assert.match(headline, new RegExp(`reaches the goal in ${(100 * best.goal_chance).toFixed(1)} % of sessions, costs ${(-best.net_mean / 100).toFixed(2)}`));

  const cells = await page.$$eval('#combinations [data-key]', (els) => els.map((e) => [e.dataset.key, e.dataset.value, e.textContent]));
  assert.equal(cells.length, doc.rows.length * 9);
  for (const [key, value, text] of cells) {
    assert.deepEqual(JSON.parse(value), at(doc, key), key);
    assert.equal(text, shown(key, at(doc, key)), key);
  }

  // Both charts: each frontier line passes through its frontier rows' points and no other.
  for (const [id, flag] of [['frontier-cost', 'frontier_cost'], ['frontier-worst', 'frontier_worst']]) {
    const chart = await page.$eval(`svg#${id}`, (svg) => {
      const box = (e) => { const b = e.getBBox(); return [b.x, b.y, b.x + b.width, b.y + b.height]; };
      const line = svg.querySelector('.frontier-line')?.getAttribute('d') ?? '';
      const corners = [...line.matchAll(/([\d.]+) ([\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
      return {
        corners,
        points: [...svg.querySelectorAll('circle')].map((c) => ({ index: Number(c.dataset.index), x: Number(c.getAttribute('cx')), y: Number(c.getAttribute('cy')), box: box(c) })),
        labels: [...svg.querySelectorAll('.point-label')].map((l) => ({ text: l.textContent, box: box(l) })),
      };
    });
    assert.equal(chart.points.length, doc.rows.length);
    const onLine = (p) => chart.corners.some(([x, y]) => Math.abs(x - p.x) < 0.06 && Math.abs(y - p.y) < 0.06);
    for (const p of chart.points) {
      const frontier = doc.rows[p.index][flag];
      if (frontier) assert.ok(onLine(p), `${id}: frontier row ${p.index} is off the line`);
      // A row off the frontier may share a frontier row's spot (the same figures); otherwise it is off the line.
      else if (onLine(p)) {
        assert.ok(chart.points.some((q) => doc.rows[q.index][flag] && q.x === p.x && q.y === p.y), `${id}: row ${p.index} is on the line`);
      }
    }
    const overlap = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
    assert.ok(chart.labels.length > 0);
    for (let i = 0; i < chart.labels.length; i++) {
      for (let j = i + 1; j < chart.labels.length; j++)
        assert.ok(!overlap(chart.labels[i].box, chart.labels[j].box), `${chart.labels[i].text} overlaps ${chart.labels[j].text}`);
      for (const p of chart.points) assert.ok(!overlap(chart.labels[i].box, p.box), `${chart.labels[i].text} covers point #${p.index}`);
    }
    // Every frontier row is labelled.
    const labelled = new Set(chart.labels.flatMap((l) => l.text.split(',')));
    for (const r of doc.rows) if (r[flag]) assert.ok(labelled.has(`#${r.index}`), `${id}: frontier row ${r.index} has no label`);
  }

  // The host's pick: one figure of bars per goal and max loss, one bar per candidate.
  const figures = await page.$$eval('figure.host-pick svg', (svgs) => svgs.map((s) => s.querySelectorAll('rect').length));
  assert.equal(figures.length, doc.host.length);
  const picks = await page.$$eval('table.host [data-key="pick"]', (tds) => tds.map((td) => JSON.parse(td.dataset.value)));
  assert.deepEqual(picks, doc.host.flatMap((h) => h.candidates.map((c) => c.pick)));
  for (const h of doc.host) assert.ok(Math.abs(h.candidates.reduce((s, c) => s + c.pick, 0) - 1) < 1e-9);
});
