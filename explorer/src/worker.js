// The module worker that runs the library modules compiled to WebAssembly:
// one job at a time, each answered with messages carrying its id. The page
// cancels a long job by ending this worker and starting another, and asks
// for another when this one's memory, which never shrinks, far exceeds what
// the next map needs.
import createExplorerModule from './fractal_explorer.js';
import { everyKthPoint, reliefPixels } from './relief.js';
import { storedZip } from './zip.js';

let jobId = 0;
const ready = createExplorerModule({
  onProgress: (fraction) => postMessage({ type: 'progress', id: jobId, fraction }),
});

const kFormats = { png: 0, r16: 1, r32: 2 };
const kMeshFormats = { glb: 0, obj: 1 };
// The tool's --mesh-error when none is given, in metres.
const kDefaultMeshError = '1';
const kMebibyte = 1 << 20;
// The memory a module starts with; a module that grew past twice a map's
// needs and this is started afresh for it.
const kInitialMemory = 64 * kMebibyte;
// The 2D relief is drawn from at most this many points a side.
const kReliefPoints = 4097;

// The last map, as the relief needs it: its heights stay in the module.
let lastMap = null;

function memoryBytes(module) { return module.HEAPF32.buffer.byteLength; }

// The erosion's masks as the views' materials, at the points everyKthPoint
// picks for largest: pairs of sediment (the deposition's share of its
// largest, its square root, so that thin layers show) and river (the
// flow's logarithm's share of its largest); null without masks.
function materialsAt(module, largest) {
  const kDeposition = 1;
  const kFlow = 0;
  const count = lastMap.columns * lastMap.rows;
  const shownMask = (mask) => {
    const pointer = module._ExplorerMask(mask);
    if (!pointer) return null;
    const values = module.HEAPF32.subarray(pointer / 4, pointer / 4 + count);
    return everyKthPoint({ ...lastMap, heights: values }, largest).heights;
  };
  const deposition = shownMask(kDeposition);
  const flow = shownMask(kFlow);
  if (!deposition || !flow) return null;
  const depositionMax = module._ExplorerMaskMax(kDeposition) || 1;
  const flowMax = module._ExplorerMaskMax(kFlow) || 1;
  const materials = new Float32Array(2 * deposition.length);
  for (let i = 0; i < deposition.length; ++i) {
    materials[2 * i] = Math.sqrt(Math.max(0, deposition[i]) / depositionMax);
    materials[2 * i + 1] = Math.max(0, flow[i]) / flowMax;
  }
  return materials;
}

function relief(module, look) {
  if (!lastMap) return null;
  const pointer = module._ExplorerHeights();
  const heights = module.HEAPF32.subarray(pointer / 4, pointer / 4 + lastMap.columns * lastMap.rows);
  const shown = everyKthPoint({ ...lastMap, heights }, kReliefPoints);
  const materials = materialsAt(module, kReliefPoints);
  return { pixels: reliefPixels({ ...shown, materials }, look), columns: shown.columns, rows: shown.rows };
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
    whole: module._ExplorerWholeMap() === 1, masks: module._ExplorerMask(0) !== 0,
  };
  const pointer = module._ExplorerHeights();
  const all = module.HEAPF32.subarray(pointer / 4, pointer / 4 + columns * rows);
  // The digest copies the heights at once; the page gets only the points it
  // draws, so that nothing of a large map's size reaches its thread.
  const digest = job.coarse ? null : crypto.subtle.digest('SHA-256', all);
  const shown = everyKthPoint({ ...lastMap, heights: all }, job.largestSide);
  const heights = shown.heights === all ? all.slice() : shown.heights;
  const shaded = job.look ? relief(module, job.look) : null;
  const materials = materialsAt(module, job.largestSide);
  const transfers = [heights.buffer];
  if (materials) transfers.push(materials.buffer);
  if (shaded) transfers.push(shaded.pixels.buffer);
  const hash = digest ? [...new Uint8Array(await digest)].map((b) => b.toString(16).padStart(2, '0')).join('') : '';
  postMessage({
    type: 'heights', id, ...lastMap, options: text, milliseconds, hash, relief: shaded,
    shown: { heights, materials, columns: shown.columns, rows: shown.rows, spacing: shown.spacing },
    memoryBytes: memoryBytes(module),
  }, transfers);
}

const kExtensions = ['png', 'r16', 'r32'];
const kTargets = { unreal: 0, unity: 1, godot: 2, gis: 3 };
const kFolder = '/out';

// Every file in the folder, by name, taken out of it.
function takeFiles(module) {
  const names = module.FS.readdir(kFolder).filter((name) => name !== '.' && name !== '..').sort();
  return names.map((name) => {
    const bytes = module.FS.readFile(`${kFolder}/${name}`);
    module.FS.unlink(`${kFolder}/${name}`);
    return { name, bytes };
  });
}

// The files of a download, as the tool writes them under the names of its
// command line (see the page's download()); a tile set comes as one zip.
function download(module, job) {
  const { id } = job;
  if (!module.FS.analyzePath(kFolder).exists) module.FS.mkdir(kFolder);
  takeFiles(module);  // nothing left of a failed download
  const format = kFormats[job.format ?? 'png'];
  const heightmap = `${kFolder}/terrain.${kExtensions[format]}`;
  let written;
  switch (job.kind) {
    case 'heightmap': written = module.ccall('ExplorerWrite', 'number', ['number', 'string'], [format, heightmap]); break;
    case 'tiles':
      written = module.ccall('ExplorerWriteTiles', 'number', ['number', 'number', 'string'], [format, job.tiles, heightmap]);
      break;
    case 'normals':
      written = module.ccall('ExplorerWriteNormalMap', 'number', ['number', 'string'],
        [job.convention === 'directx' ? 1 : 0, `${kFolder}/terrain_normal.png`]);
      break;
    case 'preview': written = module.ccall('ExplorerWritePreview', 'number', ['string'], [`${kFolder}/terrain_preview.png`]); break;
    case 'masks': written = module.ccall('ExplorerWriteMasks', 'number', ['string'], [`${kFolder}/terrain`]); break;
    case 'mesh': {
      const extension = job.format === 'obj' ? 'obj' : 'glb';
      written = module.ccall('ExplorerWriteMesh', 'number', ['number', 'string', 'number', 'string'],
        [kMeshFormats[extension], job.errors ?? kDefaultMeshError, job.levels ? 1 : 0, `${kFolder}/terrain.${extension}`]);
      break;
    }
    default: written = 0;
  }
  if (!written) {
    takeFiles(module);
    postMessage({ type: 'failed', id, message: module.UTF8ToString(module._ExplorerText()) });
    return;
  }
  let files = takeFiles(module);
  if (job.kind === 'tiles') {
    try {
      files = [{ name: `terrain_${job.tiles}x${job.tiles}_${kExtensions[format]}.zip`, bytes: storedZip(files) }];
    } catch (error) {
      // Too large for one archive (or for memory): the map stays, the download fails.
      postMessage({ type: 'failed', id, message: `the tile set cannot be zipped: ${error.message}` });
      return;
    }
  }
  postMessage({ type: 'files', id, files }, files.map((file) => file.bytes.buffer));
}

function importSettings(module, job) {
  const ok = module.ccall('ExplorerImportSettings', 'number', ['number', 'string'], [kTargets[job.target], job.path]);
  postMessage({ type: 'import', id: job.id, ok: ok === 1, text: module.UTF8ToString(module._ExplorerText()) });
}

onmessage = async (event) => {
  const module = await ready;
  const job = event.data;
  jobId = job.id;
  if (job.type === 'generate') await generate(module, job);
  else if (job.type === 'download') download(module, job);
  else if (job.type === 'import') importSettings(module, job);
  else if (job.type === 'relief') {
    const shaded = relief(module, job.look);
    postMessage({ type: 'relief', id: job.id, relief: shaded }, shaded ? [shaded.pixels.buffer] : []);
  }
};
