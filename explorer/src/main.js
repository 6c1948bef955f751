// The explorer page: the entries' controls, the address and the command line,
// the worker that makes the maps, the 2D and 3D views and the downloads.
// window.explorer holds what the tests read.
import { drawRelief, kDefaultLook, viewSpacing } from './relief.js';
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
  // The erosion's two expert options that change its look most; empty: the default.
  { key: 'talusAngle', address: 'talus-angle', option: '--talus-angle', text: '' },
  { key: 'erosionRain', address: 'erosion-rain', option: '--erosion-rain', text: '' },
];
const kSliders = ['roughness', 'glaciation', 'erosion'];
// The view's settings in the address too, so that a link or a preset shows
// the same picture; they change neither the heights nor the files.
const kLookEntries = [
  { key: 'exaggeration', text: '1' },
  { key: 'azimuth', address: 'light', text: '315' },
  { key: 'seaLevel', address: 'sea', text: '0' },
];
// Named looks: each is an address, so choosing one is a step of the history.
const kPresets = {
  alpine: 'size=1025&spacing=60&seed=1811&roughness=45&max-height=3000&glaciation=35&erosion=40&exaggeration=1.5',
  hills: 'size=1025&seed=77&roughness=4&max-height=250&glaciation=8&erosion=25&exaggeration=3',
  islands: 'size=1025&seed=4242&roughness=22&max-height=900&glaciation=12&erosion=20&exaggeration=2&sea=32',
  canyon: 'size=1025&seed=903&roughness=30&max-height=1200&glaciation=90&erosion=60&talus-angle=60&exaggeration=2',
};
const kMaxSegments = 1024;
// The points a side the page holds of a map where no GPU bounds them.
const kLargestSideWithoutWebGL = 4097;
// A map still being made this long after a newer request is ended with its
// worker; shorter jobs finish, and only the newest request waits for them.
const kCancelAfterMs = 250;
// A slider that has not moved for this long rests: its full map is made.
const kRestMs = 300;

const $ = (id) => document.getElementById(id);
const state = {
  ready: false, busy: false, jobId: 0, message: '', options: '', commandLine: '', hash: '',
  map: null, relief: null, progress: 0, generations: 0, refusals: 0, reliefsDrawn: 0, timings: {},
  downloadable: false, entriesRefused: false, webgl: true, workerStarts: 0, memoryBytes: 0,
  coarseMaps: 0, coarseTimings: [],
};
window.explorer = state;

function addressKey(entry) { return entry.address || entry.key; }

// Control characters never reach the command line, the address or the files.
function withoutControls(text) {
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, '');
}

function readTexts() {
  const texts = {};
  for (const entry of kEntries) {
    const input = $(entry.key);
    const clean = withoutControls(input.value);
    if (clean !== input.value) input.value = clean;
    texts[entry.key] = clean;
  }
  texts.raw = $('raw').checked;
  texts.look = Object.fromEntries(kLookEntries.map((entry) => [entry.key, $(entry.key).value]));
  return texts;
}

function addressOf(texts) {
  const parts = [];
  for (const entry of kEntries) {
    if (texts[entry.key] !== entry.text) parts.push(`${addressKey(entry)}=${encodeURIComponent(texts[entry.key])}`);
  }
  if (texts.raw) parts.push('raw=1');
  for (const entry of kLookEntries) {
    if (texts.look[entry.key] !== entry.text) parts.push(`${addressKey(entry)}=${encodeURIComponent(texts.look[entry.key])}`);
  }
  return `#${parts.join('&')}`;
}

// The entries alone, without the view's settings: a new map when they change.
function entriesKey(texts) {
  return addressOf({ ...texts, look: Object.fromEntries(kLookEntries.map((entry) => [entry.key, entry.text])) });
}

// The address whose entries are shown, written or stepped to.
let shownAddress = '';

// Every committed change is a step of the history, which Back undoes; the
// steps of a slider being dragged are one.
function writeAddress(texts, newStep) {
  const address = addressOf(texts);
  if (address !== (location.hash || '#')) {
    if (newStep) history.pushState(null, '', address);
    else history.replaceState(null, '', address);
  }
  shownAddress = location.hash;
}

function syncSliders() {
  for (const name of kSliders) {
    const value = Number($(name).value);
    if ($(name).value.trim() !== '' && Number.isFinite(value)) $(`${name}Slider`).value = String(value);
  }
}

function readAddress() {
  const values = new URLSearchParams(location.hash.slice(1));
  for (const entry of kEntries) $(entry.key).value = withoutControls(values.get(addressKey(entry)) ?? entry.text);
  $('raw').checked = values.get('raw') === '1' || values.get('raw') === 'true';
  for (const entry of kLookEntries) {
    const slider = $(entry.key);
    const wanted = values.get(addressKey(entry)) ?? entry.text;
    slider.value = wanted;
    // A value off the slider's scale is shown as the slider takes it.
    if (slider.value !== wanted) slider.value = entry.text;
  }
  syncSliders();
  showPreset();
}

// The preset whose address is the one shown, or custom.
function showPreset() {
  const shown = location.hash.replace(/^#/, '');
  $('preset').value = Object.keys(kPresets).find((name) => kPresets[name] === shown) ?? '';
}

// A shell word for a text as the user gave it.
function shellWord(text) {
  return /^[A-Za-z0-9_.,:+=\/-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}

function commandLine(texts) {
  const words = ['fractal-terrain'];
  for (const entry of kEntries) {
    // An expert option left empty is not given.
    if (entry.text === '' && texts[entry.key] === '') continue;
    words.push(entry.option, shellWord(texts[entry.key]));
  }
  if (texts.raw) words.push('--raw');
  words.push('-o', 'terrain.png');
  return words.join(' ');
}

// ---- The look: light, exaggeration and sea, for both views

function readLook() {
  return {
    ...kDefaultLook,
    azimuth: Number($('azimuth').value),
    exaggeration: Number($('exaggeration').value),
    seaLevel: Number($('seaLevel').value) / 100,
  };
}

function showLookValues(look) {
  $('exaggerationValue').textContent = `${look.exaggeration} x`;
  $('azimuthValue').textContent = `${look.azimuth}°`;
  $('seaLevelValue').textContent = look.seaLevel > 0 ? `${Math.round(look.seaLevel * 100)} %` : 'none';
}

const lookKey = (look) => `${look.azimuth},${look.elevation},${look.exaggeration},${look.seaLevel}`;

// ---- The worker: one job at a time. A newer map ends a long job with its
// worker; downloads and reliefs wait their turn.

let worker = null;
let current = null;     // the job in the worker
let pendingMap = null;  // the newest map asked for while another job runs
let queue = [];         // downloads and reliefs waiting for the worker
let cancelTimer = null;
const waiting = new Map();  // download id: its promise's resolve

function startWorker() {
  const started = new Worker('./worker.js', { type: 'module' });
  started.onmessage = (event) => {
    if (started === worker) onWorkerMessage(event.data);
  };
  // A worker that dies (its module failing to load, say) fails its job
  // rather than leaving the page waiting; the next job gets a fresh one.
  started.onerror = (event) => {
    if (started !== worker) return;
    event.preventDefault();
    showMessage(`the page's worker failed: ${event.message || 'it could not be started'}`, true);
    if (!current) return;
    const job = current;
    restartWorker();
    if (job?.type === 'generate') state.entriesRefused = true;
    jobDone();
    updateDownloads();
  };
  worker = started;
  state.workerStarts += 1;
}

// Ends the worker and whatever it was doing; the downloads waiting are
// answered with nothing, their map gone with it.
function restartWorker() {
  worker.terminate();
  startWorker();
  for (const job of [current, ...queue]) {
    if (job?.type === 'download' || job?.type === 'import') settleDownload(job.id, null);
  }
  queue = [];
  current = null;
}

// Maps received and not yet drawn and digested.
let mapsBeingShown = 0;

function updateBusy() {
  state.busy = current !== null || pendingMap !== null || mapsBeingShown > 0;
}

function send(job) {
  current = job;
  job.sent ??= performance.now();
  worker.postMessage(job);
  updateBusy();
}

function jobDone() {
  current = null;
  clearTimeout(cancelTimer);
  cancelTimer = null;
  if (pendingMap) {
    const job = pendingMap;
    pendingMap = null;
    queue = queue.filter((waitingJob) => waitingJob.type !== 'relief');  // the new map brings its relief
    send(job);
  } else if (queue.length > 0) {
    send(queue.shift());
  }
  updateBusy();
}

function cancelForPendingMap() {
  cancelTimer = null;
  if (!current || !pendingMap) return;
  restartWorker();
  jobDone();
}

// The entries of a coarse map for a slider being dragged, or null: a whole
// map of n = 2^k + 1 points from 513 has, at every 4th point, the raw field
// of the map of (n - 1) / 4 + 1 points of the same entries, bit for bit (the
// synthesis draws level by level); that map, 4 times as widely spaced, is
// drawn while the slider moves. Its heights differ from the full map's
// only by the rescaling, which takes its own extremes, and by the erosion.
function coarseTexts(texts) {
  const size = /^\s*(\d+)\s*$/.exec(texts.size);
  const n = size ? Number(size[1]) : 0;
  const spacing = Number(texts.spacing);
  if (n < 513 || ((n - 1) & (n - 2)) !== 0 || !(spacing > 0) || !Number.isFinite(spacing)) return null;
  return { ...texts, size: String((n - 1) / 4 + 1), spacing: String(spacing * 4) };
}

function requestMap(texts, coarse = false) {
  const job = {
    type: 'generate', id: ++state.jobId, texts, look: reliefWanted() ? readLook() : null,
    largestSide: view ? view.largestSide() : kLargestSideWithoutWebGL,
  };
  // A coarse map keeps the worker, whatever its memory: the full map follows.
  if (coarse) Object.assign(job, { coarse: true, fresh: true });
  state.downloadable = false;
  updateDownloads();
  if (!current) {
    send(job);
    return;
  }
  pendingMap = job;
  job.sent = performance.now();
  updateBusy();
  if (!cancelTimer) {
    const runFor = performance.now() - current.sent;
    cancelTimer = setTimeout(cancelForPendingMap, Math.max(0, kCancelAfterMs - runFor));
  }
}

function requestRelief() {
  if (pendingMap || !state.map) return;  // a new map brings its relief
  const job = { type: 'relief', id: ++state.jobId, look: readLook(), mapId: state.map.id };
  queue = queue.filter((waitingJob) => waitingJob.type !== 'relief');
  if (current) queue.push(job);
  else send(job);
}

function settleDownload(id, files) {
  const resolve = waiting.get(id);
  waiting.delete(id);
  resolve?.(files);
}

function showMessage(text, refused) {
  state.message = text;
  $('message').textContent = text;
  $('message').className = refused ? 'refused' : '';
}

async function onWorkerMessage(message) {
  if (!current || message.id !== current.id) return;
  const job = current;
  switch (message.type) {
    case 'files':
      jobDone();
      settleDownload(message.id, message.files);
      break;
    case 'import':
      jobDone();
      settleDownload(message.id, message);
      break;
    case 'relief':
      jobDone();
      if (message.relief && state.map && job.mapId === state.map.id) {
        state.relief = { ...message.relief, mapId: job.mapId, look: lookKey(job.look) };
        showMap();
      }
      break;
    case 'progress':
      state.progress = message.fraction;
      $('progress').value = message.fraction;
      break;
    case 'refused':
      state.entriesRefused = true;
      showMessage(`fractal-terrain: ${message.message}`, true);
      state.refusals += 1;
      jobDone();
      updateDownloads();
      break;
    case 'restart':
      // The worker's memory far exceeds what this map needs: a fresh one.
      restartWorker();
      send({ ...job, fresh: true });
      break;
    case 'accepted':
      if (!job.coarse) state.options = message.options;
      showMessage(Number(job.texts.erosion) !== 0 ? 'eroding…' : 'generating…', false);
      break;
    case 'failed':
      showMessage(message.message, true);
      if (job.type === 'download' || job.type === 'import') settleDownload(job.id, null);
      else state.entriesRefused = true;
      jobDone();
      updateDownloads();
      break;
    case 'heights': {
      const received = performance.now();
      if (job.coarse) {
        await showCoarseMap(message, job, received);
        break;
      }
      mapsBeingShown += 1;
      // The points drawn: the whole map, or every k-th point of a map
      // larger than the GPU's largest texture.
      state.map = {
        ...message.shown, min: message.min, max: message.max, whole: message.whole, id: message.id,
        size: [message.columns, message.rows], masks: message.masks,
      };
      state.hash = message.hash;  // the SHA-256 of all its heights, as float32
      state.relief = message.relief ? { ...message.relief, mapId: message.id, look: lookKey(job.look) } : null;
      state.options = message.options;
      state.memoryBytes = message.memoryBytes;
      state.entriesRefused = false;
      const superseded = pendingMap !== null;
      jobDone();
      state.downloadable = !superseded;
      updateDownloads();
      showImportSettings();
      showMessage(`heights: min ${+message.min.toPrecision(7)}, max ${+message.max.toPrecision(7)}; ${message.columns} x ${message.rows} in ${message.milliseconds.toFixed(0)} ms${spacingNote(message.spacing)}`, false);
      $('progress').value = 1;
      await showMap();
      const drawn = performance.now();
      state.timings = { heights: received - job.sent, frame: drawn - job.sent, worker: message.milliseconds };
      state.generations += 1;
      mapsBeingShown -= 1;
      updateBusy();
      break;
    }
    default:
      break;
  }
}

// A coarse map, drawn while a slider moves: never downloaded, never the
// map whose heights the page reports.
async function showCoarseMap(message, job, received) {
  mapsBeingShown += 1;
  state.map = {
    ...message.shown, min: message.min, max: message.max, whole: message.whole, id: message.id,
    size: [message.columns, message.rows], masks: false, coarse: true,
  };
  state.relief = message.relief ? { ...message.relief, mapId: message.id, look: lookKey(job.look) } : null;
  jobDone();
  showMessage(`coarse preview, ${message.columns} x ${message.rows}: the full map follows when the slider rests`, false);
  await showMap();
  state.coarseTimings.push({ heights: received - job.sent, frame: performance.now() - job.sent, worker: message.milliseconds });
  state.coarseMaps += 1;
  mapsBeingShown -= 1;
  updateBusy();
}

// The tool records any spacing in the files but draws its previews with the
// spacing's size, and 1 for 0: so do the views, and say so.
function spacingNote(spacing) {
  return spacing > 0 ? '' : `; the views take spacing ${viewSpacing(spacing)}, as the tool's previews do`;
}

// ---- Downloads: the files of the map shown, and only while the entries
// shown made it.

// The buttons of the files the page writes, each a request of download().
const kDownloads = {
  'download-png': { kind: 'heightmap', format: 'png' },
  'download-r16': { kind: 'heightmap', format: 'r16' },
  'download-r32': { kind: 'heightmap', format: 'r32' },
  'download-normals-opengl': { kind: 'normals', convention: 'opengl' },
  'download-normals-directx': { kind: 'normals', convention: 'directx' },
  'download-preview': { kind: 'preview' },
  'download-masks': { kind: 'masks' },
  'download-tiles': { kind: 'tiles' },
  'download-glb': { kind: 'mesh', format: 'glb' },
  'download-obj': { kind: 'mesh', format: 'obj' },
};
const kTileCounts = [2, 4, 8, 16];

// Why the map shown has no mesh (the tool's --mesh needs a square of 2^k + 1
// points per side and a spacing above 0), or '' when it has.
function meshProblem(map) {
  if (!map) return '';
  const [columns, rows] = map.size;
  if (columns !== rows || columns < 3 || ((columns - 1) & (columns - 2)) !== 0) {
    return `No mesh: its triangles need a square of 2^k + 1 points per side (65, 129, …, 32769), not ${columns} x ${rows}.`;
  }
  return map.spacing > 0 ? '' : 'No mesh: its points need a spacing above 0.';
}

// The mesh's errors as typed: several, separated by commas, are the levels
// of one GLB (--mesh-lods), one is --mesh-error.
function meshRequest(request) {
  const errors = $('meshError').value.trim() || '1';
  return { ...request, errors, levels: request.format === 'glb' && errors.includes(',') };
}

// Tile counts that divide the map, as the tool's --tiles takes them.
function tileCounts(map) {
  return map ? kTileCounts.filter((n) => (map.size[0] - 1) % n === 0 && (map.size[1] - 1) % n === 0) : [];
}

function updateDownloads() {
  const off = !state.downloadable;
  const counts = tileCounts(state.map);
  for (const id of Object.keys(kDownloads)) $(id).disabled = off;
  if (!off) {
    $('download-masks').disabled = !state.map.masks;
    $('download-masks').title = state.map.masks ? 'the erosion\'s flow, deposition and wear, 16-bit PNGs, as --erosion-masks writes them'
      : 'The erosion\'s masks need Erosion above 0.';
    $('download-tiles').disabled = counts.length === 0;
    $('download-glb').disabled = $('download-obj').disabled = meshProblem(state.map) !== '';
  }
  $('meshHint').textContent = meshProblem(state.map)
    || 'metres a map point may lie off the mesh (--mesh-error); several, e.g. 0.5,2,8, are levels of one GLB';
  const chosen = $('tileCount').value;
  const shownCounts = [...$('tileCount').options].map((option) => option.value).join();
  if (shownCounts !== counts.join()) {
    $('tileCount').replaceChildren(...counts.map((n) => new Option(`${n} x ${n}`, String(n))));
    if (counts.includes(Number(chosen))) $('tileCount').value = chosen;
  }
  $('tilesHint').textContent = state.map && counts.length === 0
    ? `No tiles: ${state.map.size[0] - 1} x ${state.map.size[1] - 1} intervals share no divisor of 2 to 16; a size of 2^k + 1 tiles.`
    : 'tiles per side; each tile\'s file and the manifest';
  if (off) $('importSettings').hidden = true;
  $('downloadNote').textContent = !off ? ''
    : state.entriesRefused ? 'No downloads while the entries are refused: the files would be the previous map.'
      : 'The downloads wait for the map of these entries.';
}

// Asks the worker for files of the map shown, after whatever it is doing.
function workerRequest(job) {
  const id = ++state.jobId;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    const sent = { ...job, id };
    if (current) queue.push(sent);
    else send(sent);
  });
}

// The files the tool writes for request ('png', 'r16', 'r32', or one of
// kDownloads' requests, with tiles for a tile set), under the names it
// gives them with -o terrain.EXT, --normal-map terrain_normal.png,
// --preview terrain_preview.png, --erosion-masks terrain or --mesh
// terrain.glb (or .obj) with --mesh-error errors (--mesh-lods with levels);
// a tile set as one zip of its files. null while the entries are refused or
// their map is being made, or where the map has no such file.
function download(request) {
  if (!state.downloadable) return Promise.resolve(null);
  const wanted = typeof request === 'string' ? { kind: 'heightmap', format: request } : request;
  return workerRequest({ type: 'download', ...wanted });
}
state.download = download;

// The import target's file extension where the command line names none.
const kTargetExtensions = { unreal: 'png', unity: 'r16', godot: 'exr', gis: 'tif' };

// The settings the tool reports for the target chosen, and the command that
// writes the map's files for it.
async function showImportSettings() {
  const target = $('importTarget').value;
  const box = $('importSettings');
  if (!target || !state.downloadable) {
    box.hidden = true;
    state.importSettings = '';
    return;
  }
  const mapId = state.map.id;
  const path = `terrain.${kTargetExtensions[target]}`;
  const answer = await workerRequest({ type: 'import', target, path });
  if (!answer || !state.map || state.map.id !== mapId || $('importTarget').value !== target) return;
  const command = state.commandLine.replace(/ -o terrain\.png$/, ` --target ${target} -o ${path}`);
  state.importSettings = answer.ok ? answer.text : `fractal-terrain: ${answer.text}`;
  box.textContent = `${state.importSettings.trimEnd()}\n\n${command}`;
  box.hidden = false;
  state.importsShown = (state.importsShown || 0) + 1;
}

function saveFiles(files) {
  for (const file of files || []) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([file.bytes]));
    link.download = file.name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }
}

// ---- Views

let view = null;

function reliefWanted() { return !$('mode3d').checked; }

function showTiledChoice(map) {
  $('tiled').disabled = !map.whole;
  $('tiledReason').hidden = map.whole;
  $('tiledReason').textContent = map.whole ? ''
    : `Only a whole map tiles: a square of 2^k + 1 points from 65 (65, 129, 257, …); ${map.columns} x ${map.rows} is the corner of a larger one.`;
}

async function showMap() {
  const map = state.map;
  if (!map) return;
  showTiledChoice(map);
  const tiled = $('tiled').checked && map.whole;
  const threeD = $('mode3d').checked && view;
  $('view3d').hidden = !threeD;
  $('view2d').hidden = !!threeD;
  $('cameraTools').hidden = !threeD;
  if (threeD) {
    resize();
    view.show(map, tiled, kMaxSegments);
    await view.drawn();
    return;
  }
  const relief = state.relief;
  if (!relief || relief.mapId !== map.id || relief.look !== lookKey(readLook())) {
    requestRelief();
    return;
  }
  drawRelief($('view2d'), relief, tiled);
  state.reliefsDrawn += 1;
}

function applyLook() {
  const look = readLook();
  showLookValues(look);
  view?.setLook(look);
}

function onLookChanged() {
  writeAddress(readTexts(), false);
  showPreset();
  applyLook();
  if (reliefWanted()) showMap();
}

// The entries as they stand: the address (a new step of the history when
// newStep), the command line and their map.
// The entries of the last map asked for: a change of the view alone makes none.
let requestedEntries = null;

function onEntriesChanged(newStep, coarse = false) {
  const texts = readTexts();
  writeAddress(texts, newStep);
  showPreset();
  const key = entriesKey(texts);
  const coarseEntries = coarse ? coarseTexts(texts) : null;
  if (coarseEntries) {
    applyLook();
    state.commandLine = commandLine(texts);
    $('commandLine').value = state.commandLine;
    requestedEntries = null;  // the full map follows at rest
    requestMap(coarseEntries, true);
    return;
  }
  if (key === requestedEntries && !state.entriesRefused) {
    // The view's settings alone changed (Back over a preset's sea, say).
    applyLook();
    if (reliefWanted()) showMap();
    return;
  }
  applyLook();
  requestedEntries = key;
  state.commandLine = commandLine(texts);
  $('commandLine').value = state.commandLine;
  $('progress').value = 0;
  requestMap(texts);
}

function resize() {
  const area = $('viewArea');
  view?.resize(area.clientWidth, area.clientHeight);
}

function noWebGL() {
  state.webgl = false;
  $('mode3d').disabled = true;
  $('mode2d').checked = true;
  $('view3d').hidden = true;
  $('cameraTools').hidden = true;
  $('viewNote').hidden = false;
  $('viewNote').textContent = 'This browser gives the page no WebGL, so there is no 3D view: the 2D relief, the command line and the downloads work as ever.';
}

function main() {
  try {
    view = new TerrainView($('view3d'));
  } catch {
    view = null;
    noWebGL();
  }
  readAddress();
  const look = readLook();
  showLookValues(look);
  view?.setLook(look);
  for (const entry of kEntries) {
    $(entry.key).addEventListener('change', () => {
      syncSliders();
      onEntriesChanged(true);
    });
  }
  $('raw').addEventListener('change', () => onEntriesChanged(true));
  for (const name of kSliders) {
    const slider = $(`${name}Slider`);
    // While it moves, coarse maps; the full map when it is let go or rests.
    let dragging = false;
    let restTimer = null;
    const rest = () => {
      clearTimeout(restTimer);
      restTimer = null;
      dragging = false;
      onEntriesChanged(false);
    };
    slider.addEventListener('input', () => {
      $(name).value = slider.value;
      onEntriesChanged(!dragging, true);
      dragging = true;
      clearTimeout(restTimer);
      restTimer = setTimeout(rest, kRestMs);
    });
    slider.addEventListener('change', rest);
  }
  for (const id of ['mode3d', 'mode2d', 'tiled']) $(id).addEventListener('change', () => showMap());
  for (const id of ['exaggeration', 'azimuth', 'seaLevel']) $(id).addEventListener('input', onLookChanged);
  $('preset').addEventListener('change', () => {
    const address = kPresets[$('preset').value];
    if (address !== undefined) location.hash = address;  // a step of the history, which Back undoes
  });
  $('resetCamera').addEventListener('click', () => view?.frame(true));
  $('topView').addEventListener('click', () => view?.frame(true, true));
  for (const [id, request] of Object.entries(kDownloads)) {
    $(id).addEventListener('click', async () => {
      const wanted = request.kind === 'tiles'
        ? { ...request, tiles: Number($('tileCount').value), format: $('tileFormat').value }
        : request.kind === 'mesh' ? meshRequest(request) : request;
      saveFiles(await download(wanted));
    });
  }
  $('importTarget').addEventListener('change', showImportSettings);
  $('copy').addEventListener('click', () => navigator.clipboard?.writeText($('commandLine').value));
  $('panelToggle').addEventListener('click', () => {
    const collapsed = $('panel').classList.toggle('collapsed');
    $('panelToggle').textContent = collapsed ? 'Show entries' : 'Hide entries';
    $('panelToggle').setAttribute('aria-expanded', String(!collapsed));
    resize();
  });
  // The address typed or stepped to with Back and Forward: its history step is there already.
  const onAddress = () => {
    if (location.hash === shownAddress) return;
    readAddress();
    onEntriesChanged(false);
  };
  window.addEventListener('hashchange', onAddress);
  window.addEventListener('popstate', onAddress);
  window.addEventListener('resize', resize);
  new ResizeObserver(resize).observe($('viewArea'));
  resize();
  startWorker();
  updateDownloads();
  state.ready = true;
  onEntriesChanged(false);
}

main();
