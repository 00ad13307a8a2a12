// The camera's /v1/ routes as the page uses them. Query values travel as JSON
// texts (a name in double quotes), bodies as JSON objects; any reply but 200
// becomes a RequestError, carrying the camera's {code, where} for a 503 and
// the service's reason for a refused record file (403).

// The recorder's index of its newest image.
export const NEWEST_IMAGE = 0xffffffff;

export class RequestError extends Error {
  constructor(route, status, cameraError, reason) {
    super(describe(route, status, cameraError, reason));
    this.route = route;
    this.status = status;
    this.cameraError = cameraError;
    this.reason = reason;
  }
}

function hex32(code) {
  return '0x' + (code >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

function describe(route, status, cameraError, reason) {
  if (cameraError) {
    return `Camera error ${hex32(cameraError.code)} (${cameraError.code}) in ${cameraError.where}`;
  }
  if (status === 0) return `No answer from the service (${route})`;
  return `HTTP ${status} from ${route}` + (reason ? `: ${reason}` : '');
}

function jsonQuery(params) {
  return Object.entries(params)
    .map(([name, value]) => `${name}=${encodeURIComponent(JSON.stringify(value))}`)
    .join('&');
}

async function request(method, route, { query = '', body } = {}) {
  const init = { method, cache: 'no-store' };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { 'Content-Type': 'application/json' };
  } else if (method === 'POST') {
    // The HTTP library refuses a POST without a length.
    init.body = '';
  }
  let reply;
  try {
    reply = await fetch(query ? `${route}?${query}` : route, init);
  } catch {
    throw new RequestError(route, 0, null);
  }
  if (reply.ok) return reply;
  let record = null;
  if (reply.status === 503 || reply.status === 403) {
    try {
      record = await reply.json();
    } catch {
      // A refusal without its record is still a failure.
    }
  }
  throw new RequestError(
    route,
    reply.status,
    reply.status === 503 ? record : null,
    reply.status === 403 ? (record?.error ?? null) : null,
  );
}

async function json(method, route, options) {
  return (await request(method, route, options)).json();
}

function headerJson(reply, name) {
  const value = reply.headers.get(name);
  return value === null ? null : JSON.parse(value);
}

export const camera = {
  info: () => json('GET', '/v1/info'),
  heartbeat: () => request('POST', '/v1/heartbeat'),
  setFree: () => request('POST', '/v1/setFree'),

  description: () => json('GET', '/v1/getDescription'),
  configuration: () => json('GET', '/v1/getConfiguration'),
  setConfiguration: (configuration) =>
    request('PUT', '/v1/setConfiguration', { body: configuration }),

  exposure: async () => (await json('GET', '/v1/getExposureTime')).exposure_s,
  setExposure: (seconds) => request('PUT', '/v1/setExposureTime', { body: { exposure_s: seconds } }),
  delay: async () => (await json('GET', '/v1/getDelayTime')).delay_s,
  setDelay: (seconds) => request('PUT', '/v1/setDelayTime', { body: { delay_s: seconds } }),

  // `file` is plain text, not JSON; it matters only to the file modes.
  record: (count, mode, file) => {
    let query = jsonQuery({ imgCount: count, recMode: mode });
    if (file) query += `&file=${encodeURIComponent(file)}`;
    return request('POST', '/v1/record', { query });
  },
  stop: () => request('POST', '/v1/stop'),
  trigger: () => request('POST', '/v1/trigger'),
  isRecording: () => json('GET', '/v1/isRecording'),
  recordedCount: async () => (await json('GET', '/v1/getRecordedImageCount')).recorded,

  // The newest image's raw samples as they are: 16-bit little-endian, or
  // 8-bit on a camera whose raw format is "byte".
  newestImage: async () => {
    const reply = await request('GET', '/v1/image', {
      query: jsonQuery({ index: NEWEST_IMAGE, format: 'Undefined' }),
    });
    const crop = headerJson(reply, 'crop');
    return {
      samples: await reply.arrayBuffer(),
      width: crop.x1 - crop.x0 + 1,
      height: crop.y1 - crop.y0 + 1,
      bytesPerSample: headerJson(reply, 'rawFormat') === 'byte' ? 1 : 2,
      colorMode: Number(reply.headers.get('colorMode')),
      number: Number(reply.headers.get('recorderImageNumber')),
    };
  },
};
