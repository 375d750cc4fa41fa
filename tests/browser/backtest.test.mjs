// zarn-backtest's run and sweep pages in headless Chromium: they render with no console error, the
// figures they show are the JSON's, every chart has a title and titled axes, and a screenshot of each
// is kept in the build folder.
//
//   ZARN_BACKTEST=<zarn-backtest> ZARN_BACKTEST_OUT=<folder> node tests/browser/backtest.test.mjs
//
// Exits with 77 (reported as skipped) when Chromium or playwright-core is missing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { findChromium, launch, openPage, serve } from './chromium.mjs';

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
  sweep: make('backtest-sweep', ['sweep', '--sessions', '200', '--progression', '1,2,3,4/1,2,3,99', '--mode', 'both']),
};

let server;
let origin;
let browser;

before(async () => {
  ({ server, origin } = await serve((req, res) => {
    const name = { '/run': 'backtest-run.html', '/sweep': 'backtest-sweep.html' }[req.url];
    if (!name) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(fs.readFileSync(path.join(outDir, name)));
  }));
  browser = await launch(chromium, origin, { viewport: { width: 1000, height: 1400 } });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function open(t, which) {
  const page = await openPage(browser.context, t, `${origin}/${which}`);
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
  assert.match(shared, /Settings all rows share:.*max_loss 300/);
  const notes = await page.$$eval('table tr td:last-child', (tds) => tds.map((td) => td.textContent));
  assert.ok(notes.some((n) => /the same sessions as row \d/.test(n)), notes.join(' | '));
});
