// The module worker that runs the library modules compiled to WebAssembly:
// one job at a time, each answered with messages carrying its id. The page
// cancels a long job by ending this worker and starting another.
import createExplorerModule from './fractal_explorer.js';

let jobId = 0;
const ready = createExplorerModule({
  onProgress: (fraction) => postMessage({ type: 'progress', id: jobId, fraction }),
});

const kFormats = { png: 0, r16: 1, r32: 2 };

function generate(module, id, texts) {
  const accepted = module.ccall(
    'ExplorerConvert', 'number',
    ['string', 'string', 'string', 'string', 'string', 'string', 'number', 'string'],
    [texts.size, texts.spacing, texts.seed, texts.roughness, texts.maxHeight, texts.glaciation,
      texts.raw ? 1 : 0, texts.erosion]);
  const text = module.UTF8ToString(module._ExplorerText());
  if (!accepted) {
    postMessage({ type: 'refused', id, message: text });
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
  const pointer = module._ExplorerHeights();
  const heights = module.HEAPF32.slice(pointer / 4, pointer / 4 + columns * rows);
  postMessage({
    type: 'heights', id, heights, columns, rows, options: text, milliseconds,
    min: module._ExplorerHeightMin(), max: module._ExplorerHeightMax(),
    whole: module._ExplorerWholeMap() === 1,
  }, [heights.buffer]);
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
  if (job.type === 'generate') generate(module, job.id, job.texts);
  else if (job.type === 'download') download(module, job.id, job.format, job.name);
};
