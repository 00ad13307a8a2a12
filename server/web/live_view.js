// The live view: fetches the camera's newest image, one request at a time, and
// draws it on the canvas through the render worker, while the next image is
// already on its way. It fetches while the camera records, and once more when
// a record has ended, so that the last image stays in view.

import { camera } from './camera_api.js';

// How long to wait before asking again for an image that was not newer than
// the one shown, and after a failed fetch.
const UNCHANGED_PAUSE_MS = 10;
const FAILED_PAUSE_MS = 1000;
// The frame rate is counted over the last images drawn within a window: long
// enough for a slow rate to show, short enough to follow a change.
const RATE_WINDOW_MS = 5000;
const RATE_FRAMES = 30;

export class LiveView {
  // elements: {canvas, frame, roiBox, histogram, info, fps, pixel}
  // onError(error), onRange({black, white}) after each automatic range,
  // onRegion({x0, y0, x1, y1}) with 0-based inclusive image pixels.
  constructor(elements, { onError, onRange, onRegion }) {
    this.el = elements;
    this.onError = onError;
    this.onRange = onRange;
    this.onRegion = onRegion;
    this.context = elements.canvas.getContext('2d');
    this.worker = new Worker('/ui/render_worker.js');

    this.enabled = true;
    this.recording = false;
    this.recorded = 0;
    this.refreshNeeded = true;  // the newest image is not on screen yet
    this.generation = 0;  // counts the changes of the recorder made from the page
    this.held = false;
    this.fetching = Promise.resolve();
    this.range = null;  // null: automatic
    this.actualSize = false;  // one canvas pixel per image pixel
    this.sensor = { colored: false, depth: 16 };

    this.lastFrame = null;  // with its samples, once drawn
    this.rendering = Promise.resolve();
    this.redrawNeeded = false;
    this.wakeUp = () => {};
    this.drawTimes = [];
    this.framesDrawn = 0;

    this.watchPointer();
    setInterval(() => this.showRate(), 500);
    document.addEventListener('visibilitychange', () => this.wakeUp());
  }

  setSensor(colored, depth) {
    this.sensor = { colored, depth };
    this.redraw();
  }

  setEnabled(enabled) {
    this.enabled = enabled;
    this.wakeUp();
  }

  setActualSize(on) {
    this.actualSize = on;
    this.el.frame.classList.toggle('actual-size', on);
    this.redraw();
  }

  // null for the automatic range.
  setRange(range) {
    this.range = range;
    this.redraw();
  }

  // The recorder's state as last polled. A `generation` older than the
  // page's newest record start is stale and dropped.
  setStatus({ recording, recorded, generation }) {
    if (generation !== this.generation) return;
    if (this.recording && !recording) this.refreshNeeded = true;
    if (recorded < this.recorded) this.refreshNeeded = true;
    this.recording = recording;
    this.recorded = recorded;
    this.wakeUp();
  }

  // The recorder is about to change (a record starts or stops for a change
  // of settings, the camera is reopened): no image requests until release(),
  // and what the view knew of the recorder is forgotten. Resolves when no
  // request is in flight any more.
  async hold() {
    this.held = true;
    this.forgetRecorder();
    await this.fetching.catch(() => {});
  }

  // After the change: images again once a poll started from now on has told
  // that the recorder holds some.
  release() {
    this.held = false;
    this.forgetRecorder();
    this.wakeUp();
  }

  forgetRecorder() {
    ++this.generation;
    this.recorded = 0;
  }

  redraw() {
    this.redrawNeeded = true;
    this.wakeUp();
  }

  async run() {
    for (;;) {
      await this.rendering;
      if (this.redrawNeeded && this.lastFrame) {
        this.redrawNeeded = false;
        this.rendering = this.render(this.lastFrame);
        continue;
      }
      if (!this.wantsImage()) {
        await this.idle(1000);
        continue;
      }
      const generation = this.generation;
      const recording = this.recording;
      let frame;
      try {
        this.fetching = camera.newestImage();
        frame = await this.fetching;
      } catch (error) {
        this.onError(error);
        await this.idle(FAILED_PAUSE_MS);
        continue;
      }
      if (generation !== this.generation) continue;
      if (!recording) this.refreshNeeded = false;
      if (this.isShown(frame)) {
        await this.idle(UNCHANGED_PAUSE_MS);
        continue;
      }
      await this.rendering;
      this.rendering = this.render(frame);
    }
  }

  wantsImage() {
    return (
      this.enabled &&
      !this.held &&
      document.visibilityState === 'visible' &&
      this.recorded > 0 &&
      (this.recording || this.refreshNeeded)
    );
  }

  isShown(frame) {
    const last = this.lastFrame;
    return (
      last !== null &&
      last.number === frame.number &&
      last.width === frame.width &&
      last.height === frame.height
    );
  }

  // Resolves after `ms`, or sooner when something the loop waits for changes.
  idle(ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, ms);
      this.wakeUp = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }

  render(frame) {
    const isNew = frame !== this.lastFrame;
    return new Promise((resolve) => {
      this.worker.onmessage = ({ data }) => {
        frame.samples = data.samples;
        this.draw(frame, data, isNew);
        resolve();
      };
      this.worker.onerror = (event) => {
        event.preventDefault();
        this.onError(new Error(`The image could not be drawn: ${event.message}`));
        resolve();
      };
      this.worker.postMessage(
        {
          samples: frame.samples,
          width: frame.width,
          height: frame.height,
          bytesPerSample: frame.bytesPerSample,
          colorMode: frame.colorMode,
          colored: this.sensor.colored,
          depth: this.sensor.depth,
          range: this.range,
          step: this.displayStep(frame),
        },
        [frame.samples],
      );
    });
  }

  // Image pixels per canvas pixel: as many as still leave at least one canvas
  // pixel per screen pixel where the image is shown.
  displayStep(frame) {
    if (this.actualSize) return 1;
    const ratio = window.devicePixelRatio || 1;
    const width = this.el.frame.parentElement.clientWidth * ratio;
    const height = window.innerHeight * ratio;
    if (width <= 0 || height <= 0) return 1;
    return Math.max(1, Math.floor(Math.max(frame.width / width, frame.height / height)));
  }

  draw(frame, result, isNew) {
    const { canvas } = this.el;
    const { bitmap } = result;
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    this.context.drawImage(bitmap, 0, 0);
    bitmap.close();
    this.lastFrame = frame;
    this.drawHistogram(result);
    if (this.range === null) this.onRange({ black: result.black, white: result.white });
    this.el.info.textContent = `${frame.width} x ${frame.height}, image ${frame.number}`;
    if (isNew) {
      ++this.framesDrawn;
      canvas.dataset.frames = String(this.framesDrawn);
      const now = performance.now();
      this.drawTimes.push(now);
      if (this.drawTimes.length > RATE_FRAMES) this.drawTimes.shift();
    }
  }

  showRate() {
    const now = performance.now();
    while (this.drawTimes.length && this.drawTimes[0] < now - RATE_WINDOW_MS) {
      this.drawTimes.shift();
    }
    const times = this.drawTimes;
    const rate =
      times.length < 2 ? 0 : ((times.length - 1) * 1000) / (times[times.length - 1] - times[0]);
    this.el.fps.textContent = `${rate.toFixed(1)} fps`;
  }

  drawHistogram({ histogram, black, white }) {
    const canvas = this.el.histogram;
    const context = canvas.getContext('2d');
    const { width, height } = canvas;
    context.clearRect(0, 0, width, height);
    let peak = 1;
    for (const count of histogram) peak = Math.max(peak, count);
    // Logarithmic, so that a few bright pixels still show.
    const scale = height / Math.log1p(peak);
    context.fillStyle = '#5b6472';
    const barWidth = width / histogram.length;
    histogram.forEach((count, bin) => {
      const bar = Math.log1p(count) * scale;
      context.fillRect(bin * barWidth, height - bar, Math.ceil(barWidth), bar);
    });
    const full = 2 ** this.sensor.depth;
    context.strokeStyle = '#1c64d8';
    for (const value of [black, white]) {
      const x = Math.round((value / full) * width) + 0.5;
      context.beginPath();
      context.moveTo(x, 0);
      context.lineTo(x, height);
      context.stroke();
    }
  }

  // The image pixel under a pointer event, 0-based, clamped to the image
  // shown last.
  imagePixel(event) {
    const { width, height } = this.lastFrame;
    const box = this.el.canvas.getBoundingClientRect();
    const x = Math.floor(((event.clientX - box.left) * width) / box.width);
    const y = Math.floor(((event.clientY - box.top) * height) / box.height);
    return {
      x: Math.min(width - 1, Math.max(0, x)),
      y: Math.min(height - 1, Math.max(0, y)),
    };
  }

  showPixel(event) {
    const frame = this.lastFrame;
    if (!frame || !frame.samples || frame.samples.byteLength === 0) return;
    const { x, y } = this.imagePixel(event);
    const samples =
      frame.bytesPerSample === 1 ? new Uint8Array(frame.samples) : new Uint16Array(frame.samples);
    this.el.pixel.textContent = `(${x + 1}, ${y + 1}): ${samples[y * frame.width + x]}`;
  }

  placeRegionBox(from, to) {
    const { canvas, roiBox } = this.el;
    const scale = canvas.getBoundingClientRect().width / this.lastFrame.width;
    const left = Math.min(from.x, to.x);
    const top = Math.min(from.y, to.y);
    roiBox.style.left = `${canvas.offsetLeft + left * scale}px`;
    roiBox.style.top = `${canvas.offsetTop + top * scale}px`;
    roiBox.style.width = `${(Math.abs(to.x - from.x) + 1) * scale}px`;
    roiBox.style.height = `${(Math.abs(to.y - from.y) + 1) * scale}px`;
    roiBox.hidden = false;
  }

  watchPointer() {
    const { canvas, roiBox } = this.el;
    let from = null;
    canvas.addEventListener('pointerdown', (event) => {
      if (event.button !== 0 || !this.lastFrame) return;
      canvas.setPointerCapture(event.pointerId);
      from = this.imagePixel(event);
      this.placeRegionBox(from, from);
    });
    canvas.addEventListener('pointermove', (event) => {
      if (!this.lastFrame) return;
      this.showPixel(event);
      if (from) this.placeRegionBox(from, this.imagePixel(event));
    });
    canvas.addEventListener('pointerup', (event) => {
      const start = from;
      from = null;
      roiBox.hidden = true;
      // A record started meanwhile: the image drawn on is gone.
      if (!start || !this.lastFrame) return;
      const to = this.imagePixel(event);
      // A click is not a region.
      if (Math.abs(to.x - start.x) < 2 || Math.abs(to.y - start.y) < 2) return;
      this.onRegion({
        x0: Math.min(start.x, to.x),
        y0: Math.min(start.y, to.y),
        x1: Math.max(start.x, to.x),
        y1: Math.max(start.y, to.y),
      });
    });
    canvas.addEventListener('pointercancel', () => {
      from = null;
      roiBox.hidden = true;
    });
  }
}
