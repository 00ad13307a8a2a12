// The camera's /v1/ routes as the page uses them. Query values travel as JSON
// texts (a name in double quotes), bodies as JSON objects; any reply but 200
// becomes a RequestError, carrying the camera's {code, where} for a 503 and
// the service's reason for a refusal (401, 403).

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

// The access token of a service that needs one: asked for once, at the first
// 401, and kept for this tab only; sent in a header, never in a URL.
const TOKEN_KEY = 'camera-service-token';
let tokenAsked = null;

function askForToken() {
  tokenAsked ??= Promise.resolve().then(() => {
    const token = window.prompt('This camera service needs an access token:');
    if (token) sessionStorage.setItem(TOKEN_KEY, token.trim());
    return Boolean(token);
  });
  return tokenAsked;
}

async function send(method, route, query, body) {
  const init = { method, cache: 'no-store', headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  } else if (method === 'POST') {
    // The HTTP library refuses a POST without a length.
    init.body = '';
  }
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token) init.headers.Authorization = `Bearer ${token}`;
  try {
    return await fetch(query ? `${route}?${query}` : route, init);
  } catch {
    throw new RequestError(route, 0, null);
  }
}

async function request(method, route, { query = '', body } = {}) {
  const sentToken = sessionStorage.getItem(TOKEN_KEY);
  let reply = await send(method, route, query, body);
  if (reply.status === 401) {
    // A kept token that no longer works (the service's changed) is asked
    // again, once for all the requests it failed.
    if (sentToken && sessionStorage.getItem(TOKEN_KEY) === sentToken) {
      sessionStorage.removeItem(TOKEN_KEY);
      tokenAsked = null;
    }
    if (await askForToken()) reply = await send(method, route, query, body);
  }
  if (reply.ok) return reply;
  let record = null;
  if (reply.status === 503 || reply.status === 403 || reply.status === 401) {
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
    reply.status === 403 || reply.status === 401 ? (record?.error ?? null) : null,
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
  // A single-use ticket for one stream request (a browser cannot send the
  // token on a WebSocket): `${route}?ticket=${ticket}`.
  streamTicket: async () => (await json('POST', '/v1/streamTicket')).ticket,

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
