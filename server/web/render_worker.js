// Turns an image's raw samples into a picture off the page's thread, so that a
// 2048 x 2048 frame never blocks the page: a histogram of every sample, the
// display range (given, or found from the histogram), one lookup table from
// sample to display level, for a colour sensor a demosaic of its mosaic, and
// the bitmap the page only has to draw.
//
// In:  {samples, width, height, bytesPerSample, colorMode, colored, depth,
//       range: {black, white} or null, step}
// Out: {samples, bitmap, histogram (256 bins over 0..2^depth-1), black, white};
//      the buffers move back and forth, never copied.
//
// A preview JPEG of the frame stream is already display levels: it is only
// decoded (and turned right way up when the camera's conversion flipped it).
// In:  {jpeg, flip}
// Out: {jpeg, bitmap, histogram (256 bins over the levels), black 0, white 255,
//       levels: true}

// The share of samples left out at each end by the automatic range, so that a
// few hot or dead pixels do not flatten the picture.
const AUTO_TAIL = 0.001;

const counts = new Uint32Array(65536);
let rgba = new ArrayBuffer(0);  // reused while the image size stays

function countSamples(samples) {
  counts.fill(0);
  for (let i = 0; i < samples.length; ++i) counts[samples[i]]++;
}

function automaticRange(total, top) {
  const tail = Math.floor(total * AUTO_TAIL);
  let black = 0;
  for (let seen = 0; black < top; ++black) {
    seen += counts[black];
    if (seen > tail) break;
  }
  let white = top;
  for (let seen = 0; white > 0; --white) {
    seen += counts[white];
    if (seen > tail) break;
  }
  return white > black ? { black, white } : { black, white: black + 1 };
}

function displayHistogram(top, depth) {
  const bins = new Uint32Array(256);
  const shift = Math.max(0, depth - 8);
  for (let v = 0; v <= top; ++v) bins[Math.min(255, v >> shift)] += counts[v];
  return bins;
}

function levels(top, { black, white }) {
  const table = new Uint8Array(top + 1);
  const scale = 255 / (white - black);
  for (let v = 0; v <= top; ++v) {
    table[v] = Math.min(255, Math.max(0, Math.round((v - black) * scale)));
  }
  return table;
}

// The picture shows every `step`-th sample of every `step`-th row: a full
// frame is drawn at about the size it has on screen, which is most of the
// cost of showing it, while the histogram and range still count every sample.
function renderMono(samples, width, height, step, table, out) {
  const grey = new Uint32Array(table.length);
  for (let v = 0; v < table.length; ++v) {
    const l = table[v];
    grey[v] = 0xff000000 | (l << 16) | (l << 8) | l;  // RGBA, little-endian
  }
  let o = 0;
  for (let y = 0; y < height; y += step) {
    const row = y * width;
    for (let x = 0; x < width; x += step) out[o++] = grey[samples[row + x]];
  }
}

// A pixel takes the colour of the 2 x 2 cell of the mosaic it lies in. Colour
// mode m puts red at cell position m (0 top left, 1 top right, 2 bottom left,
// 3 bottom right), blue opposite at 3 - m, green at the other two.
function renderColor(samples, width, height, step, colorMode, table, out) {
  const red = colorMode & 3;
  const blue = 3 - red;
  const cell = new Uint32Array(4);
  let o = 0;
  for (let y = 0; y < height; y += step) {
    const top = (y & ~1) * width;
    const bottom = Math.min((y & ~1) + 1, height - 1) * width;
    for (let x = 0; x < width; x += step) {
      const left = x & ~1;
      const right = Math.min(left + 1, width - 1);
      cell[0] = samples[top + left];
      cell[1] = samples[top + right];
      cell[2] = samples[bottom + left];
      cell[3] = samples[bottom + right];
      const r = cell[red];
      const b = cell[blue];
      const g = (cell[0] + cell[1] + cell[2] + cell[3] - r - b) >> 1;
      out[o++] = 0xff000000 | (table[b] << 16) | (table[g] << 8) | table[r];
    }
  }
}

// The histogram of a preview is counted on a copy at most this wide.
const PREVIEW_HISTOGRAM_WIDTH = 256;

async function renderPreview({ jpeg, flip }) {
  const blob = new Blob([jpeg], { type: 'image/jpeg' });
  const bitmap = await createImageBitmap(blob, flip ? { imageOrientation: 'flipY' } : {});
  const width = Math.min(PREVIEW_HISTOGRAM_WIDTH, bitmap.width);
  const height = Math.max(1, Math.round((bitmap.height * width) / bitmap.width));
  const context = new OffscreenCanvas(width, height).getContext('2d');
  context.drawImage(bitmap, 0, 0, width, height);
  const pixels = context.getImageData(0, 0, width, height).data;
  const histogram = new Uint32Array(256);
  for (let i = 0; i < pixels.length; i += 4) {
    ++histogram[(pixels[i] + 2 * pixels[i + 1] + pixels[i + 2]) >> 2];
  }
  self.postMessage({ jpeg, bitmap, histogram, black: 0, white: 255, levels: true }, [
    jpeg,
    bitmap,
    histogram.buffer,
  ]);
}

self.onmessage = async ({ data }) => {
  if (data.jpeg) return renderPreview(data);
  const { width, height, bytesPerSample, colorMode, colored, depth } = data;
  const samples =
    bytesPerSample === 1 ? new Uint8Array(data.samples) : new Uint16Array(data.samples);
  const top = bytesPerSample === 1 ? 255 : 65535;
  countSamples(samples);
  const range = data.range ?? automaticRange(samples.length, top);
  const table = levels(top, range);

  const step = Math.max(1, Math.floor(data.step));
  const shownWidth = Math.ceil(width / step);
  const shownHeight = Math.ceil(height / step);
  const bytes = shownWidth * shownHeight * 4;
  if (rgba.byteLength !== bytes) rgba = new ArrayBuffer(bytes);
  const out = new Uint32Array(rgba);
  if (colored) {
    renderColor(samples, width, height, step, colorMode, table, out);
  } else {
    renderMono(samples, width, height, step, table, out);
  }
  const histogram = displayHistogram(top, depth);
  const bitmap = await createImageBitmap(
    new ImageData(new Uint8ClampedArray(rgba), shownWidth, shownHeight),
  );
  self.postMessage(
    { samples: data.samples, bitmap, histogram, black: range.black, white: range.white },
    [data.samples, bitmap, histogram.buffer],
  );
};
