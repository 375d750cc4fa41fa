// The patched host form in headless Chromium: choosing "ZARN Numbers" shows the strategy's two
// fields and makes them required, any other choice hides them again, and what was typed stays.
//
//   ZARN_FORM_DIR=<folder patched by patch_form.py> node tests/browser/form.test.mjs
//
// Exits with 77 (reported as skipped) when Chromium or playwright-core is missing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { findChromium, servedBrowser } from './chromium.mjs';

const formDir = process.env.ZARN_FORM_DIR;

if (!formDir || !fs.existsSync(path.join(formDir, 'index.html'))) {
  console.error('ZARN_FORM_DIR must name a folder with the patched form (see patch_form.py)');
  process.exit(2);
}
const chromium = await findChromium();

const FILES = { '/': 'index.html', '/index.html': 'index.html', '/scripts.js': 'scripts.js' };
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

const submissions = [];

const site = servedBrowser(chromium, (req, res) => {
  if (req.method === 'POST' && req.url === '/submit') {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      submissions.push(new URLSearchParams(body));
      res.writeHead(200, { 'content-type': 'text/plain' }).end('saved');
    });
    return;
  }
  const file = FILES[req.url];
  if (!file) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': TYPES[path.extname(file)] });
  res.end(fs.readFileSync(path.join(formDir, file)));
});

// A fresh page of the form; script errors fail the test that made them.
function openForm(t) {
  return site.open(t, '/index.html');
}

// What the user sees of the strategy's two fields.
function zarnFields(page) {
  return page.evaluate(() => {
    const field = (id) => {
      const el = document.getElementById(id);
      const box = document.getElementById(`${id}_container`);
      return {
        shown: box.checkVisibility(),
        required: el.getAttribute('required'),
        value: el.value,
      };
    };
    return { progression: field('zarn_progression'), intersection: field('zarn_allow_intersection') };
  });
}

// Every action first checks at once that it can be done, so a page that lacks what it needs
// fails the test instead of leaving the driver waiting for it.
async function choose(page, selector, value) {
  assert.equal(await page.isVisible(selector), true, `${selector} is not shown`);
  const offered = await page.$$eval(`${selector} option`, (os) => os.map((o) => o.value));
  assert.ok(offered.includes(value), `${selector} offers no "${value}"`);
  await page.selectOption(selector, value);
}

async function type(page, selector, text) {
  assert.equal(await page.isVisible(selector), true, `${selector} is not shown`);
  await page.fill(selector, text);
}

const attribute = (page, selector, name) =>
  page.evaluate(([s, n]) => document.querySelector(s)?.getAttribute(n) ?? null, [selector, name]);

const validity = (page) => page.evaluate(() => document.getElementById('settings_form').checkValidity());

test('the drop-down offers the strategy right after Pellorin, and its fields start hidden', async (t) => {
  const page = await openForm(t);
  const options = await page.$$eval('#option_menu_strategy option', (os) => os.map((o) => o.value));
  assert.deepEqual(options, ['', 'Ravlin', 'Pellorin', 'ZARN Numbers', 'Dorvel', 'Tibbon']);
  const intersection = await page.$$eval('#zarn_allow_intersection option',
    (os) => os.map((o) => [o.value, o.textContent, o.disabled, o.selected]));
  assert.deepEqual(intersection, [
    ['', 'Allow Intersection?', true, true], ['yes', 'Yes', false, false], ['no', 'No', false, false]]);
  assert.equal(await attribute(page, '#zarn_progression', 'placeholder'), 'Enter progressions (e.g. 2,4,6)');
  assert.deepEqual(await zarnFields(page), {
    progression: { shown: false, required: null, value: '' },
    intersection: { shown: false, required: null, value: '' },
  });
});

test('choosing ZARN Numbers shows both fields and makes them required', async (t) => {
  const page = await openForm(t);
  await choose(page, '#option_menu_strategy', 'ZARN Numbers');
  assert.deepEqual(await zarnFields(page), {
    progression: { shown: true, required: 'required', value: '' },
    intersection: { shown: true, required: 'required', value: '' },
  });
  assert.equal(await validity(page), false);
  await type(page, '#zarn_progression', '2,4,6');
  assert.equal(await validity(page), false);
  await choose(page, '#zarn_allow_intersection', 'yes');
  assert.equal(await validity(page), true);
});

test('another strategy hides the fields and drops required; the values entered survive', async (t) => {
  const page = await openForm(t);
  await choose(page, '#option_menu_strategy', 'ZARN Numbers');
  await type(page, '#zarn_progression', '1,2,4,8');
  await choose(page, '#zarn_allow_intersection', 'no');
  for (const other of ['Tibbon', 'Pellorin']) {
    await choose(page, '#option_menu_strategy', other);
    assert.deepEqual(await zarnFields(page), {
      progression: { shown: false, required: null, value: '1,2,4,8' },
      intersection: { shown: false, required: null, value: 'no' },
    }, other);
  }
  // The host's own toggles still work beside the new one.
  assert.equal(await page.isVisible('#tibbon_container'), false);
  await choose(page, '#option_menu_strategy', 'Tibbon');
  assert.equal(await page.isVisible('#tibbon_container'), true);
  assert.equal(await attribute(page, '#tibbon_input', 'required'), 'required');

  await choose(page, '#option_menu_strategy', 'ZARN Numbers');
  assert.deepEqual(await zarnFields(page), {
    progression: { shown: true, required: 'required', value: '1,2,4,8' },
    intersection: { shown: true, required: 'required', value: 'no' },
  });
  assert.equal(await page.isVisible('#tibbon_container'), false);
});

test('the submitted form carries both fields under their names', async (t) => {
  const page = await openForm(t);
  await choose(page, '#option_menu_strategy', 'ZARN Numbers');
  await type(page, '#zarn_progression', '2,4,6');
  await choose(page, '#zarn_allow_intersection', 'yes');
  assert.equal(await validity(page), true);
  submissions.length = 0;
  assert.equal(await page.isVisible('#start_button'), true);
  await Promise.all([page.waitForURL(`${site.origin}/submit`), page.click('#start_button')]);
  assert.equal(submissions.length, 1);
  const sent = submissions[0];
  assert.deepEqual([sent.get('strategy'), sent.get('zarn_progression'), sent.get('zarn_allow_intersection')],
    ['ZARN Numbers', '2,4,6', 'yes']);
});
