// zarn-backtest serve in headless Chromium: settings changed with real key presses and selections, the
// figures shown equal `zarn-backtest exact --json` and the advice `zarn-backtest advise --json` for the
// same settings, a session too large to solve is refused with the command line's message and played as
// a Monte Carlo run instead, an answer that comes late (exact or advice) never replaces a newer one, and
// no console error appears. Screenshots go to the folder.
//
//   ZARN_BACKTEST=<zarn-backtest> ZARN_SERVE_OUT=<folder> node tests/browser/serve.test.mjs
//
// Exits with 77 (reported as skipped) when Chromium or playwright-core is missing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { findChromium, launch, openPage } from './chromium.mjs';

const backtest = process.env.ZARN_BACKTEST;
const outDir = process.env.ZARN_SERVE_OUT;
if (!backtest || !fs.existsSync(backtest) || !outDir) {
  console.error('ZARN_BACKTEST must name the built zarn-backtest and ZARN_SERVE_OUT a folder for its screenshots');
  process.exit(2);
}
const chromium = await findChromium();
fs.mkdirSync(outDir, { recursive: true });

let server;
let origin;
let browser;

// The server is stopped by its process id on every way out, a failed test or a thrown error too.
function stopServer() {
  if (server && server.exitCode === null && server.signalCode === null) process.kill(server.pid, 'SIGTERM');
}
process.on('exit', stopServer);

before(async () => {
  server = spawn(backtest, ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  origin = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) resolve(`http://127.0.0.1:${m[1]}`);
    });
    server.on('exit', (code) => reject(new Error(`serve ended with ${code} before it listened: ${out}`)));
  });
  browser = await launch(chromium, origin, { viewport: { width: 1300, height: 1700 } });
});

after(async () => {
  await browser?.close();
  const ended = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  stopServer();
  // SIGTERM is a clean stop: exit status 0.
  assert.deepEqual(await ended, { code: 0, signal: null });
});

// The command line's JSON for the same settings (options as the page names them).
function cli(args) {
  const file = path.join(outDir, 'cli.json');
  fs.rmSync(file, { force: true });
  const run = spawnSync(backtest, [...args, '--quiet', '--json', file], { encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr.trim(), doc: run.status === 0 ? JSON.parse(fs.readFileSync(file, 'utf8')) : null };
}
function exactArgs(settings) {
  const args = ['exact'];
  for (const [k, v] of Object.entries(settings)) {
    if (k === 'mode') {
      if (v === 'old') args.push('--intersection');
    } else args.push(`--${k}`, v);
  }
  return args;
}

const percent = (p) => `${(100 * p).toFixed(4)} %`;
const money = (cents) => (cents / 100).toFixed(2);

// The document the page shows, once it shows the answer to the settings it holds now.
async function shownDoc(page, want) {
  await page.waitForFunction((w) => {
    const pre = document.getElementById('json');
    if (document.getElementById('exact').hidden || !pre.textContent) return false;
    const c = JSON.parse(pre.textContent).config;
    return Object.entries(w).every(([k, v]) => String(c[k]) === v);
  }, want);
  return JSON.parse(await page.textContent('#json'));
}

async function shownFigures(page) {
  return page.evaluate(() => Object.fromEntries(['money-profit', 'money-loss', 'money-even', 'net-mean', 'net-median',
    'spins-mean', 'return-per-unit'].map((id) => [id, document.getElementById(id).textContent])));
}

function expectedFigures(doc) {
  return {
    'money-profit': percent(doc.money.profit),
    'money-loss': percent(doc.money.loss),
    'money-even': percent(doc.money.even),
    'net-mean': money(doc.net.mean),
    'net-median': money(doc.net.quantiles['50']),
    'spins-mean': doc.spins.mean.toFixed(3),
    'return-per-unit': doc.return_per_unit.expected.toFixed(6),
  };
}

function withoutTiming(doc) {
  const { timing, ...rest } = doc;
  return rest;
}

// Replaces a text field's value by typing, key by key, as a player does.
async function type(page, id, text) {
  await page.click(`#f-${id}`);
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
}

test('the figures follow the controls and equal the command line', async (t) => {
  const page = await openPage(browser.context, t, `${origin}/`);
  let doc = await shownDoc(page, { goal: '100' });
  const defaults = cli(['exact']);
  assert.equal(defaults.status, 0, defaults.stderr);
  assert.deepEqual(withoutTiming(doc), withoutTiming(defaults.doc));
  assert.deepEqual(await shownFigures(page), expectedFigures(defaults.doc));
  // The exits in the reports' words, never a record label's name.
  const exits = await page.$$eval('#exits th', (ths) => ths.map((th) => th.textContent));
  assert.deepEqual(exits, Object.entries(doc.exits).filter(([name]) => name !== 'spin cap').map(([, o]) => o.words));
  assert.ok(exits.includes('stopped before a bet the stop-loss forbids'), exits);
  assert.ok(!exits.some((e) => /table limit/i.test(e)), exits);
  await page.screenshot({ path: path.join(outDir, 'serve-defaults.png'), fullPage: true });

  await page.selectOption('#f-table', 'French Roulette Gold');
  await page.selectOption('#f-mode', 'old');
  await type(page, 'goal', '60');
  const settings = { table: 'French Roulette Gold', mode: 'old', goal: '60' };
  doc = await shownDoc(page, { table: 'French Roulette Gold', intersection: 'true', goal: '60' });
  const expected = cli(exactArgs(settings));
  assert.equal(expected.status, 0, expected.stderr);
  assert.deepEqual(withoutTiming(doc), withoutTiming(expected.doc));
  assert.deepEqual(await shownFigures(page), expectedFigures(expected.doc));
  assert.equal(await page.locator('#figures svg').count(), 2);

  // The command line shown gives the same document.
  await page.click('#show-command');
  const command = await page.textContent('#command');
  assert.match(command, /^zarn-backtest exact /);
  assert.ok(command.includes("--table 'French Roulette Gold'") && command.includes('--intersection') && command.includes('--goal 60'), command);
  await page.screenshot({ path: path.join(outDir, 'serve-changed.png'), fullPage: true });
});

function adviseArgs(settings) {
  const args = ['advise'];
  for (const [k, v] of Object.entries(settings)) args.push(`--${k}`, v);
  return args;
}

// The advice's rows as the page shows them, from advise's JSON.
function expectedAdvice(doc) {
  return doc.rows.map((r) => [String(r.base_unit), r.flat ? 'flat' : r.progression.join(','),
    r.method === 'exact' ? percent(r.goal_chance)
      : `${percent(r.goal_chance)} (95 %: ${percent(r.goal_low)} to ${percent(r.goal_high)})`,
    percent(r.exits['max loss']), percent(r.exits['stop-loss before a bet']), money(r.net_mean), `${money(r.worst)} (${percent(r.worst_chance)})`,
    `${r.frontier_cost ? '*' : ''}${r.frontier_worst ? '+' : ''}${r.method === 'exact' ? '' : ' estimate'}`.trim()]);
}

async function shownAdvice(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#advice-rows tr')).slice(1)
    .map((tr) => Array.from(tr.cells, (c) => c.textContent)));
}

// Waits until the advice of the question the page shows now is complete.
async function adviceDone(page) {
  await page.waitForFunction(() => document.body.dataset.advice === `${document.body.dataset.shown} done`);
}

// A session whose advice over the table's chips is solved in about a second.
const quick = { balance: '50', goal: '5', 'max-loss': '25' };

test('the advice shows its rows as they come and equals advise', async (t) => {
  const page = await openPage(browser.context, t, `${origin}/`);
  await shownDoc(page, { goal: '100' });
  // The default session's smallest chips take long: the advice says where it is while it solves.
  await page.waitForFunction(() => /^Solving base unit \d+ of 10…$/.test(document.getElementById('advice-status').textContent));
  await page.screenshot({ path: path.join(outDir, 'serve-advice-solving.png'), fullPage: true });

  for (const [id, value] of Object.entries(quick)) await type(page, id, value);
  await shownDoc(page, { balance: '50', goal: '5', max_loss: '25' });
  await adviceDone(page);
  const expected = cli(adviseArgs(quick));
  assert.equal(expected.status, 0, expected.stderr);
  assert.deepEqual(await shownAdvice(page), expectedAdvice(expected.doc));
  const best = expected.doc.rows[expected.doc.recommendation];
  assert.match(await page.textContent('#advice-status'), new RegExp(`^Recommended: base unit ${best.base_unit}[,:]`));
  // The advice's command line, run as it is shown, gives the same advice.
  const command = await page.textContent('#advice-command');
  assert.match(command, /^zarn-backtest advise .*--balance 50 .*--json advice\.json$/);
  assert.ok(!command.includes('--base-unit'), command);
  fs.rmSync(path.join(outDir, 'advice.json'), { force: true });
  const run = spawnSync('sh', ['-c', `"$ZARN_BACKTEST" ${command.replace(/^zarn-backtest /, '')} --quiet`],
    { cwd: outDir, encoding: 'utf8', env: { ...process.env, ZARN_BACKTEST: backtest } });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(expectedAdvice(JSON.parse(fs.readFileSync(path.join(outDir, 'advice.json'), 'utf8'))), expectedAdvice(expected.doc));
  // The advice's JSON is advise's document.
  assert.equal(await page.isVisible('#download-advice'), true);
  assert.deepEqual(withoutTiming(JSON.parse(await page.textContent('#advice-json'))), withoutTiming(expected.doc));
  // The README's picture: the recommended base unit's own figures beside the advice.
  await page.selectOption('#f-base-unit', String(best.base_unit));
  await shownDoc(page, { balance: '50', base_unit: String(best.base_unit) });
  await adviceDone(page);
  assert.deepEqual(await shownAdvice(page), expectedAdvice(expected.doc));
  await page.screenshot({ path: path.join(outDir, 'serve-advice.png'), fullPage: true });

  await page.selectOption('#f-mode', 'old');
  await shownDoc(page, { balance: '50', intersection: 'true' });
  await adviceDone(page);
  const old = cli(adviseArgs({ ...quick, mode: 'old' }));
  assert.equal(old.status, 0, old.stderr);
  assert.deepEqual(await shownAdvice(page), expectedAdvice(old.doc));
});

test('advice that comes late never replaces a newer one', async (t) => {
  const page = await openPage(browser.context, t, `${origin}/`);
  // The default session's advice: its first answer of rows so far is held back until newer settings'
  // advice is shown.
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let held = 0;
  await page.route('**/api/advice', async (route) => {
    if (held > 0) return route.continue();
    held = route.request().postDataJSON().seq;
    const response = await route.fetch();
    await released;
    await route.fulfill({ response }).catch(() => {});
  });
  await shownDoc(page, { goal: '100' });
  await page.waitForFunction(() => document.body.dataset.advice !== undefined);
  while (held === 0) await new Promise((resolve) => setImmediate(resolve));
  for (const [id, value] of Object.entries(quick)) await type(page, id, value);
  await shownDoc(page, { balance: '50', goal: '5', max_loss: '25' });
  await adviceDone(page);
  const shown = await shownAdvice(page);
  const status = await page.textContent('#advice-status');
  assert.match(status, /^Recommended: /);
  // The held answer (the default session's rows so far, still solving) arrives now and is left out.
  release();
  await page.waitForFunction((seq) => (document.body.dataset.dropped ?? '').split(' ').includes(String(seq)), held);
  assert.equal(await page.textContent('#advice-status'), status);
  assert.deepEqual(shown, expectedAdvice(cli(adviseArgs(quick)).doc));
  assert.deepEqual(await shownAdvice(page), shown);
});

test('an answer that comes late never replaces a newer one', async (t) => {
  const page = await openPage(browser.context, t, `${origin}/`);
  await shownDoc(page, { goal: '100' });
  await page.selectOption('#f-mode', 'old');
  await shownDoc(page, { intersection: 'true' });
  // The answer to goal 70 is held back until the answer to a later change is shown.
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let held = 0;
  await page.route('**/api/exact', async (route) => {
    const body = route.request().postDataJSON();
    if (body.settings.goal !== '70' || body.settings['max-loss'] !== '300') return route.continue();
    held += 1;
    const response = await route.fetch();
    await released;
    await route.fulfill({ response }).catch(() => {});  // the page may have dropped the question already
  });
  await type(page, 'goal', '70');
  await type(page, 'max-loss', '200');
  const newer = await shownDoc(page, { goal: '70', max_loss: '200' });
  assert.equal(held, 1);
  release();
  // Another answer that does arrive (a fresh change) is shown only after the held one is over.
  await page.unroute('**/api/exact');
  await page.selectOption('#f-dummy-type', 'black');
  await page.selectOption('#f-dummy-type', 'none');
  const last = await shownDoc(page, { goal: '70', max_loss: '200', dummy_type: 'none' });
  assert.deepEqual(withoutTiming(last), withoutTiming(newer));
  const expected = cli(exactArgs({ mode: 'old', goal: '70', 'max-loss': '200' }));
  assert.deepEqual(withoutTiming(last), withoutTiming(expected.doc));
  assert.deepEqual(await shownFigures(page), expectedFigures(expected.doc));
});

test('a session too large to solve is refused with its message and played as a Monte Carlo run', async (t) => {
  const page = await openPage(browser.context, t, `${origin}/`);
  await shownDoc(page, { goal: '100' });
  // One input event straight to a goal whose session has far too many states.
  const settings = { goal: '10000000' };
  await page.fill('#f-goal', '10000000');
  const refusal = cli(exactArgs(settings));
  assert.equal(refusal.status, 2);
  await page.waitForFunction((text) => document.getElementById('refusal').textContent === text, refusal.stderr);
  assert.equal(await page.isVisible('#exact'), false);

  await type(page, 'sessions', '300');
  await type(page, 'seed', '5');
  await page.click('#run-monte-carlo');
  await page.waitForFunction(() => !document.getElementById('monte-carlo').hidden);
  const run = cli(['--goal', '10000000', '--sessions', '300', '--seed', '5']);
  assert.equal(run.status, 0, run.stderr);
  const doc = JSON.parse(await page.textContent('#json'));
  for (const key of ['money', 'outcomes', 'exits', 'counts', 'net']) assert.deepEqual(doc[key], run.doc[key], key);
  const m = run.doc.money;
  const shown = await page.locator('#mc-money td').allTextContents();
  assert.equal(shown[0], `${percent(m.profit.share)} (95 %: ${percent(m.profit.low)} to ${percent(m.profit.high)})`);
  assert.equal(shown[3], money(m.per_session));
  await page.screenshot({ path: path.join(outDir, 'serve-too-large.png'), fullPage: true });

  // A bad value gets the command line's message.
  await type(page, 'balance', 'lots');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes("'lots'"));
  assert.equal(await page.textContent('#status'), cli(exactArgs({ ...settings, balance: 'lots' })).stderr);
});
