// Turns an image's raw samples into a picture off the page's thread, so that a
// 2048 x 2048 frame never blocks the page: a histogram of every sample, the
// display range (given, or found from the histogram), one lookup table from
// sample to display level, for a colour sensor a demosaic of its mosaic, and
// the bitmap the page only has to draw.
//
// In:  {samples, width, height, bytesPerSample, colorMode, colored, depth,
//       range: {black, white} or null}
// Out: {samples, bitmap, histogram (256 bins over 0..2^depth-1), black, white};
//      the buffers move back and forth, never copied.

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

function renderMono(samples, table, out) {
  const grey = new Uint32Array(table.length);
  for (let v = 0; v < table.length; ++v) {
    const l = table[v];
    grey[v] = 0xff000000 | (l << 16) | (l << 8) | l;  // RGBA, little-endian
  }
  for (let i = 0; i < samples.length; ++i) out[i] = grey[samples[i]];
}

// Each 2 x 2 cell of the mosaic gives one colour to its four pixels. Colour
// mode m puts red at cell position m (0 top left, 1 top right, 2 bottom left,
// 3 bottom right), blue opposite at 3 - m, green at the other two.
function renderColor(samples, width, height, colorMode, table, out) {
  const red = colorMode & 3;
  const blue = 3 - red;
  const at = new Int32Array(4);
  for (let y = 0; y < height; y += 2) {
    const y1 = Math.min(y + 1, height - 1);
    for (let x = 0; x < width; x += 2) {
      const x1 = Math.min(x + 1, width - 1);
      at[0] = y * width + x;
      at[1] = y * width + x1;
      at[2] = y1 * width + x;
      at[3] = y1 * width + x1;
      const sum = samples[at[0]] + samples[at[1]] + samples[at[2]] + samples[at[3]];
      const r = samples[at[red]];
      const b = samples[at[blue]];
      const g = (sum - r - b) >> 1;
      const pixel = 0xff000000 | (table[b] << 16) | (table[g] << 8) | table[r];
      out[at[0]] = pixel;
      out[at[1]] = pixel;
      out[at[2]] = pixel;
      out[at[3]] = pixel;
    }
  }
}

self.onmessage = async ({ data }) => {
  const { width, height, bytesPerSample, colorMode, colored, depth } = data;
  const samples =
    bytesPerSample === 1 ? new Uint8Array(data.samples) : new Uint16Array(data.samples);
  const top = bytesPerSample === 1 ? 255 : 65535;
  countSamples(samples);
  const range = data.range ?? automaticRange(samples.length, top);
  const table = levels(top, range);

  if (rgba.byteLength !== width * height * 4) rgba = new ArrayBuffer(width * height * 4);
  const out = new Uint32Array(rgba);
  if (colored) {
    renderColor(samples, width, height, colorMode, table, out);
  } else {
    renderMono(samples, table, out);
  }
  const histogram = displayHistogram(top, depth);
  const bitmap = await createImageBitmap(
    new ImageData(new Uint8ClampedArray(rgba), width, height),
  );
  self.postMessage(
    { samples: data.samples, bitmap, histogram, black: range.black, white: range.white },
    [data.samples, bitmap, histogram.buffer],
  );
};
