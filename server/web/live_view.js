// The live view. While the camera records, the service pushes its newest
// image over the frame stream (/v1/stream) whenever there is a newer one: a
// JPEG preview made with the camera's conversion settings, or the raw samples
// while a display range is set on the page (only the samples give its levels).
// The render worker draws each on the canvas; a frame that arrives while one
// is drawn waits, and a newer one takes its place. Once a record has ended
// the newest image is fetched once more, so that the last image stays in view.

import { camera } from './camera_api.js';

// How long to wait before asking again for an image that was not newer than
// the one shown, and after a failed fetch.
const UNCHANGED_PAUSE_MS = 10;
const FAILED_PAUSE_MS = 1000;
// The frame rate is counted over the last images drawn within a window: long
// enough for a slow rate to show, short enough to follow a change.
const RATE_WINDOW_MS = 5000;
const RATE_FRAMES = 30;
// How long a closed stream waits before it opens again, while still wanted.
const REOPEN_PAUSE_MS = 1000;
// The widest preview asked for: wider than most screens show it.
const MAX_PREVIEW_WIDTH = 2048;

// One binary message of the stream: a 4-byte little-endian header length,
// the JSON header, the payload.
function parseFrame(buffer) {
  const length = new DataView(buffer).getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  const payload = buffer.slice(4 + length);
  const { crop } = header;
  const frame = {
    number: header.recorderImageNumber,
    dropped: header.dropped,
    width: crop.x1 - crop.x0 + 1,
    height: crop.y1 - crop.y0 + 1,
  };
  if (header.codec === 'jpeg') return { ...frame, jpeg: payload, flip: header.flipVertical };
  return {
    ...frame,
    samples: payload,
    bytesPerSample: header.format === 'Mono8' ? 1 : 2,
    colorMode: header.colorMode,
  };
}

export class LiveView {
  // elements: {canvas, frame, roiBox, histogram, info, fps, cameraRate, pixel}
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

    this.stream = null;  // the frame stream, while the camera records
    this.streamKind = null;
    this.waiting = null;  // the newest frame received while another was drawn
    this.drawingStream = false;
    this.arrivals = [];  // [time, image number] of frames received: the camera's rate
    this.skipped = 0;  // images not shown: skipped by the service or here

    this.watchPointer();
    setInterval(() => this.showRate(), 500);
    document.addEventListener('visibilitychange', () => {
      this.followRecord();
      this.wakeUp();
    });
  }

  setSensor(colored, depth) {
    this.sensor = { colored, depth };
    this.redraw();
  }

  setEnabled(enabled) {
    this.enabled = enabled;
    this.followRecord();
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
    this.followRecord();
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
    this.followRecord();
    this.wakeUp();
  }

  // The recorder is about to change (a record starts or stops for a change
  // of settings, the camera is reopened): no image requests until release(),
  // and what the view knew of the recorder is forgotten. Resolves when no
  // request is in flight any more.
  async hold() {
    this.held = true;
    this.forgetRecorder();
    this.followRecord();
    await this.fetching.catch(() => {});
  }

  // After the change: images again once a poll started from now on has told
  // that the recorder holds some.
  release() {
    this.held = false;
    this.forgetRecorder();
    this.followRecord();
    this.wakeUp();
  }

  // Opens the stream while the camera records and the view is wanted, and
  // closes it otherwise: previews with the automatic range, raw samples with
  // a range set on the page.
  followRecord() {
    const wanted =
      this.enabled && !this.held && document.visibilityState === 'visible' && this.recording;
    const kind = this.range === null ? 'preview' : 'raw';
    if (this.stream && (!wanted || this.streamKind !== kind)) {
      const stream = this.stream;
      this.stream = null;
      this.waiting = null;
      stream.close?.();
    }
    if (wanted && !this.stream) this.openStream(kind);
  }

  // A browser cannot send the access token on a WebSocket: the stream's
  // request carries a single-use ticket instead.
  openStream(kind) {
    const opening = {};  // stands for the stream until its ticket came
    this.stream = opening;
    this.streamKind = kind;
    camera
      .streamTicket()
      .catch(() => null)
      .then((ticket) => {
        if (this.stream === opening) this.connectStream(kind, ticket);
      });
  }

  connectStream(kind, ticket) {
    let query =
      kind === 'preview'
        ? `kind=%22preview%22&maxWidth=${this.previewWidth()}`
        : 'kind=%22raw%22';
    if (ticket) query += `&ticket=${encodeURIComponent(ticket)}`;
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    const stream = new WebSocket(`${scheme}://${location.host}/v1/stream?${query}`);
    stream.binaryType = 'arraybuffer';
    const generation = this.generation;
    stream.onmessage = ({ data }) => {
      if (this.stream !== stream || generation !== this.generation) return;
      if (typeof data === 'string') {
        this.onError(new Error(`The live view ended: ${JSON.parse(data).error}`));
        return;
      }
      this.received(parseFrame(data));
    };
    stream.onclose = () => {
      if (this.stream !== stream) return;
      this.stream = null;
      setTimeout(() => this.followRecord(), REOPEN_PAUSE_MS);
    };
    this.stream = stream;
  }

  // As wide as the view shows images on this screen, so that the preview
  // carries no pixel the screen would drop.
  previewWidth() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.ceil((this.el.frame.parentElement.clientWidth * ratio) / 64) * 64;
    return Math.min(MAX_PREVIEW_WIDTH, Math.max(64, width));
  }

  received(frame) {
    const now = performance.now();
    this.arrivals.push([now, frame.number]);
    if (this.arrivals.length > RATE_FRAMES) this.arrivals.shift();
    this.skipped += frame.dropped;
    if (this.waiting) ++this.skipped;
    this.waiting = frame;
    this.drawWaiting();
  }

  async drawWaiting() {
    if (this.drawingStream) return;
    this.drawingStream = true;
    while (this.waiting) {
      const frame = this.waiting;
      this.waiting = null;
      await this.render(frame);
    }
    this.drawingStream = false;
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
        this.render(this.lastFrame);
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
      await this.render(frame);
    }
  }

  // An image fetched by a request: once a record has ended, and while the
  // camera records only when the stream is not open (yet).
  wantsImage() {
    return (
      this.enabled &&
      !this.held &&
      document.visibilityState === 'visible' &&
      this.recorded > 0 &&
      (this.recording ? this.stream === null : this.refreshNeeded)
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

  // Draws after whatever is being drawn: the worker takes one image at a time.
  render(frame) {
    this.rendering = this.rendering.then(() => this.renderNow(frame));
    return this.rendering;
  }

  renderNow(frame) {
    const isNew = frame !== this.lastFrame;
    return new Promise((resolve) => {
      this.worker.onmessage = ({ data }) => {
        if (frame.jpeg) frame.jpeg = data.jpeg;
        else frame.samples = data.samples;
        this.draw(frame, data, isNew);
        resolve();
      };
      this.worker.onerror = (event) => {
        event.preventDefault();
        this.onError(new Error(`The image could not be drawn: ${event.message}`));
        resolve();
      };
      if (frame.jpeg) {
        this.worker.postMessage({ jpeg: frame.jpeg, flip: frame.flip }, [frame.jpeg]);
        return;
      }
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
    // A preview's levels are the camera's conversion, not a range of samples.
    if (this.range === null && !result.levels) {
      this.onRange({ black: result.black, white: result.white });
    }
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
    while (this.arrivals.length && this.arrivals[0][0] < now - RATE_WINDOW_MS) {
      this.arrivals.shift();
    }
    const seen = this.arrivals;
    if (seen.length < 2) return;
    const [first, last] = [seen[0], seen[seen.length - 1]];
    const cameraRate = ((last[1] - first[1]) * 1000) / (last[0] - first[0]);
    this.el.cameraRate.textContent =
      `camera ${Math.max(0, cameraRate).toFixed(1)} fps, ${this.skipped} skipped`;
  }

  drawHistogram({ histogram, black, white, levels }) {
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
    const full = levels ? 256 : 2 ** this.sensor.depth;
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
