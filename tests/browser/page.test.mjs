// The camera page in a real browser: Debian's chromium, headless, against the
// service binary with a monochrome 16-bit and a colour camera. Run inside a
// private network namespace (tests/netns.sh), as ctest does:
//
//   QORV_SERVICE_BINARY=build-test/camera-service QORV_SCREENSHOT_DIR=build-test/browser \
//     tests/netns.sh node --test-reporter=spec tests/browser/page.test.mjs
//
// Leaves a screenshot of each camera's page in QORV_SCREENSHOT_DIR.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openCameraPage, startService } from './page_driver.mjs';

const binary = process.env.QORV_SERVICE_BINARY;
const screenshots = process.env.QORV_SCREENSHOT_DIR;
assert.ok(binary && screenshots, 'QORV_SERVICE_BINARY and QORV_SCREENSHOT_DIR must be set');

// Brightness and spread of the canvas, and the mean of red minus blue in its
// left and right quarters, from a copy at most 512 pixels wide (every n-th
// pixel, not averaged), so that polling it does not slow the page down.
function canvasStats() {
  const canvas = document.getElementById('image');
  const scale = Math.min(1, 512 / canvas.width);
  const copy = document.createElement('canvas');
  copy.width = Math.max(1, Math.round(canvas.width * scale));
  copy.height = Math.max(1, Math.round(canvas.height * scale));
  const context = copy.getContext('2d');
  context.imageSmoothingEnabled = false;
  context.drawImage(canvas, 0, 0, copy.width, copy.height);
  const { data } = context.getImageData(0, 0, copy.width, copy.height);
  const quarter = copy.width / 4;
  let sum = 0;
  let squares = 0;
  const levels = new Set();
  const redMinusBlue = { left: 0, leftCount: 0, right: 0, rightCount: 0 };
  for (let i = 0; i < data.length; i += 4) {
    const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
    const luma = (r + 2 * g + b) / 4;
    sum += luma;
    squares += luma * luma;
    levels.add(luma);
    const x = (i / 4) % copy.width;
    if (x < quarter) {
      redMinusBlue.left += r - b;
      ++redMinusBlue.leftCount;
    } else if (x >= 3 * quarter) {
      redMinusBlue.right += r - b;
      ++redMinusBlue.rightCount;
    }
  }
  const count = data.length / 4;
  const mean = sum / count;
  // The image's size as the page states it; the canvas may show it scaled.
  const [, width, height] = /^(\d+) x (\d+)/.exec(
    document.getElementById('image-info').textContent,
  ) ?? [0, 0, 0];
  return {
    width: Number(width),
    height: Number(height),
    mean,
    deviation: Math.sqrt(squares / count - mean * mean),
    levels: levels.size,
    redMinusBlueLeft: redMinusBlue.left / redMinusBlue.leftCount,
    redMinusBlueRight: redMinusBlue.right / redMinusBlue.rightCount,
  };
}

// The same request as the page, answered by the service to this test.
async function api(port, method, route, body) {
  const reply = await fetch(`http://127.0.0.1:${port}${route}`, {
    method,
    body: body === undefined ? (method === 'GET' ? undefined : '') : JSON.stringify(body),
  });
  const text = await reply.text();
  return { status: reply.status, json: text ? JSON.parse(text) : null };
}

// Polls `probe` until it returns a truthy value, for at most `ms`.
async function eventually(probe, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// The frame rate the page states, once it is above 0.
async function frameRateShown(page) {
  return eventually(async () => {
    const match = /^(\d+\.\d) fps$/.exec(await page.$eval('#fps', (e) => e.textContent));
    return match && Number(match[1]) > 0;
  }, 'a frame rate above 0');
}

let service;
let browser;
// Files the clients name must lie in here, so that a refusal can be shown.
const recordRoot = mkdtempSync(join(tmpdir(), 'qorv-page-records-'));

before(async () => {
  service = await startService(binary, 'mono16,color', { QORV_RECORD_ROOT: recordRoot });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
  rmSync(recordRoot, { recursive: true, force: true });
});

describe('the mono16 camera page', () => {
  let camera;
  let page;
  before(async () => {
    camera = await openCameraPage(browser, service.portOf('sim-mono16'));
    page = camera.page;
  });
  after(() => page.close());

  test('shows the camera and its live scene', async () => {
    assert.match(await page.$eval('#title', (e) => e.textContent), /sim-mono16/);
    assert.match(await page.$eval('#identity', (e) => e.textContent), /2048 x 2048, 16-bit/);
    await page.click('#rec-start');
    await camera.waitForFrames(2);
    const stats = await page.evaluate(canvasStats);
    assert.equal(stats.width, 2048);
    assert.equal(stats.height, 2048);
    // The gradient and its spot: far from blank, far from flat.
    assert.ok(stats.mean > 10 && stats.mean < 245, `mean ${stats.mean}`);
    assert.ok(stats.deviation > 10, `deviation ${stats.deviation}`);
    assert.ok(stats.levels > 50, `levels ${stats.levels}`);
    await frameRateShown(page);
    await page.screenshot({ path: `${screenshots}/sim-mono16.png` });
    assert.deepEqual(camera.consoleErrors, []);
  });

  test('the live view follows the record over the frame stream', async () => {
    // Requests for whole images while the camera records would mean polling.
    const imageRequests = [];
    const onRequest = (request) => {
      if (request.url().includes('/v1/image')) imageRequests.push(request.url());
    };
    page.on('request', onRequest);
    const shownNumber = async () =>
      Number(/image (\d+)/.exec(await page.$eval('#image-info', (e) => e.textContent))?.[1] ?? 0);
    const first = await shownNumber();
    await camera.waitForFrames((await camera.frames()) + 10);
    assert.ok((await shownNumber()) > first, 'newer images shown');
    await eventually(async () => {
      const text = await page.$eval('#camera-rate', (e) => e.textContent);
      const match = /^camera (\d+\.\d) fps, (\d+) skipped$/.exec(text);
      return match && Number(match[1]) > 0 ? match : null;
    }, 'the camera\'s rate beside the frames drawn');
    page.off('request', onRequest);
    assert.deepEqual(imageRequests, []);
    assert.deepEqual(camera.consoleErrors, []);
  });

  test('a region drawn on the image becomes the camera\'s region', async () => {
    const box = await (await page.$('#image')).boundingBox();
    const at = (fx, fy) => [box.x + fx * box.width, box.y + fy * box.height];
    await page.mouse.move(...at(0.25, 0.25));
    await page.mouse.down();
    await page.mouse.move(...at(0.5, 0.4), { steps: 5 });
    await page.mouse.move(...at(0.75, 0.5), { steps: 5 });
    await page.mouse.up();

    const roi = await eventually(async () => {
      const { json } = await api(camera.port, 'GET', '/v1/getConfiguration');
      return json.roi.x1 !== 2048 ? json.roi : null;
    }, 'the region to change');
    const near = (value, expected) => Math.abs(value - expected) <= 3;
    assert.ok(
      near(roi.x0, 513) && near(roi.y0, 513) && near(roi.x1, 1536) && near(roi.y1, 1024),
      JSON.stringify(roi),
    );
    // The record started again, and the view shows the region.
    await eventually(async () => {
      const stats = await page.evaluate(canvasStats);
      return stats.width === roi.x1 - roi.x0 + 1 && stats.height === roi.y1 - roi.y0 + 1;
    }, 'images of the region');
    assert.equal((await api(camera.port, 'GET', '/v1/isRecording')).json, true);
    // The region stays: the tests after this one move a quarter of the pixels.
    assert.deepEqual(camera.consoleErrors, []);
  });

  test('exposure set on the page brightens the image and reaches the camera', async () => {
    // A fixed display range, so that the picture follows the samples.
    await page.click('#range-auto');
    await camera.setInput('#range-min', '0');
    await camera.setInput('#range-max', '65535');
    await camera.waitForFrames((await camera.frames()) + 2);
    const before = (await page.evaluate(canvasStats)).mean;

    await camera.setInput('#exposure', '20');
    // The page sends the setting once the field is left, without waiting here.
    await eventually(async () => {
      const exposure = await api(camera.port, 'GET', '/v1/getExposureTime');
      return Math.abs(exposure.json.exposure_s - 0.02) < 1e-9;
    }, 'the camera to take an exposure of 20 ms');
    assert.equal(await page.$eval('#exposure', (e) => e.value), '20');
    // Twice the exposure, twice the signal above the dark offset.
    await eventually(
      async () => (await page.evaluate(canvasStats)).mean > before * 1.6,
      `the image to brighten from ${before}`,
    );
    assert.deepEqual(camera.consoleErrors, []);
  });

  test('records start and stop with their image count shown', async () => {
    const recorded = async () => (await api(camera.port, 'GET', '/v1/getRecordedImageCount')).json.recorded;
    const shown = () => page.$eval('#rec-count-shown', (e) => Number(e.textContent));
    const state = () => page.$eval('#rec-state', (e) => e.textContent);

    // A sequence ends by itself after its count.
    await page.select('#rec-mode', 'sequence_non_blocking');
    await camera.setInput('#rec-count', '5');
    await page.click('#rec-start');
    await eventually(async () => (await state()) === 'stopped' && (await shown()) === 5, 'the sequence of 5');
    assert.equal(await recorded(), 5);

    // A ring buffer records until stopped.
    await page.select('#rec-mode', 'ring_buffer');
    await camera.setInput('#rec-count', '8');
    await page.click('#rec-start');
    await eventually(async () => (await state()) === 'recording' && (await shown()) > 5, 'the ring buffer');
    await page.click('#rec-stop');
    await eventually(async () => (await state()) === 'stopped', 'the stop');
    assert.equal((await api(camera.port, 'GET', '/v1/isRecording')).json, false);
    const count = await recorded();
    await eventually(async () => (await shown()) === count, `the count ${count} on the page`);
    assert.deepEqual(camera.consoleErrors, []);
  });

  test('reserves with heartbeats and sets the camera free', async () => {
    const free = async () => (await api(camera.port, 'GET', '/v1/info')).json.free;
    const badge = () => page.$eval('#reservation', (e) => e.textContent);
    await page.click('#reserve');
    await eventually(async () => !(await free()) && (await badge()) === 'reserved', 'the reservation');
    await page.click('#set-free');
    await eventually(async () => (await free()) && (await badge()) === 'free', 'the release');
    assert.equal(await page.$eval('#reserve', (e) => e.checked), false);
    assert.deepEqual(camera.consoleErrors, []);
  });

  test('a camera refusal shows its code and where', async () => {
    const refused = await api(camera.port, 'PUT', '/v1/setExposureTime', { exposure_s: 100 });
    assert.equal(refused.status, 503);
    const hex = '0x' + (refused.json.code >>> 0).toString(16).toUpperCase().padStart(8, '0');

    await camera.setInput('#exposure', '100000');
    await page.waitForSelector('#error:not([hidden])', { timeout: 5000 });
    const message = await page.$eval('#error-text', (e) => e.textContent);
    assert.ok(message.includes(hex) && message.includes('setExposureTime'), message);
    // The field shows the exposure the camera kept.
    assert.equal(await page.$eval('#exposure', (e) => e.value), '10');
    // The browser itself logs the failed request; nothing else went wrong.
    assert.deepEqual(
      camera.consoleErrors.filter((text) => !/status of 503/.test(text)),
      [],
    );
  });

  test('a record file the service refuses shows its reason', async () => {
    await page.click('#error-close');
    assert.equal(await page.$eval('#error', (e) => e.hidden), true);
    await page.select('#rec-mode', 'tif');
    await camera.setInput('#rec-file', '/elsewhere/run.tif');
    await page.click('#rec-start');
    await page.waitForSelector('#error:not([hidden])', { timeout: 5000 });
    const message = await page.$eval('#error-text', (e) => e.textContent);
    assert.ok(message.includes('403') && message.includes('outside QORV_RECORD_ROOT'), message);
    assert.deepEqual(
      camera.consoleErrors.filter((text) => !/status of (403|503)/.test(text)),
      [],
    );
  });
});

describe('the colour camera page', () => {
  let camera;
  let page;
  before(async () => {
    camera = await openCameraPage(browser, service.portOf('sim-color'));
    page = camera.page;
  });
  after(() => page.close());

  test('shows the scene in colour', async () => {
    await page.click('#rec-start');
    await camera.waitForFrames(2);
    const stats = await page.evaluate(canvasStats);
    assert.equal(stats.width, 1920);
    assert.equal(stats.height, 1200);
    assert.ok(stats.deviation > 10, `deviation ${stats.deviation}`);
    // The scene is redder to the right and bluer to the left: a demosaic in
    // the wrong phase would swap the two.
    assert.ok(stats.redMinusBlueRight > 20, JSON.stringify(stats));
    assert.ok(stats.redMinusBlueLeft < -20, JSON.stringify(stats));
    await frameRateShown(page);
    await page.screenshot({ path: `${screenshots}/sim-color.png` });
    assert.deepEqual(camera.consoleErrors, []);
  });
});
