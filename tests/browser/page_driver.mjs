// What the browser test and the live-view benchmark share: the service binary
// as a child process, Debian's chromium driven by puppeteer-core, and a
// camera's page with the console errors it logged.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import puppeteer from 'puppeteer-core';

const CHROMIUM = process.env.QORV_CHROMIUM ?? '/usr/bin/chromium';
const START_TIMEOUT_MS = 15000;
const STOP_TIMEOUT_MS = 10000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function cameraInfo(port, token) {
  try {
    const headers = token ? { Authorization: `Bearer ${token}` } : {};
    const reply = await fetch(`http://127.0.0.1:${port}/v1/info`, { headers });
    return reply.ok ? await reply.json() : null;
  } catch {
    return null;
  }
}

// Starts the service with these simulated cameras (and these further
// environment variables) in a scratch working directory and waits until every
// camera answers (asked with `token` when the service needs one). stop() ends
// it with Ctrl-C and fails when it does not exit with status 0.
export async function startService(binary, cameras, environment = {}, token = null) {
  const workDir = mkdtempSync(join(tmpdir(), 'qorv-page-'));
  const child = spawn(binary, [], {
    cwd: workDir,
    env: { ...process.env, ...environment, QORV_SIM_CAMERAS: cameras },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  const count = cameras.split(',').length;
  const ports = new Map();
  const end = Date.now() + START_TIMEOUT_MS;
  while (ports.size < count) {
    if (child.exitCode !== null) throw new Error(`the service exited at start:\n${output}`);
    if (Date.now() > end) {
      child.kill('SIGKILL');
      throw new Error(`the service did not answer on ${count} ports:\n${output}`);
    }
    for (let port = 8080; port < 8080 + count; ++port) {
      if ([...ports.values()].includes(port)) continue;
      const info = await cameraInfo(port, token);
      if (info) ports.set(info.name, info.port);
    }
    await sleep(50);
  }

  return {
    // Everything the service wrote to its standard output and error so far.
    output: () => output,
    portOf(name) {
      if (!ports.has(name)) throw new Error(`no camera ${name} among ${[...ports.keys()]}`);
      return ports.get(name);
    },
    async stop() {
      child.kill('SIGINT');
      const timeout = sleep(STOP_TIMEOUT_MS).then(() => null);
      const status = await Promise.race([exited, timeout]);
      rmSync(workDir, { recursive: true, force: true });
      if (status === null) {
        child.kill('SIGKILL');
        throw new Error(`the service did not stop within ${STOP_TIMEOUT_MS} ms:\n${output}`);
      }
      if (status.code !== 0) {
        throw new Error(`the service ended with ${JSON.stringify(status)}:\n${output}`);
      }
    },
  };
}

// Headless chromium with a fresh profile, kept from reaching anything but the
// pages it is sent to.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'qorv-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    defaultViewport: { width: 1400, height: 1000 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens the page of the camera on `port` and waits until it shows the camera.
// Console errors and uncaught exceptions of the page collect in
// `consoleErrors`. Opens it in `existing` when given, else in a new tab.
export async function openCameraPage(browser, port, existing = null) {
  const page = existing ?? (await browser.newPage());
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('identity').textContent !== '', {
    timeout: 10000,
  });

  const frames = () =>
    page.$eval('#image', (canvas) => Number(canvas.dataset.frames ?? 0));
  return {
    page,
    port,
    consoleErrors,
    frames,
    // Until the view has drawn at least `count` images since the page opened.
    waitForFrames: (count, timeout = 10000) =>
      page.waitForFunction(
        (n) => Number(document.getElementById('image').dataset.frames ?? 0) >= n,
        { timeout },
        count,
      ),
    // Types a value into an input as a person would, and commits it.
    async setInput(selector, value) {
      await page.click(selector, { count: 3 });
      await page.type(selector, value);
      await page.keyboard.press('Tab');
    },
  };
}
