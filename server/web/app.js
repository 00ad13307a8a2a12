// The camera's page: who it is and who holds it, its exposure, region,
// binning and trigger mode, its records, and the live view. Everything goes
// through the documented /v1/ routes (camera_api.js).

import { camera } from './camera_api.js';
import { LiveView } from './live_view.js';

const $ = (id) => document.getElementById(id);

const HEARTBEAT_MS = 2000;  // the camera frees itself 5 s after the last one
const STATUS_RECORDING_MS = 250;
const STATUS_IDLE_MS = 1000;

const MEMORY_MODES = ['ring_buffer', 'sequence_non_blocking'];
const FILE_MODES = ['tif', 'multitif', 'qorvraw', 'b16', 'dicom', 'multidicom'];
const CAMERA_MEMORY_MODES = ['camram_ring', 'camram_segment'];

let description = null;
let configuration = null;
let heartbeatTimer = null;
let recording = false;

function showError(error) {
  console.warn(error);
  $('error-text').textContent = error.message;
  $('error').hidden = false;
}

// Runs a user's action; a failure is shown, never thrown into the page.
async function guarded(action) {
  try {
    await action();
  } catch (error) {
    showError(error);
  }
}

const view = new LiveView(
  {
    canvas: $('image'),
    frame: $('image-frame'),
    roiBox: $('roi-box'),
    histogram: $('histogram'),
    info: $('image-info'),
    fps: $('fps'),
    cameraRate: $('camera-rate'),
    pixel: $('pixel'),
  },
  {
    onError: showError,
    onRange: ({ black, white }) => {
      $('range-min').value = black;
      $('range-max').value = white;
    },
    onRegion: (pixels) => guarded(() => applyRegion(pixels)),
  },
);

// --- identity and reservation ----------------------------------------------

function showIdentity(info) {
  const kind = description.is_colored ? 'colour' : 'monochrome';
  document.title = `${info.name} (${info.serial})`;
  $('title').textContent = info.name;
  $('identity').textContent =
    `serial ${info.serial}, ${description.interface_type}, port ${info.port}, ` +
    `${description.max_width} x ${description.max_height}, ${description.bit_resolution}-bit ${kind}`;
  showReservation(info.free);
}

function showReservation(free) {
  const badge = $('reservation');
  badge.textContent = free ? 'free' : 'reserved';
  badge.className = `badge ${free ? 'free' : 'reserved'}`;
}

function setReserving(on) {
  $('reserve').checked = on;
  clearInterval(heartbeatTimer);
  heartbeatTimer = null;
  if (!on) return;
  const beat = () => guarded(async () => {
    await camera.heartbeat();
    showReservation(false);
  });
  beat();
  heartbeatTimer = setInterval(beat, HEARTBEAT_MS);
}

// --- settings ------------------------------------------------------------------

function fillOptions(select, values, labels = values) {
  select.replaceChildren(
    ...values.map((value, i) => new Option(labels[i], String(value))),
  );
}

const milliseconds = (seconds) => String(Number((seconds * 1000).toPrecision(6)));

async function loadSettings() {
  [description, configuration] = await Promise.all([camera.description(), camera.configuration()]);
  const [exposure, delay] = await Promise.all([camera.exposure(), camera.delay()]);
  $('exposure').value = milliseconds(exposure);
  $('delay').value = milliseconds(delay);
  $('trigger-mode').value = String(configuration.trigger_mode);
  $('trigger-mode').options[3].disabled = !description.has_trigger_mode_extexpctrl;
  $('trigger').hidden = configuration.trigger_mode !== 1;

  fillOptions($('bin-h'), description.binning_horz_vec.length ? description.binning_horz_vec : [1]);
  fillOptions($('bin-v'), description.binning_vert_vec.length ? description.binning_vert_vec : [1]);
  $('bin-h').value = String(configuration.binning.horz);
  $('bin-v').value = String(configuration.binning.vert);
  $('bin-mode').value = configuration.binning.mode;
  $('bin-mode').disabled = !description.has_average_binning;
  showRegion(configuration.roi);

  const depth = description.bit_resolution;
  $('range-min').max = $('range-max').max = String(2 ** depth - 1);
  view.setSensor(description.is_colored, depth);
}

function showRegion(roi) {
  for (const key of ['x0', 'y0', 'x1', 'y1']) $(`roi-${key}`).value = roi[key];
}

function regionInputs() {
  const value = (key) => Math.round(Number($(`roi-${key}`).value));
  return { x0: value('x0'), y0: value('y0'), x1: value('x1'), y1: value('y1') };
}

function binningInputs() {
  return {
    horz: Number($('bin-h').value),
    vert: Number($('bin-v').value),
    mode: $('bin-mode').value,
  };
}

// One axis of a region, 1-based inclusive in binned pixels, moved onto the
// camera's grid: start and size in steps, at least the smallest size, within
// the sensor, and centred when the camera wants it symmetric.
function snapAxis(first, last, { step, min, max, symmetric }) {
  const unit = symmetric ? 2 * step : step;
  let size = Math.ceil((last - first + 1) / step) * step;
  size = Math.min(Math.max(size, Math.ceil(min / step) * step), Math.floor(max / step) * step);
  if (symmetric) {
    const margin = Math.floor((max - size) / unit) * unit;
    return [margin / 2 + 1, max - margin / 2];
  }
  let start = Math.floor((first - 1) / step) * step + 1;
  if (start - 1 + size > max) start = Math.floor((max - size) / step) * step + 1;
  return [start, start + size - 1];
}

function snapRegion(roi, binning) {
  const axis = (step, min, whole, bin, symmetric) => ({
    step: Math.max(1, Math.floor(step / bin)),
    min,
    max: Math.floor(whole / bin),
    symmetric,
  });
  const d = description;
  const [x0, x1] = snapAxis(
    roi.x0,
    roi.x1,
    axis(d.roi_step_horz, d.min_width, d.max_width, binning.horz, d.roi_symmetric_horz),
  );
  const [y0, y1] = snapAxis(
    roi.y0,
    roi.y1,
    axis(d.roi_step_vert, d.min_height, d.max_height, binning.vert, d.roi_symmetric_vert),
  );
  return { x0, y0, x1, y1 };
}

// Settings other than exposure and delay are refused while recording: the
// record is stopped, the change made, and the record started again.
async function applyConfiguration(changes) {
  const restart = recording;
  await view.hold();
  try {
    if (restart) await camera.stop();
    const current = await camera.configuration();
    await camera.setConfiguration({ ...current, ...changes });
  } finally {
    view.release();
    await loadSettings();
    if (restart) {
      await startRecord();
    } else {
      pollStatus();
    }
  }
}

// `pixels` is a rectangle of the image on screen, which shows the region in
// force at the binning in force.
async function applyRegion(pixels) {
  const { roi, binning } = configuration;
  const drawn = {
    x0: roi.x0 + pixels.x0,
    y0: roi.y0 + pixels.y0,
    x1: roi.x0 + pixels.x1,
    y1: roi.y0 + pixels.y1,
  };
  const snapped = snapRegion(drawn, binning);
  showRegion(snapped);
  await applyConfiguration({ roi: snapped });
}

// The same sensor area in the new binning's pixels.
async function applyBinning() {
  const old = configuration.binning;
  const binning = binningInputs();
  const roi = regionInputs();
  const rescaled = {
    x0: Math.floor(((roi.x0 - 1) * old.horz) / binning.horz) + 1,
    y0: Math.floor(((roi.y0 - 1) * old.vert) / binning.vert) + 1,
    x1: Math.floor((roi.x1 * old.horz) / binning.horz),
    y1: Math.floor((roi.y1 * old.vert) / binning.vert),
  };
  await applyConfiguration({ binning, roi: snapRegion(rescaled, binning) });
}

// --- records -----------------------------------------------------------------------

function fillRecordModes() {
  const modes = [...MEMORY_MODES, ...FILE_MODES];
  if (description.has_ram) modes.push(...CAMERA_MEMORY_MODES);
  fillOptions($('rec-mode'), modes);
  showFileInput();
}

function showFileInput() {
  $('rec-file').disabled = !FILE_MODES.includes($('rec-mode').value);
}

async function startRecord() {
  const mode = $('rec-mode').value;
  const count = Math.max(1, Math.round(Number($('rec-count').value)));
  const file = FILE_MODES.includes(mode) ? $('rec-file').value : null;
  await view.hold();
  try {
    if (recording) await camera.stop();
    recording = true;
    showRecorder(true, 0);
    await camera.record(count, mode, file);
  } finally {
    view.release();
    // The first poll after the start tells where it stands.
    pollStatus();
  }
}

function showRecorder(isRecording, count) {
  $('rec-state').textContent = isRecording ? 'recording' : 'stopped';
  $('rec-count-shown').textContent = String(count);
}

// The recorder's state, often while recording, with the reservation now and
// then. One poll at a time: a call while one runs makes it go round once more.
const pollStatus = (() => {
  let timer = null;
  let busy = false;
  let again = false;
  let lastInfo = -Infinity;

  async function pollOnce() {
    const generation = view.generation;
    const [isRecording, recorded] = await Promise.all([
      camera.isRecording(),
      camera.recordedCount(),
    ]);
    if (generation === view.generation) {
      recording = isRecording;
      showRecorder(isRecording, recorded);
    }
    view.setStatus({ recording: isRecording, recorded, generation });
    if (performance.now() - lastInfo >= STATUS_IDLE_MS) {
      lastInfo = performance.now();
      showReservation((await camera.info()).free);
    }
  }

  return async function poll() {
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    clearTimeout(timer);
    do {
      again = false;
      await guarded(pollOnce);
    } while (again);
    busy = false;
    timer = setTimeout(poll, recording ? STATUS_RECORDING_MS : STATUS_IDLE_MS);
  };
})();

// --- wiring ------------------------------------------------------------------------

function onChange(id, action) {
  $(id).addEventListener('change', () => guarded(action));
}

function onClick(id, action) {
  $(id).addEventListener('click', () => guarded(action));
}

function wire() {
  $('error-close').addEventListener('click', () => {
    $('error').hidden = true;
  });

  $('reserve').addEventListener('change', () => setReserving($('reserve').checked));
  onClick('set-free', async () => {
    setReserving(false);
    await view.hold();
    try {
      await camera.setFree();
    } finally {
      view.release();
      await loadSettings();
      await pollStatus();
    }
  });

  onChange('rec-mode', showFileInput);
  onClick('rec-start', startRecord);
  onClick('rec-stop', async () => {
    await camera.stop();
    await pollStatus();
  });
  onClick('trigger', camera.trigger);

  onChange('exposure', async () => {
    try {
      await camera.setExposure(Number($('exposure').value) / 1000);
    } finally {
      $('exposure').value = milliseconds(await camera.exposure());
    }
  });
  onChange('delay', async () => {
    try {
      await camera.setDelay(Number($('delay').value) / 1000);
    } finally {
      $('delay').value = milliseconds(await camera.delay());
    }
  });
  onChange('trigger-mode', () =>
    applyConfiguration({ trigger_mode: Number($('trigger-mode').value) }),
  );

  onClick('roi-apply', async () => {
    const binning = binningInputs();
    await applyConfiguration({ binning, roi: snapRegion(regionInputs(), binning) });
  });
  onClick('roi-full', async () => {
    const binning = binningInputs();
    await applyConfiguration({
      binning,
      roi: {
        x0: 1,
        y0: 1,
        x1: Math.floor(description.max_width / binning.horz),
        y1: Math.floor(description.max_height / binning.vert),
      },
    });
  });
  onChange('bin-h', applyBinning);
  onChange('bin-v', applyBinning);
  onChange('bin-mode', applyBinning);

  $('view-on').addEventListener('change', () => view.setEnabled($('view-on').checked));
  $('actual-size').addEventListener('change', () => view.setActualSize($('actual-size').checked));
  const setRange = () => {
    const manual = !$('range-auto').checked;
    $('range-min').disabled = $('range-max').disabled = !manual;
    if (!manual) return view.setRange(null);
    const black = Number($('range-min').value);
    const white = Math.max(black + 1, Number($('range-max').value));
    view.setRange({ black, white });
  };
  for (const id of ['range-auto', 'range-min', 'range-max']) {
    $(id).addEventListener('change', setRange);
  }
  setRange();
}

async function start() {
  wire();
  await guarded(async () => {
    await loadSettings();
    fillRecordModes();
    showIdentity(await camera.info());
  });
  pollStatus();
  view.run();
}

start();
