// Headless Chromium for the browser tests, through playwright-core: skipped the same way where it is
// missing, started with one set of switches on a fresh profile, and kept from reaching anything but the
// test's own server on this machine.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const chromiumPath = process.env.ZARN_CHROMIUM || '/usr/bin/chromium';

function skip(reason) {
  console.log(`# skipped: ${reason} (tools/setup-browser.sh installs it)`);
  process.exit(77);
}

// playwright-core's chromium; exits with 77 (reported as skipped) when the browser or the driver is
// missing.
export async function findChromium() {
  if (!fs.existsSync(chromiumPath)) skip(`no Chromium at ${chromiumPath}`);
  try {
    return (await import('playwright-core')).chromium;
  } catch {
    return skip('no playwright-core in tests/browser/node_modules');
  }
}

// A server on a free port of 127.0.0.1; its origin is what the browser may reach.
export async function serve(handler) {
  const server = http.createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// A browser context on a fresh profile; close() ends it and removes the profile.
export async function launch(chromium, origin, options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarn-chromium-'));
  const removeProfile = () => fs.rmSync(profile, { recursive: true, force: true });
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      timeout: 0,
      ...options,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  } catch (e) {
    removeProfile();
    throw e;
  }
  context.setDefaultTimeout(0);
  // Nothing leaves this machine: whatever the page asks of another origin (another port too) is refused.
  await context.route('**/*', (route) => (new URL(route.request().url()).origin === origin ? route.continue() : route.abort()));
  return {
    context,
    async close() {
      await context.close();
      removeProfile();
    },
  };
}

// A fresh page at url; script errors fail the test that opened it.
export async function openPage(context, t, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  t.after(async () => {
    await page.close();
    assert.deepEqual(errors, []);
  });
  await page.goto(url);
  return page;
}

// A test file's server (on handler) and browser, started before its tests and stopped after them, on
// every way out: `origin` once started, and open(t, pathname) for a fresh page of the server.
export function servedBrowser(chromium, handler, options = {}) {
  const site = { origin: undefined };
  let server;
  let browser;
  before(async () => {
    ({ server, origin: site.origin } = await serve(handler));
    browser = await launch(chromium, site.origin, options);
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });
  site.open = (t, pathname) => openPage(browser.context, t, `${site.origin}${pathname}`);
  return site;
}
