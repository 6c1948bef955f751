// The module worker that runs the library modules compiled to WebAssembly:
// one job at a time, each answered with messages carrying its id. The page
// cancels a long job by ending this worker and starting another, and asks
// for another when this one's memory, which never shrinks, far exceeds what
// the next map needs.
import createExplorerModule from './fractal_explorer.js';
import { everyKthPoint, reliefPixels } from './relief.js';

let jobId = 0;
const ready = createExplorerModule({
  onProgress: (fraction) => postMessage({ type: 'progress', id: jobId, fraction }),
});

const kFormats = { png: 0, r16: 1, r32: 2 };
const kMebibyte = 1 << 20;
// The memory a module starts with; a module that grew past twice a map's
// needs and this is started afresh for it.
const kInitialMemory = 64 * kMebibyte;
// The 2D relief is drawn from at most this many points a side.
const kReliefPoints = 4097;

// The last map, as the relief needs it: its heights stay in the module.
let lastMap = null;

function memoryBytes(module) { return module.HEAPF32.buffer.byteLength; }

function relief(module, look) {
  if (!lastMap) return null;
  const pointer = module._ExplorerHeights();
  const heights = module.HEAPF32.subarray(pointer / 4, pointer / 4 + lastMap.columns * lastMap.rows);
  const shown = everyKthPoint({ ...lastMap, heights }, kReliefPoints);
  return { pixels: reliefPixels(shown, look), columns: shown.columns, rows: shown.rows };
}

async function generate(module, job) {
  const { id, texts } = job;
  lastMap = null;
  const accepted = module.ccall(
    'ExplorerConvert', 'number',
    ['string', 'string', 'string', 'string', 'string', 'string', 'number', 'string', 'string', 'string'],
    [texts.size, texts.spacing, texts.seed, texts.roughness, texts.maxHeight, texts.glaciation,
      texts.raw ? 1 : 0, texts.erosion, texts.talusAngle || '', texts.erosionRain || '']);
  const text = module.UTF8ToString(module._ExplorerText());
  if (!accepted) {
    postMessage({ type: 'refused', id, message: text });
    return;
  }
  const needed = module._ExplorerNeededBytes();
  if (!job.fresh && memoryBytes(module) > 2 * needed + kInitialMemory) {
    postMessage({ type: 'restart', id });
    return;
  }
  postMessage({ type: 'accepted', id, options: text });
  const start = performance.now();
  if (!module._ExplorerGenerate()) {
    postMessage({ type: 'failed', id, message: module.UTF8ToString(module._ExplorerText()) });
    return;
  }
  const milliseconds = performance.now() - start;
  const columns = module._ExplorerColumns();
  const rows = module._ExplorerRows();
  const spacing = Number.parseFloat(/--spacing (\S+)/.exec(text)[1]);
  lastMap = {
    columns, rows, spacing, min: module._ExplorerHeightMin(), max: module._ExplorerHeightMax(),
    whole: module._ExplorerWholeMap() === 1,
  };
  const pointer = module._ExplorerHeights();
  const all = module.HEAPF32.subarray(pointer / 4, pointer / 4 + columns * rows);
  // The digest copies the heights at once; the page gets only the points it
  // draws, so that nothing of a large map's size reaches its thread.
  const digest = crypto.subtle.digest('SHA-256', all);
  const shown = everyKthPoint({ ...lastMap, heights: all }, job.largestSide);
  const heights = shown.heights === all ? all.slice() : shown.heights;
  const shaded = job.look ? relief(module, job.look) : null;
  const transfers = [heights.buffer];
  if (shaded) transfers.push(shaded.pixels.buffer);
  const hash = [...new Uint8Array(await digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  postMessage({
    type: 'heights', id, ...lastMap, options: text, milliseconds, hash, relief: shaded,
    shown: { heights, columns: shown.columns, rows: shown.rows, spacing: shown.spacing },
    memoryBytes: memoryBytes(module),
  }, transfers);
}

function download(module, id, format, name) {
  const path = `/tmp/${name}`;
  const written = module.ccall('ExplorerWrite', 'number', ['number', 'string'], [kFormats[format], path]);
  if (!written) {
    postMessage({ type: 'failed', id, message: module.UTF8ToString(module._ExplorerText()) });
    return;
  }
  const files = [{ name, bytes: module.FS.readFile(path) }];
  module.FS.unlink(path);
  if (format !== 'png') {
    files.push({ name: `${name}.json`, bytes: module.FS.readFile(`${path}.json`) });
    module.FS.unlink(`${path}.json`);
  }
  postMessage({ type: 'files', id, files }, files.map((file) => file.bytes.buffer));
}

onmessage = async (event) => {
  const module = await ready;
  const job = event.data;
  jobId = job.id;
  if (job.type === 'generate') await generate(module, job);
  else if (job.type === 'download') download(module, job.id, job.format, job.name);
  else if (job.type === 'relief') {
    const shaded = relief(module, job.look);
    postMessage({ type: 'relief', id: job.id, relief: shaded }, shaded ? [shaded.pixels.buffer] : []);
  }
};
