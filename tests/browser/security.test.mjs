// The page in a real browser when the service guards itself: a page of
// another origin (another camera port) cannot make a camera record, the
// page's own policy raises no violation, and with a token the page asks for
// it once, keeps it for the tab and works with it. Run like page.test.mjs:
//
//   QORV_SERVICE_BINARY=build-test/camera-service \
//     tests/netns.sh node --test-reporter=spec tests/browser/security.test.mjs

import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openCameraPage, startService } from './page_driver.mjs';

const binary = process.env.QORV_SERVICE_BINARY;
assert.ok(binary, 'QORV_SERVICE_BINARY must be set');

const TOKEN = 'browser-token-0123456789';

// Registered before the page's own scripts: every violation of the page's
// content security policy.
function watchPolicy(page) {
  return page.evaluateOnNewDocument(() => {
    window.policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
}

async function api(port, method, route, token) {
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  const reply = await fetch(`http://127.0.0.1:${port}${route}`, {
    method,
    headers,
    body: method === 'GET' ? undefined : '',
  });
  return { status: reply.status, json: reply.ok ? await reply.json().catch(() => null) : null };
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe('a page of another origin', () => {
  let service;
  const records = mkdtempSync(join(tmpdir(), 'qorv-security-records-'));
  before(async () => {
    service = await startService(binary, 'mono16,color', { QORV_RECORD_ROOT: records });
  });
  after(async () => {
    await service?.stop();
    rmSync(records, { recursive: true, force: true });
  });

  test('cannot make a camera record, while its own page can', async () => {
    const target = service.portOf('sim-mono16');
    // Another site: another host name and port, a page without any policy.
    const site = createServer((request, reply) => reply.end('<!doctype html><title>elsewhere</title>'));
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    const attacker = await browser.newPage();
    await attacker.goto(`http://localhost:${site.address().port}/`);
    const planted = join(records, 'planted');
    // What a hostile page sends without asking: simple requests, no preflight.
    await attacker.evaluate(
      async (port, file) => {
        const url = `http://127.0.0.1:${port}/v1/record?imgCount=1&recMode=%22tif%22&file=${encodeURIComponent(file)}`;
        await fetch(url, { method: 'POST', mode: 'no-cors', body: 'x', headers: { 'Content-Type': 'text/plain' } });
        const form = document.createElement('form');
        form.method = 'POST';
        form.action = url;
        form.target = 'sink';
        const sink = document.createElement('iframe');
        sink.name = 'sink';
        document.body.append(sink, form);
        form.submit();
      },
      target,
      planted,
    );
    // Both reached the service and were refused there.
    const refusals = () =>
      service.output().split('\n').filter((line) =>
        line.includes(`[Cam port ${target}] refused (403): request of another origin`)).length;
    for (const end = Date.now() + 10000; refusals() < 2; ) {
      assert.ok(Date.now() < end, `two refusals expected:\n${service.output()}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal((await api(target, 'GET', '/v1/isRecording')).json, false);
    assert.deepEqual(readdirSync(records), []);
    await attacker.close();
    site.close();

    // The camera's own page records.
    const own = await openCameraPage(browser, target);
    await own.page.click('#rec-start');
    await own.waitForFrames(2, 30000);
    assert.deepEqual(own.consoleErrors, []);
    await own.page.close();
  });
});

describe('a service with a token', () => {
  let service;
  const secrets = mkdtempSync(join(tmpdir(), 'qorv-security-token-'));
  before(async () => {
    const file = join(secrets, 'token');
    writeFileSync(file, `${TOKEN}\n`, { mode: 0o600 });
    service = await startService(binary, 'mono16', { QORV_TOKEN_FILE: file }, TOKEN);
  });
  after(async () => {
    await service?.stop();
    rmSync(secrets, { recursive: true, force: true });
  });

  test('the page asks once, keeps the token for the tab and shows the camera', async () => {
    const port = service.portOf('sim-mono16');
    const page = await browser.newPage();
    await watchPolicy(page);
    const urls = [];
    page.on('request', (request) => urls.push(request.url()));
    const dialogs = [];
    page.on('dialog', async (dialog) => {
      dialogs.push(dialog.message());
      await dialog.accept(TOKEN);
    });
    const camera = await openCameraPage(browser, port, page);
    await camera.page.click('#rec-start');
    await camera.waitForFrames(2, 30000);
    assert.equal(dialogs.length, 1, dialogs.join('\n'));
    assert.equal(await page.evaluate(() => sessionStorage.getItem('camera-service-token')), TOKEN);
    // Kept for the tab: a reload asks no more.
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => document.getElementById('identity').textContent !== '');
    assert.equal(dialogs.length, 1);
    assert.deepEqual(await page.evaluate(() => window.policyViolations), []);
    // The first request before the token: its 401 is the only error.
    assert.deepEqual(
      camera.consoleErrors.filter((text) => !/status of 401/.test(text)),
      [],
    );
    assert.ok(urls.length > 10);
    assert.deepEqual(urls.filter((url) => url.includes(TOKEN)), []);
    assert.equal((await api(port, 'POST', '/v1/stop', TOKEN)).status, 200);
    await page.close();
  });
});
