// The explorer page: the entries' controls, the address and the command line,
// the worker that makes the maps, the 2D and 3D views and the downloads.
// window.explorer holds what the tests read.
import { drawRelief, everyKthPoint, reliefPixels } from './relief.js';
import { TerrainView } from './terrainView.js';

// The entries, their address keys and the tool's option names and defaults.
const kEntries = [
  { key: 'size', option: '--size', text: '257' },
  { key: 'spacing', option: '--spacing', text: '30' },
  { key: 'seed', option: '--seed', text: '346' },
  { key: 'roughness', option: '--roughness', text: '10' },
  { key: 'maxHeight', address: 'max-height', option: '--max-height', text: '1000' },
  { key: 'glaciation', option: '--glaciation', text: '20' },
  { key: 'erosion', option: '--erosion', text: '0' },
];
const kMaxSegments = 1024;

const $ = (id) => document.getElementById(id);
const state = {
  ready: false, busy: false, jobId: 0, message: '', options: '', commandLine: '', hash: '',
  map: null, pixels: null, progress: 0, generations: 0, timings: {},
};
window.explorer = state;

function addressKey(entry) { return entry.address || entry.key; }

function readTexts() {
  const texts = {};
  for (const entry of kEntries) texts[entry.key] = $(entry.key).value;
  texts.raw = $('raw').checked;
  return texts;
}

function writeAddress(texts) {
  const parts = [];
  for (const entry of kEntries) {
    if (texts[entry.key] !== entry.text) parts.push(`${addressKey(entry)}=${encodeURIComponent(texts[entry.key])}`);
  }
  if (texts.raw) parts.push('raw=1');
  history.replaceState(null, '', `#${parts.join('&')}`);
}

function readAddress() {
  const values = new URLSearchParams(location.hash.slice(1));
  for (const entry of kEntries) $(entry.key).value = values.get(addressKey(entry)) ?? entry.text;
  $('raw').checked = values.get('raw') === '1' || values.get('raw') === 'true';
  for (const name of ['roughness', 'glaciation', 'erosion']) {
    const slider = $(`${name}Slider`);
    if (slider) slider.value = $(name).value;
  }
}

// A shell word for a text as the user gave it.
function shellWord(text) {
  return /^[A-Za-z0-9_.,:+=\/-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}

function commandLine(texts) {
  const words = ['fractal-terrain'];
  for (const entry of kEntries) words.push(entry.option, shellWord(texts[entry.key]));
  if (texts.raw) words.push('--raw');
  words.push('-o', 'terrain.png');
  return words.join(' ');
}

// ---- The worker: one job at a time; a long one is cancelled by ending it.

let worker = null;
let queue = [];  // jobs waiting for the worker: downloads, and at most one map
let current = null;
const waiting = new Map();

function startWorker() {
  worker = new Worker('./worker.js', { type: 'module' });
  worker.onmessage = (event) => onWorkerMessage(event.data);
}

function send(job) {
  current = job;
  state.busy = true;
  worker.postMessage(job);
}

function requestMap(texts) {
  const job = { type: 'generate', id: ++state.jobId, texts, sent: performance.now() };
  if (current && current.type === 'generate' && Number(current.texts.erosion) !== 0) {
    // An erosion under way: end it and start again with the new entries.
    worker.terminate();
    startWorker();
    current = null;
  }
  // Only the newest entries are worth a map.
  queue = queue.filter((waiting) => waiting.type !== 'generate');
  if (current) queue.push(job);
  else send(job);
}

function jobDone() {
  current = null;
  state.busy = false;
  if (queue.length > 0) send(queue.shift());
}

function showMessage(text, refused) {
  state.message = text;
  $('message').textContent = text;
  $('message').className = refused ? 'refused' : '';
}

async function onWorkerMessage(message) {
  if (message.type === 'files') {
    const resolve = waiting.get(message.id);
    waiting.delete(message.id);
    jobDone();
    resolve?.(message.files);
    return;
  }
  if (!current || message.id !== current.id) return;
  switch (message.type) {
    case 'progress':
      state.progress = message.fraction;
      $('progress').value = message.fraction;
      break;
    case 'refused':
      showMessage(`fractal-terrain: ${message.message}`, true);
      state.refusals = (state.refusals || 0) + 1;
      jobDone();
      break;
    case 'accepted':
      state.options = message.options;
      showMessage(Number(current.texts.erosion) !== 0 ? 'eroding…' : 'generating…', false);
      break;
    case 'failed': {
      const failedId = current.id;
      showMessage(message.message, true);
      const resolve = waiting.get(failedId);
      waiting.delete(failedId);
      jobDone();
      resolve?.(null);
      break;
    }
    case 'heights': {
      const job = current;
      const received = performance.now();
      const spacing = Number.parseFloat(/--spacing (\S+)/.exec(message.options)[1]);
      state.map = { ...message, spacing };
      state.options = message.options;
      jobDone();
      showMessage(`heights: min ${+message.min.toPrecision(7)}, max ${+message.max.toPrecision(7)}; ${message.columns} x ${message.rows} in ${message.milliseconds.toFixed(0)} ms`, false);
      $('progress').value = 1;
      await showMap();
      const drawn = performance.now();
      state.timings = { heights: received - job.sent, frame: drawn - job.sent, worker: message.milliseconds };
      const digest = await crypto.subtle.digest('SHA-256', message.heights);
      state.hash = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
      state.generations += 1;
      break;
    }
    default:
      break;
  }
}

// ---- Views

let view = null;

async function showMap() {
  const map = state.map;
  if (!map) return;
  const tiled = $('tiled').checked && map.whole;
  $('tiled').disabled = !map.whole;
  if ($('mode3d').checked) {
    $('view3d').hidden = false;
    $('view2d').hidden = true;
    view.show(map, tiled, kMaxSegments);
    view.finish();
  } else {
    $('view3d').hidden = true;
    $('view2d').hidden = false;
    // Big maps are drawn from every k-th point: a picture of at most 4097 points a side.
    const shown = everyKthPoint(map, 4097);
    state.pixels = reliefPixels(shown);
    drawRelief($('view2d'), shown, state.pixels, tiled);
  }
}

function onEntriesChanged() {
  const texts = readTexts();
  writeAddress(texts);
  state.commandLine = commandLine(texts);
  $('commandLine').value = state.commandLine;
  $('progress').value = 0;
  requestMap(texts);
}

// The heightmap as the tool writes it with -o terrain.EXT, and its sidecar.
function download(format) {
  const id = ++state.jobId;
  const job = { type: 'download', id, format, name: `terrain.${format}` };
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    if (current) queue.push(job);
    else send(job);
  });
}
state.download = download;

function saveFiles(files) {
  for (const file of files || []) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([file.bytes]));
    link.download = file.name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }
}

function resize() {
  const area = $('viewArea');
  view.resize(area.clientWidth, area.clientHeight);
}

function main() {
  view = new TerrainView($('view3d'));
  readAddress();
  for (const entry of kEntries) $(entry.key).addEventListener('change', onEntriesChanged);
  $('raw').addEventListener('change', onEntriesChanged);
  for (const name of ['roughness', 'glaciation', 'erosion']) {
    $(`${name}Slider`).addEventListener('input', () => {
      $(name).value = $(`${name}Slider`).value;
      onEntriesChanged();
    });
  }
  for (const id of ['mode3d', 'mode2d', 'tiled']) $(id).addEventListener('change', () => showMap());
  for (const format of ['png', 'r16', 'r32']) {
    $(`download-${format}`).addEventListener('click', async () => saveFiles(await download(format)));
  }
  $('copy').addEventListener('click', () => navigator.clipboard?.writeText($('commandLine').value));
  window.addEventListener('hashchange', () => {
    readAddress();
    onEntriesChanged();
  });
  window.addEventListener('resize', resize);
  resize();
  startWorker();
  state.ready = true;
  onEntriesChanged();
}

main();
