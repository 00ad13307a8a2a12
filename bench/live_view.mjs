// The browser page's live view on a full 2048 x 2048 16-bit image: how many
// new images a second the page fetches and draws, beside how many the camera
// records in the same time. Drives Debian's chromium with the browser test's
// page driver (tests/browser, its node modules from scripts/install-deps.sh).
//
//   node bench/live_view.mjs PORT SECONDS
//
// The service must be running with the mono16 camera on PORT. Prints
// "page_fps=... camera_fps=..."; exits non-zero, saying why, when the page
// fails, logs an error, or draws fewer than two images in the time.

import { launchBrowser, openCameraPage } from '../tests/browser/page_driver.mjs';

const [port, seconds] = process.argv.slice(2).map(Number);
if (!port || !seconds) {
  console.error('usage: node bench/live_view.mjs PORT SECONDS');
  process.exit(2);
}
const WARM_UP_TIMEOUT_MS = 60000;
// Whatever hangs, the run ends.
setTimeout(() => {
  console.error('live view: the run took too long');
  process.exit(1);
}, WARM_UP_TIMEOUT_MS + seconds * 1000 + 30000).unref();

const base = `http://127.0.0.1:${port}`;

async function api(method, route, body) {
  const reply = await fetch(base + route, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`${method} ${route}: HTTP ${reply.status}`);
  const text = await reply.text();
  return text ? JSON.parse(text) : null;
}

// The camera's fastest full frames, so that it is the page that sets the pace
// when it can.
const configuration = await api('GET', '/v1/getConfiguration');
const description = await api('GET', '/v1/getDescription');
if (description.max_width !== 2048 || description.max_height !== 2048) {
  throw new Error(`expected the 2048 x 2048 camera on port ${port}`);
}
await api('PUT', '/v1/setConfiguration', {
  ...configuration,
  exposure_time_s: 0.001,
  pixelrate: Math.max(...description.pixelrate_vec),
  roi: { x0: 1, y0: 1, x1: 2048, y1: 2048 },
});

const browser = await launchBrowser();
try {
  const camera = await openCameraPage(browser, port);
  await camera.page.click('#rec-start');
  await camera.waitForFrames(3, WARM_UP_TIMEOUT_MS);

  const recorded = async () => (await api('GET', '/v1/getRecordedImageCount')).recorded;
  const [frames0, recorded0] = await Promise.all([camera.frames(), recorded()]);
  const start = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const [frames1, recorded1] = await Promise.all([camera.frames(), recorded()]);
  const elapsed = (performance.now() - start) / 1000;

  const shown = await camera.page.$eval('#image-info', (e) => e.textContent);
  if (!shown.startsWith('2048 x 2048,')) throw new Error(`the page shows ${shown}`);
  if (camera.consoleErrors.length) throw new Error(`page errors: ${camera.consoleErrors}`);
  if (frames1 - frames0 < 2) throw new Error(`${frames1 - frames0} images drawn in ${elapsed} s`);
  const pageFps = (frames1 - frames0) / elapsed;
  const cameraFps = (recorded1 - recorded0) / elapsed;
  console.log(`page_fps=${pageFps.toFixed(2)} camera_fps=${cameraFps.toFixed(2)}`);
} finally {
  await browser.close();
}
