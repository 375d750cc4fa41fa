// zarn-backtest's pages in headless Chromium (run, sweep, series, exact, merge): they render with no
// console error, the figures they show are the JSON's, every chart has a title and titled axes, no two
// labels of a chart overlap and legends stay off the data, and a screenshot of each is kept in the
// build folder.
//
//   ZARN_BACKTEST=<zarn-backtest> ZARN_BACKTEST_OUT=<folder> node tests/browser/backtest.test.mjs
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
function make(name, args) {
  const html = path.join(outDir, `${name}.html`);
  const json = path.join(outDir, `${name}.json`);
  const run = spawnSync(backtest, [...args, '--quiet', '--html', html, '--json', json], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(fs.readFileSync(json, 'utf8'));
}
const docs = {
  run: make('backtest-run', ['--sessions', '400', '--seed', '3']),
  sweep: make('backtest-sweep', ['sweep', '--sessions', '200', '--progression', '1,2,3,4,5/1,2,3,4,99', '--mode', 'both']),
  // Many rows close together: their labels must still find room.
  crowded: make('backtest-crowded', ['sweep', '--sessions', '200', '--base-unit', '0.5,1,2', '--wait', '0,2,4', '--mode', 'both']),
  series: make('backtest-series', ['--sessions', '200', '--series', '5']),
  exact: make('backtest-exact', ['exact', '--max-spins', '200']),
};
{
  const shards = [1, 2].map((k) => make(`backtest-shard${k}`, ['--sessions', '300', '--shard', `${k}/2`]));
  assert.equal(shards.length, 2);
  const html = path.join(outDir, 'backtest-merge.html');
  const json = path.join(outDir, 'backtest-merge.json');
  const run = spawnSync(backtest, ['merge', path.join(outDir, 'backtest-shard1.json'), path.join(outDir, 'backtest-shard2.json'),
    '--html', html, '--json', json], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  docs.merge = JSON.parse(fs.readFileSync(json, 'utf8'));
}
const pages = ['run', 'sweep', 'crowded', 'series', 'exact', 'merge'];

const site = servedBrowser(chromium, (req, res) => {
  const name = pages.includes(req.url.slice(1)) ? `backtest-${req.url.slice(1)}.html` : undefined;
  if (!name) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(fs.readFileSync(path.join(outDir, name)));
}, { viewport: { width: 1000, height: 1400 } });

async function open(t, which) {
  const page = await site.open(t, `/${which}`);
  await page.screenshot({ path: path.join(outDir, `backtest-${which}.png`), fullPage: true });
  return page;
}

// "money.profit.share" in the document; numbers index arrays ("rows.2.money.per_hour").
const at = (doc, key) => key.split('.').reduce((v, k) => (v === undefined ? v : v[k]), doc);

// The text a figure must show for its JSON value.
function shown(key, value) {
  if (value === null) return '-';
  if (key.endsWith('.share')) return `${(100 * value).toFixed(1)} %`;
  if (key.endsWith('per_unit_staked')) return value.toFixed(4);
  const money = (value / 100).toFixed(2);
  return /per_|mean_net/.test(key) && value > 0 ? `+${money}` : money;
}

async function figuresMatch(page, doc, expected) {
  const cells = await page.$$eval('[data-key]', (els) => els.map((e) => [e.dataset.key, e.dataset.value, e.textContent]));
  const keys = cells.map(([k]) => k);
  for (const k of expected) assert.ok(keys.includes(k), `the page shows no ${k}`);
  for (const [key, value, text] of cells) {
    assert.deepEqual(JSON.parse(value), at(doc, key), key);
    assert.equal(text, shown(key, at(doc, key)), key);
  }
  return cells.length;
}

async function chartsTitled(page, least) {
  const charts = await page.$$eval('svg', (svgs) => svgs.map((s) => ({
    title: s.querySelector('.chart-title')?.textContent ?? '',
    axes: [...s.querySelectorAll('.axis-title')].map((a) => a.textContent),
    height: s.getBoundingClientRect().height,
  })));
  assert.ok(charts.length >= least, `${charts.length} charts`);
  for (const c of charts) {
    assert.ok(c.title.length > 0, 'a chart without a title');
    assert.equal(c.axes.length, 2, c.title);
    for (const a of c.axes) assert.ok(a.trim().length > 0, `an untitled axis on ${c.title}`);
    assert.ok(c.height > 100, c.title);
  }
  return charts;
}

// No two labels of a chart meet, and a legend lies below its plot's x axis, off the data.
async function labelsApart(page) {
  const charts = await page.$$eval('svg', (svgs) => svgs.map((svg) => {
    const box = (e) => { const r = e.getBoundingClientRect(); return { x0: r.left, y0: r.top, x1: r.right, y1: r.bottom, text: e.textContent }; };
    const axis = [...svg.querySelectorAll('.axis-title')].map(box).sort((a, b) => b.y0 - a.y0)[0];
    return {
      title: svg.querySelector('.chart-title')?.textContent ?? '',
      labels: [...svg.querySelectorAll('text.point-label, .legend text, text.mark-label')].map(box),
      legends: [...svg.querySelectorAll('.legend text')].map(box),
      xAxisTitleBottom: axis ? axis.y1 : 0,
    };
  }));
  for (const c of charts) {
    for (let i = 0; i < c.labels.length; i++) {
      for (let j = i + 1; j < c.labels.length; j++) {
        const a = c.labels[i], b = c.labels[j];
        const meet = a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
        assert.ok(!meet, `${c.title}: labels "${a.text}" and "${b.text}" overlap`);
      }
    }
    for (const l of c.legends) assert.ok(l.y0 >= c.xAxisTitleBottom - 1, `${c.title}: legend "${l.text}" over the plot`);
  }
  return charts;
}

for (const which of pages) {
  test(`the ${which} page: labels apart, legends off the data`, async (t) => {
    const page = await open(t, which);
    const charts = await labelsApart(page);
    assert.ok(charts.length >= 2, `${which}: ${charts.length} charts`);
    const text = await page.textContent('body');
    assert.ok(!/\bnull\b/.test(text), `${which} shows a raw null`);
    assert.ok(!/max_loss|base_unit|dummy_every/.test(text.split('What the figures mean')[0]), `${which} shows raw JSON keys`);
  });
}

test('the fan chart ends on the final balances the table shows', async (t) => {
  const page = await open(t, 'run');
  const doc = docs.run;
  const bands = doc.balance_sample.bands;
  assert.equal(doc.balance_sample.sessions, doc.sessions);
  const median = await page.$eval('[data-key="money.final_balance.median"]', (e) => JSON.parse(e.dataset.value));
  assert.equal(bands['50'].at(-1), median);
  for (const q of ['5', '25', '75', '95']) assert.equal(bands[q].at(-1), doc.money.opening_balance + doc.net.quantiles[q], q);
  const title = await page.$$eval('.chart-title', (ts) => ts.map((x) => x.textContent));
  assert.ok(title.includes(`Balance spin by spin, all ${doc.sessions} sessions`), title.join(' | '));
});

test('the exact and series pages lead with the money, losses and ruin in the losing colour', async (t) => {
  const exact = await open(t, 'exact');
  assert.equal(await exact.$eval('[data-key]', (e) => e.dataset.key), 'money.profit');
  assert.equal(await exact.$eval('[data-key="money.loss"]', (e) => getComputedStyle(e).color), 'rgb(198, 40, 40)');
  assert.ok(!(await exact.$('pre')), 'the exact page is a text dump');
  assert.ok((await exact.textContent('body')).includes('the opening balance'));
  const series = await open(t, 'series');
  assert.equal(await series.$eval('[data-key="series.ruined.share"]', (e) => getComputedStyle(e).color), 'rgb(198, 40, 40)');
  assert.ok((await series.$$eval('text.mark-label', (m) => m.map((x) => x.textContent))).includes('opening bankroll'));
});

test('the run page leads with the money, as the JSON has it, under titled charts', async (t) => {
  const page = await open(t, 'run');
  const doc = docs.run;
  await figuresMatch(page, doc, ['money.profit.share', 'money.loss.share', 'money.even.share',
    'money.final_balance.median', 'money.final_balance.mean', 'money.per_session', 'money.per_100_spins',
    'money.per_hour', 'money.per_unit_staked', 'outcomes.Table Limit.mean_net']);
  const first = await page.$eval('[data-key]', (e) => e.dataset.key);
  assert.equal(first, 'money.profit.share');
  const charts = await chartsTitled(page, 5);
  assert.ok(charts.some((c) => c.axes.includes('balance (EUR)')), 'no fan of the balance');
  assert.ok(charts.every((c) => !c.axes.some((a) => a === 'currency')));
  // A losing figure is drawn in the losing colour.
  const colour = await page.$eval('[data-key="money.loss.share"]', (e) => getComputedStyle(e).color);
  assert.equal(colour, 'rgb(198, 40, 40)');
  const text = await page.textContent('body');
  assert.ok(!text.includes('Time:'), 'the terminal text is pasted in');
  assert.match(await page.textContent('footer'), /M spins\/s/);
});

test('the sweep page lists shared settings once and explains rows that are the same', async (t) => {
  const page = await open(t, 'sweep');
  const doc = docs.sweep;
  assert.equal(doc.rows.length, 6);  // a flat stake beside the two progressions, in both modes
  const keys = [];
  for (let i = 0; i < doc.rows.length; i++) keys.push(`rows.${i}.money.profit.share`, `rows.${i}.money.per_session`);
  await figuresMatch(page, doc, keys);
  await chartsTitled(page, 3);
  const shared = await page.textContent('p.note');
  assert.match(shared, /200 sessions each\. Settings all rows share:.*max loss 300/);
  const notes = await page.$$eval('table tr td:last-child', (tds) => tds.map((td) => td.textContent));
  assert.ok(notes.some((n) => /the same sessions as row \d/.test(n)), notes.join(' | '));
});
