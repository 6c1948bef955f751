// The explorer page in headless Chromium against the native fractal-terrain:
// the same heights, the same files, the same refusals; a seamless tiled view
// and a 3D view that shows a terrain.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  downloadFiles, launchBrowser, resultCount, runTool, scratchDirectory, serveSite, setLook, sha256, showEntries,
  showRelief, toolFile, unzipped, viewStatistics, waitForResult,
} from './support.mjs';

let server;
let browser;
let page;
let scratch;

before(async () => {
  server = await serveSite();
  browser = await launchBrowser();
  page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`${server.url}#size=65`);
  await waitForResult(page, 0);
  scratch = scratchDirectory();
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// The address's entries and the same entries as the tool's options.
const kMaps = [
  { hash: '', args: [] },
  { hash: 'size=1025&seed=7&glaciation=40', args: ['--size', '1025', '--seed', '7', '--glaciation', '40'] },
  { hash: 'size=300x200&spacing=2.5&roughness=55&max-height=-300.9',
    args: ['--size', '300x200', '--spacing', '2.5', '--roughness', '55', '--max-height', '-300.9'] },
  { hash: 'size=129&seed=3000000000&raw=1', args: ['--size', '129', '--seed', '3000000000', '--raw'] },
  { hash: 'size=100&seed=12.7&spacing=1e-3&max-height=65000', args: ['--size', '100', '--seed', '12.7', '--spacing', '1e-3', '--max-height', '65000'] },
  { hash: 'size=129&erosion=30&seed=5', args: ['--size', '129', '--erosion', '30', '--seed', '5'] },
  { hash: 'size=257&erosion=50&roughness=40&glaciation=60', args: ['--size', '257', '--erosion', '50', '--roughness', '40', '--glaciation', '60'] },
  { hash: 'size=129&erosion=40&talus-angle=25&erosion-rain=0.05',
    args: ['--size', '129', '--erosion', '40', '--talus-angle', '25', '--erosion-rain', '0.05'] },
];

describe('heights', () => {
  for (const map of kMaps) {
    test(`#${map.hash} gives the tool's heights`, async () => {
      await showEntries(page, map.hash);
      const page_ = await page.evaluate(() => ({ hash: window.explorer.hash, message: window.explorer.message }));
      const native = sha256(toolFile(map.args, scratch, 'heights.r32'));
      assert.equal(page_.hash, native, page_.message);
    });
  }
});

describe('downloads', () => {
  const kDownloads = [kMaps[0], kMaps[2], kMaps[5]];
  for (const map of kDownloads) {
    test(`#${map.hash}: PNG16, .r16 and .r32 with sidecars are the tool's files`, async () => {
      await showEntries(page, map.hash);
      for (const format of ['png', 'r16', 'r32']) {
        const files = await downloadFiles(page, format);
        toolFile(map.args, scratch, `terrain.${format}`);
        assert.equal(files.length, format === 'png' ? 1 : 2);
        for (const file of files) {
          const expected = readFileSync(join(scratch, file.name));
          assert.ok(file.bytes.equals(expected), `${file.name} differs from the tool's`);
        }
      }
    });
  }

  // The maps' other files: the page's against the tool's, written with the
  // names the page gives them.
  const kProducts = [
    { map: kMaps[0], tiles: 4, format: 'r16' },
    { map: kMaps[2], tiles: 0 },
    { map: kMaps[5], tiles: 2, format: 'png' },
    { map: kMaps[7], tiles: 8, format: 'r32' },
  ];
  for (const { map, tiles, format } of kProducts) {
    test(`#${map.hash}: normal maps, preview, erosion masks and tiles are the tool's files`, async () => {
      await showEntries(page, map.hash);
      const eroded = map.args.includes('--erosion');
      const folder = join(scratch, 'products');
      rmSync(folder, { recursive: true, force: true });
      mkdirSync(folder);
      const run = (args) => {
        const result = runTool([...map.args, '--threads', '1', ...args], folder);
        assert.equal(result.status, 0, result.stderr);
      };
      run(['--normal-map', 'terrain_normal.png', '--preview', 'terrain_preview.png',
        ...(eroded ? ['--erosion-masks', 'terrain'] : [])]);
      const expect = async (request, names) => {
        const files = await downloadFiles(page, request);
        assert.deepEqual(files.map((file) => file.name).sort(), [...names].sort(), JSON.stringify(request));
        for (const file of files) {
          assert.ok(file.bytes.equals(readFileSync(join(folder, file.name))), `${file.name} differs from the tool's`);
        }
      };
      await expect({ kind: 'normals', convention: 'opengl' }, ['terrain_normal.png']);
      await expect({ kind: 'preview' }, ['terrain_preview.png']);
      if (eroded) {
        await expect({ kind: 'masks' }, ['terrain_deposition.png', 'terrain_flow.png', 'terrain_wear.png']);
      } else {
        assert.equal(await downloadFiles(page, { kind: 'masks' }), null);
        assert.equal(await page.$eval('#download-masks', (button) => button.disabled), true);
      }
      run(['--normal-map', 'terrain_normal.png', '--normal-convention', 'directx']);
      await expect({ kind: 'normals', convention: 'directx' }, ['terrain_normal.png']);

      const counts = await page.$$eval('#tileCount option', (options) => options.map((option) => Number(option.value)));
      if (!tiles) {
        assert.deepEqual(counts, []);
        assert.equal(await page.$eval('#download-tiles', (button) => button.disabled), true);
        assert.match(await page.$eval('#tilesHint', (hint) => hint.textContent), /No tiles/);
        return;
      }
      assert.ok(counts.includes(tiles), `${counts}`);
      run(['--tiles', String(tiles), '-o', `terrain.${format}`]);
      const [zip] = await downloadFiles(page, { kind: 'tiles', tiles, format });
      assert.equal(zip.name, `terrain_${tiles}x${tiles}_${format}.zip`);
      const listed = unzipped(zip.bytes);
      const names = Object.keys(listed).sort();
      const sidecars = format === 'png' ? 0 : tiles * tiles;
      assert.equal(names.length, tiles * tiles + sidecars + 1, names.join());
      for (const name of names) assert.ok(listed[name].equals(readFileSync(join(folder, name))), `${name} differs from the tool's`);
    });
  }

  // The meshes: the page's GLB (one error or levels) and OBJ against the
  // tool's files, whole maps and eroded ones.
  const kMeshes = [
    { map: kMaps[0], format: 'glb', errors: '1' },
    { map: kMaps[6], format: 'glb', errors: '8,0.5,2' },
    { map: kMaps[5], format: 'glb', errors: '0' },
    { map: kMaps[3], format: 'obj', errors: '0.25' },
  ];
  for (const { map, format, errors } of kMeshes) {
    test(`#${map.hash}: the ${format.toUpperCase()} mesh at ${errors} m is the tool's file`, async () => {
      await showEntries(page, map.hash);
      const folder = join(scratch, 'meshes');
      rmSync(folder, { recursive: true, force: true });
      mkdirSync(folder);
      const levels = errors.includes(',');
      const run = runTool([...map.args, '--threads', '1', '--mesh', `terrain.${format}`,
        levels ? '--mesh-lods' : '--mesh-error', errors], folder);
      assert.equal(run.status, 0, run.stderr);
      const files = await downloadFiles(page, { kind: 'mesh', format, errors, levels });
      assert.deepEqual(files?.map((file) => file.name), [`terrain.${format}`]);
      assert.ok(files[0].bytes.equals(readFileSync(join(folder, `terrain.${format}`))), `terrain.${format} differs from the tool's`);
      if (format === 'glb') {
        const validator = join(import.meta.dirname, '../../tests/meshes/node/validate.mjs');
        const checked = spawnSync('node', [validator, join(folder, 'terrain.glb')], { encoding: 'utf8' });
        assert.equal(checked.status, 0, checked.stdout + checked.stderr);
      }
    });
  }

  test('a mesh the tool refuses is refused with its message, and a map with no mesh says why', async () => {
    await showEntries(page, 'size=129');
    const tooMany = Array.from({ length: 17 }, (_, i) => i + 1).join();
    for (const errors of ['-1', 'x', '0.5,-2', tooMany]) {
      const levels = errors.includes(',');
      const run = runTool(['--size', '129', '--mesh', join(scratch, 'refused.glb'), levels ? '--mesh-lods' : '--mesh-error', errors]);
      assert.notEqual(run.status, 0);
      assert.equal(await downloadFiles(page, { kind: 'mesh', format: 'glb', errors, levels }), null);
      const message = await page.evaluate(() => window.explorer.message);
      assert.ok(message && run.stderr.includes(message), `${message} | ${run.stderr}`);
    }
    await showEntries(page, 'size=300x200');
    assert.equal(await page.$eval('#download-glb', (button) => button.disabled), true);
    assert.match(await page.$eval('#meshHint', (hint) => hint.textContent), /No mesh: .*2\^k \+ 1/);
    assert.equal(await downloadFiles(page, { kind: 'mesh', format: 'glb', errors: '1' }), null);
  });

  test('an import target shows the settings the tool reports for it, or its refusal', async () => {
    const kTargets = [
      { hash: 'size=1009&max-height=800', args: ['--size', '1009', '--max-height', '800'],
        targets: { unreal: 'png', unity: 'r16', godot: 'exr', gis: 'tif' } },
      { hash: 'size=513&spacing=2', args: ['--size', '513', '--spacing', '2'],
        targets: { unreal: 'png', unity: 'r16', gis: 'tif' } },
    ];
    for (const { hash, args, targets } of kTargets) {
      await showEntries(page, hash);
      for (const [target, extension] of Object.entries(targets)) {
        const before = await page.evaluate(() => window.explorer.importsShown || 0);
        await page.select('#importTarget', target);
        await page.waitForFunction((count) => (window.explorer.importsShown || 0) > count, { timeout: 30000 }, before);
        const shown = await page.evaluate(() => ({
          settings: window.explorer.importSettings, box: document.getElementById('importSettings').textContent,
        }));
        const run = runTool([...args, '--threads', '1', '--target', target, '-o', `terrain.${extension}`], scratch);
        const expected = run.status === 0
          ? run.stdout.slice(run.stdout.indexOf(`${target} import settings:`))
          : run.stderr;
        assert.ok(run.status === 0 ? expected.startsWith(target) : run.status === 2, run.stderr);
        assert.equal(shown.settings.trimEnd(), expected.trimEnd(), `${hash}, ${target}`);
        assert.ok(shown.box.includes(`--target ${target} -o terrain.${extension}`), shown.box);
      }
      await page.select('#importTarget', '');
    }
  });

  test('while the entries are refused the downloads are off and say why', async () => {
    await showEntries(page, 'seed=5');
    assert.ok(await downloadFiles(page, 'r16'));
    await showEntries(page, 'seed=5&roughness=500');
    const off = await page.evaluate(() => ({
      disabled: ['png', 'r16', 'r32'].map((format) => document.getElementById(`download-${format}`).disabled),
      note: document.getElementById('downloadNote').textContent,
    }));
    assert.deepEqual(off.disabled, [true, true, true]);
    assert.match(off.note, /refused/);
    assert.equal(await downloadFiles(page, 'r16'), null);
    await showEntries(page, 'seed=5&roughness=50');
    const files = await downloadFiles(page, 'r16');
    assert.equal(JSON.parse(files[1].bytes.toString()).entries.roughness, 50);
    assert.equal(await page.$eval('#download-r16', (button) => button.disabled), false);
  });
});

test('refused entries show the tool\'s message', async () => {
  const kRefused = [
    { hash: 'roughness=101', args: ['--roughness', '101'] },
    { hash: 'size=1', args: ['--size', '1'] },
    { hash: 'seed=abc', args: ['--seed', 'abc'] },
    { hash: 'erosion=101', args: ['--erosion', '101'] },
    { hash: 'spacing=0&erosion=10', args: ['--spacing', '0', '--erosion', '10'] },
    { hash: 'talus-angle=30', args: ['--talus-angle', '30'] },
    { hash: 'erosion=10&erosion-rain=2', args: ['--erosion', '10', '--erosion-rain', '2'] },
  ];
  for (const refused of kRefused) {
    await showEntries(page, refused.hash);
    const message = await page.evaluate(() => document.getElementById('message').textContent);
    const run = runTool([...refused.args, '-o', join(scratch, 'refused.png')]);
    assert.equal(run.status, 2);
    // The tool writes maps above 32769 points per side in bands of rows; the
    // page holds its map whole, so its largest size is the in-memory one.
    assert.equal(message, run.stderr.trim().replace('to 262145,', 'to 32769,').replace('..., 262145)', '..., 32769)'),
      refused.hash);
  }
});

describe('the worker', () => {
  // A map under way, and what shows it is: the erosion's progress, or the
  // synthesis (which reports none) begun.
  const kCancelled = [
    { name: 'an erosion', hash: 'size=513&erosion=100',
      underWay: () => window.explorer.progress > 0 && window.explorer.progress < 0.5 },
    { name: 'a large map', hash: 'size=16385', underWay: () => window.explorer.message === 'generating…' },
  ];
  for (const cancelled of kCancelled) {
    test(`a new request ends ${cancelled.name} under way and shows its own map alone`, async () => {
      const before = await resultCount(page);
      const maps = await page.evaluate(() => window.explorer.generations);
      await page.evaluate((h) => { window.location.hash = h; }, cancelled.hash);
      await page.waitForFunction(cancelled.underWay, { timeout: 120000, polling: 20 });
      const started = Date.now();
      await page.evaluate(() => { window.location.hash = 'size=129&seed=21'; });
      await waitForResult(page, before);
      const shown = await page.evaluate(() => ({ hash: window.explorer.hash, generations: window.explorer.generations }));
      assert.equal(shown.hash, sha256(toolFile(['--size', '129', '--seed', '21'], scratch, 'heights.r32')));
      // The first map never arrives: one map for the two requests.
      assert.equal(shown.generations, maps + 1);
      assert.ok(Date.now() - started < 10000, `the new map waited ${Date.now() - started} ms`);
    });
  }

  test('what the page cannot hold is refused at once, as the tool refuses it', async () => {
    // The tool refuses a map the memory available cannot hold before any
    // work; the page's memory is WebAssembly's 4 GiB.
    const refusedAt = Date.now();
    await showEntries(page, 'size=16385&erosion=10');
    const message = await page.evaluate(() => window.explorer.message);
    assert.match(message, /^fractal-terrain: a grid of 16385 points per side needs \d+ MiB for its heights and their erosion, but only 4032 MiB of memory is available; give a smaller --size or leave out --erosion$/);
    assert.ok(Date.now() - refusedAt < 3000, `refused after ${Date.now() - refusedAt} ms`);
  });

  test('a dragged slider never blocks the page: only the newest entries are made', async () => {
    await showEntries(page, 'size=1025');
    const maps = await page.evaluate(() => window.explorer.generations);
    const started = Date.now();
    await page.evaluate(async () => {
      window.longestPause = 0;
      let last = performance.now();
      window.pauseWatch = setInterval(() => {
        const now = performance.now();
        window.longestPause = Math.max(window.longestPause, now - last);
        last = now;
      }, 5);
      const slider = document.getElementById('roughnessSlider');
      for (let i = 0; i <= 80; ++i) {
        slider.value = String(10 + Math.floor(i / 2));
        slider.dispatchEvent(new Event('input'));
        await new Promise((resolve) => setTimeout(resolve, 8));
      }
      slider.dispatchEvent(new Event('change'));
    });
    await page.waitForFunction(() => !window.explorer.busy && / --roughness 50 /.test(`${window.explorer.options} `)
      && document.getElementById('message').textContent.startsWith('heights'), { timeout: 60000, polling: 20 });
    await page.waitForFunction((count) => window.explorer.generations > count, { timeout: 60000 }, maps);
    const result = await page.evaluate(() => {
      clearInterval(window.pauseWatch);
      return { pause: window.longestPause, generations: window.explorer.generations, hash: window.explorer.hash };
    });
    assert.ok(result.pause < 500, `the page stood still for ${result.pause.toFixed(0)} ms`);
    assert.ok(result.generations - maps < 20, `${result.generations - maps} maps made for 81 moves`);
    assert.ok(Date.now() - started < 30000, `${Date.now() - started} ms to the last map`);
    await page.waitForFunction((count) => window.explorer.generations > count && !window.explorer.busy, {}, maps);
    assert.equal(await page.evaluate(() => window.explorer.hash),
      sha256(toolFile(['--size', '1025', '--roughness', '50'], scratch, 'heights.r32')));
    // The drag is one step of the history.
    assert.equal(await page.evaluate(() => location.hash), '#size=1025&roughness=50');
  });

  test('while a slider moves a coarse map of the same field is drawn, and the full map when it rests', async () => {
    await showEntries(page, 'size=1025&seed=12');
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const maps = await page.evaluate(() => window.explorer.generations);
    const coarse = await page.evaluate(async () => {
      const slider = document.getElementById('glaciationSlider');
      const before = window.explorer.coarseMaps;
      const seen = [];
      for (let value = 21; value <= 30; ++value) {
        slider.value = String(value);
        slider.dispatchEvent(new Event('input'));
        await new Promise((resolve) => setTimeout(resolve, 60));
        const { map } = window.explorer;
        seen.push({ columns: map.columns, spacing: map.spacing, coarse: !!map.coarse, downloadable: window.explorer.downloadable });
      }
      const files = await window.explorer.download('r16');
      return { maps: window.explorer.coarseMaps - before, seen, files };
    });
    // The frames wait for the GPU (SwiftShader here, slow), so few may be drawn by now.
    const drawn = coarse.seen.filter((map) => map.coarse);
    assert.ok(drawn.length > 0 && coarse.maps <= 10, JSON.stringify(coarse));
    for (const map of drawn) assert.deepEqual(map, { columns: 257, spacing: 120, coarse: true, downloadable: false });
    assert.equal(coarse.files, null, 'a coarse map is never downloaded');
    // At rest, the full map, the tool's, as one step of the history.
    await page.waitForFunction((count) => window.explorer.generations > count && !window.explorer.busy, { timeout: 60000 }, maps);
    const full = await page.evaluate(() => ({
      columns: window.explorer.map.columns, coarse: !!window.explorer.map.coarse, hash: window.explorer.hash,
      address: location.hash, generations: window.explorer.generations,
    }));
    assert.deepEqual([full.columns, full.coarse, full.address, full.generations], [1025, false, '#size=1025&seed=12&glaciation=30', maps + 1]);
    assert.equal(full.hash, sha256(toolFile(['--size', '1025', '--seed', '12', '--glaciation', '30'], scratch, 'heights.r32')));
    const before = await resultCount(page);
    await page.evaluate(() => history.back());
    await waitForResult(page, before);
    assert.equal(await page.evaluate(() => location.hash), '#size=1025&seed=12');
  });

  test('a mesh beyond the page\'s memory is refused before it is made, the map kept', async () => {
    await showEntries(page, 'size=8193&seed=2');
    const hash = await page.evaluate(() => window.explorer.hash);
    assert.equal(await downloadFiles(page, { kind: 'mesh', format: 'glb', errors: '1' }), null);
    assert.match(await page.evaluate(() => window.explorer.message),
      /^the mesh of a grid of 8193 points per side needs \d+ MiB beside the map's \d+ MiB, but only 4032 MiB/);
    assert.equal(await page.evaluate(() => window.explorer.downloadable), true);
    assert.equal(await page.evaluate(() => window.explorer.hash), hash);
  });

  test('after a large map the worker starts afresh for a small one, its memory given back', async () => {
    await showEntries(page, 'size=4097&seed=2');
    const large = await page.evaluate(() => ({ memory: window.explorer.memoryBytes, starts: window.explorer.workerStarts }));
    await showEntries(page, 'size=257&seed=2');
    const small = await page.evaluate(() => ({ memory: window.explorer.memoryBytes, starts: window.explorer.workerStarts, hash: window.explorer.hash }));
    assert.ok(small.memory < large.memory / 1.2, `${small.memory} bytes after ${large.memory}`);
    assert.equal(small.starts, large.starts + 1);
    assert.equal(small.hash, sha256(toolFile(['--size', '257', '--seed', '2'], scratch, 'heights.r32')));
    // A map about as large as the last keeps the worker.
    await showEntries(page, 'size=257&seed=3');
    assert.equal(await page.evaluate(() => window.explorer.workerStarts), small.starts);
  });
});

describe('entries', () => {
  test('typed values move their sliders, and the sliders go on from them', async () => {
    await showEntries(page, 'size=65');
    for (const [name, typed, stepped] of [['roughness', '35', '36'], ['glaciation', '47', '48'], ['erosion', '3', '4']]) {
      let before = await resultCount(page);
      await page.click(`#${name}`, { clickCount: 3 });
      await page.keyboard.type(typed);
      await page.keyboard.press('Tab');
      await waitForResult(page, before);
      assert.equal(await page.$eval(`#${name}Slider`, (slider) => slider.value), typed, name);
      before = await resultCount(page);
      await page.focus(`#${name}Slider`);
      await page.keyboard.press('ArrowRight');
      await waitForResult(page, before);
      assert.equal(await page.$eval(`#${name}`, (input) => input.value), stepped, name);
      assert.match(await page.evaluate(() => window.explorer.options), new RegExp(`--${name} ${stepped}( |$)`));
    }
  });

  test('a preset is an address: it sets the entries and the view, makes the tool\'s map, and Back undoes it', async () => {
    await showEntries(page, 'size=65&seed=8');
    const kViewKeys = { exaggeration: 'exaggeration', light: 'azimuth', sea: 'seaLevel' };
    for (const preset of ['alpine', 'hills', 'islands', 'canyon']) {
      const before = await resultCount(page);
      await page.select('#preset', preset);
      await waitForResult(page, before);
      const shown = await page.evaluate((keys) => ({
        address: location.hash, preset: document.getElementById('preset').value, hash: window.explorer.hash,
        look: Object.fromEntries(Object.values(keys).map((id) => [id, document.getElementById(id).value])),
      }), kViewKeys);
      assert.equal(shown.preset, preset);
      // The address's entries are the tool's options; the view's keys are the look.
      const args = [];
      const look = { exaggeration: '1', azimuth: '315', seaLevel: '0' };
      for (const [key, value] of new URLSearchParams(shown.address.slice(1))) {
        if (kViewKeys[key]) look[kViewKeys[key]] = value;
        else args.push(`--${key}`, value);
      }
      assert.deepEqual(shown.look, look, preset);
      assert.equal(shown.hash, sha256(toolFile(args, scratch, 'heights.r32')), preset);
      if (preset === 'islands') assert.ok(Number(look.seaLevel) > 0, 'islands have a sea');
    }
    // Back steps to the preset before, and on to the map before the presets, the view too.
    let before = await resultCount(page);
    await page.evaluate(() => history.back());
    await waitForResult(page, before);
    assert.equal(await page.$eval('#preset', (select) => select.value), 'islands');
    assert.notEqual(await page.$eval('#seaLevel', (slider) => slider.value), '0');
    before = await resultCount(page);
    await page.evaluate(() => history.go(-3));
    await waitForResult(page, before);
    assert.deepEqual(await page.evaluate(() => ({
      address: location.hash, preset: document.getElementById('preset').value,
      sea: document.getElementById('seaLevel').value, seaShown: document.getElementById('seaLevelValue').textContent,
    })), { address: '#size=65&seed=8', preset: '', sea: '0', seaShown: 'none' });
  });

  test('the view\'s settings are in the address and make no new map', async () => {
    await showEntries(page, 'size=65&seed=4');
    const maps = await page.evaluate(() => window.explorer.generations);
    await setLook(page, { seaLevel: 20, exaggeration: 2.5 });
    assert.equal(await page.evaluate(() => location.hash), '#size=65&seed=4&exaggeration=2.5&sea=20');
    await page.evaluate(() => { window.location.hash = 'size=65&seed=4&light=90'; });
    await page.waitForFunction(() => document.getElementById('azimuth').value === '90');
    const shown = await page.evaluate(() => ({
      maps: window.explorer.generations, busy: window.explorer.busy,
      look: ['exaggeration', 'azimuth', 'seaLevel'].map((id) => document.getElementById(id).value),
    }));
    assert.deepEqual(shown, { maps, busy: false, look: ['1', '90', '0'] });
    await setLook(page, { azimuth: 315 });
  });

  test('Back undoes each committed change', async () => {
    await showEntries(page, 'size=65&seed=8');
    for (const value of ['35', '40']) {
      const before = await resultCount(page);
      await page.click('#roughness', { clickCount: 3 });
      await page.keyboard.type(value);
      await page.keyboard.press('Tab');
      await waitForResult(page, before);
    }
    for (const expected of ['35', '10']) {
      const before = await resultCount(page);
      await page.evaluate(() => history.back());
      await waitForResult(page, before);
      const shown = await page.evaluate(() => ({
        text: document.getElementById('roughness').value, slider: document.getElementById('roughnessSlider').value,
        options: window.explorer.options,
      }));
      assert.deepEqual([shown.text, shown.slider], [expected, expected]);
      assert.match(shown.options, new RegExp(`--roughness ${expected} `));
    }
  });

  test('control characters never reach the command line, the address or the files', async () => {
    await showEntries(page, 'size=65%00&seed=7%07%1b&spacing=%0930');
    const shown = await page.evaluate(() => ({
      commandLine: window.explorer.commandLine, size: document.getElementById('size').value, address: location.hash,
    }));
    assert.equal(shown.commandLine, 'fractal-terrain --size 65 --spacing 30 --seed 7 --roughness 10 --max-height 1000 --glaciation 20 --erosion 0 -o terrain.png');
    assert.equal(shown.size, '65');
    assert.equal(shown.address, '#size=65&seed=7');
    const files = await downloadFiles(page, 'r16');
    assert.doesNotMatch(files[1].bytes.toString(), /[\x00-\x09\x0b-\x1f]/);
    assert.ok(files[0].bytes.equals(toolFile(['--size', '65', '--seed', '7'], scratch, 'terrain.r16')));
  });

  test('every entry says what it is and its unit; a choice that is off says why', async () => {
    const hints = await page.evaluate(() => Object.fromEntries(
      ['size', 'spacing', 'seed', 'roughness', 'maxHeight', 'glaciation', 'erosion', 'raw'].map((id) => {
        const label = document.getElementById(id).closest('label');
        return [id, { title: label.title, hint: label.querySelector('.hint')?.textContent ?? '' }];
      })));
    for (const [id, { title }] of Object.entries(hints)) assert.ok(title.length > 20, `${id} has no tooltip`);
    // Every text entry, slider and choice has a tooltip and a line under it, with its unit where it has one.
    const controls = await page.evaluate(() => [...document.querySelectorAll('#panel input, #panel select, #panel textarea')]
      .filter((control) => control.type !== 'radio' && control.type !== 'checkbox')
      .map((control) => {
        const label = control.closest('label');
        return { id: control.id, title: label?.title ?? '', hint: label?.querySelector('.hint')?.textContent ?? '' };
      }));
    for (const { id, title, hint } of controls) {
      assert.ok(title.length > 20, `${id} has no tooltip`);
      assert.ok(hint.length > 5, `${id} has no hint`);
    }
    const units = Object.fromEntries(controls.map(({ id, hint }) => [id, hint]));
    assert.match(units.azimuth, /degrees/);
    assert.match(units.seaLevel, /%/);
    assert.match(units.talusAngle, /degrees/);
    assert.match(hints.glaciation.hint, /valley flattening, 1 to 100/);
    assert.match(hints.spacing.hint, /units/);
    // The raw checkbox and its words on one line.
    const raw = await page.evaluate(() => {
      const box = document.getElementById('raw').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('raw').closest('label'));
      const first = [...range.getClientRects()].find((rect) => rect.width > 0 && rect.left > box.right);
      return { boxTop: box.top, boxBottom: box.bottom, textTop: first.top, textBottom: first.bottom };
    });
    assert.ok(raw.textTop < raw.boxBottom && raw.textBottom > raw.boxTop, JSON.stringify(raw));

    await showEntries(page, 'size=300x200');
    const tiled = await page.evaluate(() => ({
      disabled: document.getElementById('tiled').disabled, reason: document.getElementById('tiledReason'),
    }));
    const reason = await page.$eval('#tiledReason', (element) => (element.hidden ? '' : element.textContent));
    assert.ok(tiled.disabled);
    assert.match(reason, /2\^k \+ 1/);
    await showEntries(page, 'size=129');
    assert.equal(await page.$eval('#tiledReason', (element) => element.hidden), true);
    assert.equal(await page.$eval('#tiled', (element) => element.disabled), false);
  });
});

describe('views', () => {
  // The README's picture is taken by scripts/explorer-screenshot.sh.
  test('the 3D view shows a terrain', async () => {
    await showEntries(page, 'size=1025&erosion=50');
    await setLook(page, { exaggeration: 3, seaLevel: 10 });
    await page.click('#resetCamera');
    const stats = await viewStatistics(page);
    const directory = process.env.FRACTAL_SCREENSHOT_DIR || scratch;
    mkdirSync(directory, { recursive: true });
    await page.screenshot({ path: join(directory, 'explorer.png') });
    await setLook(page, { exaggeration: 1, seaLevel: 0 });
    assert.ok(stats.colours > 500, `only ${stats.colours} colours`);
    assert.ok(stats.backgroundShare < 0.8, `${stats.backgroundShare} of the view is background`);
  });

  test('with erosion, the masks lay sediment in the valleys and rivers along the streams, in both views', async () => {
    await showEntries(page, 'size=513&erosion=60&seed=3');
    await page.click('#resetCamera');
    const materials = await page.evaluate(() => {
      const { materials: pairs, columns, rows } = window.explorer.map;
      let sediment = 0;
      let river = 0;
      let outside = 0;
      for (let i = 0; i < pairs.length; i += 2) {
        if (pairs[i] > 0.6) sediment += 1;
        if (pairs[i + 1] > 0.9) river += 1;
        if (!(pairs[i] >= 0 && pairs[i] <= 1 && pairs[i + 1] >= 0 && pairs[i + 1] <= 1)) outside += 1;
      }
      return { length: pairs.length, points: columns * rows, sediment, river, outside };
    });
    assert.equal(materials.length, 2 * materials.points);
    assert.equal(materials.outside, 0);
    assert.ok(materials.sediment > 0.001 * materials.points && materials.sediment < 0.5 * materials.points, JSON.stringify(materials));
    assert.ok(materials.river > 0 && materials.river < 0.1 * materials.points, JSON.stringify(materials));
    // The same map without its masks looks otherwise.
    const eroded = await viewStatistics(page);
    await page.evaluate(() => { window.explorer.map = { ...window.explorer.map, materials: undefined }; });
    await page.click('#mode2d');
    await page.click('#mode3d');
    assert.notEqual((await viewStatistics(page)).digest, eroded.digest);
    await showEntries(page, 'size=513&seed=3');
    assert.ok(!(await page.evaluate(() => window.explorer.map.materials)), 'no masks without erosion');
  });

  test('the tiled view shows no seam', async () => {
    await showEntries(page, 'size=257&seed=11&roughness=70');
    await showRelief(page, () => document.getElementById('mode2d').click());
    await showRelief(page, () => document.getElementById('tiled').click());
    const seams = await page.evaluate(() => {
      const { columns, rows, heights } = window.explorer.map;
      const canvas = document.getElementById('view2d');
      const context = canvas.getContext('2d');
      const column = (x) => Array.from(context.getImageData(x, 0, 1, canvas.height).data).join();
      const row = (y) => Array.from(context.getImageData(0, y, canvas.width, 1).data).join();
      let heightsWrap = true;
      for (let r = 0; r < rows; ++r) heightsWrap &&= heights[r * columns] === heights[r * columns + columns - 1];
      for (let c = 0; c < columns; ++c) heightsWrap &&= heights[c] === heights[(rows - 1) * columns + c];
      return {
        width: canvas.width, columns, heightsWrap,
        columnsAlike: column(0) === column(columns - 1) && column(0) === column(2 * (columns - 1)),
        rowsAlike: row(0) === row(rows - 1) && row(0) === row(2 * (rows - 1)),
        inner: column(1) !== column(0),
      };
    });
    assert.equal(seams.width, 2 * (seams.columns - 1) + 1);
    assert.ok(seams.heightsWrap, 'the last row and column repeat the first');
    assert.ok(seams.columnsAlike && seams.rowsAlike, 'the seam columns and rows match the edges');
    assert.ok(seams.inner);
    await showRelief(page, () => document.getElementById('tiled').click());
    await page.click('#mode3d');
  });

  test('the 2D relief takes the 3D view\'s place and follows new maps', async () => {
    await showEntries(page, 'size=257&seed=9');
    await showRelief(page, () => document.getElementById('mode2d').click());
    const shown = () => page.evaluate(() => {
      const area = document.getElementById('viewArea').getBoundingClientRect();
      const relief = document.getElementById('view2d').getBoundingClientRect();
      return {
        view3d: getComputedStyle(document.getElementById('view3d')).display,
        inside: relief.top >= area.top && relief.bottom <= area.bottom + 1 && relief.height > area.height / 2,
        columns: document.getElementById('view2d').width,
      };
    });
    assert.deepEqual(await shown(), { view3d: 'none', inside: true, columns: 257 });
    await showRelief(page, () => { window.location.hash = 'size=65&seed=9'; });
    assert.deepEqual(await shown(), { view3d: 'none', inside: true, columns: 65 });
    const relief = await viewStatistics(page, 'view2d');
    assert.ok(relief.colours > 200, `${relief.colours} colours`);
    // The light and the sea light and colour the relief too.
    for (const look of [{ azimuth: 90 }, { seaLevel: 30 }]) {
      await showRelief(page, (values) => {
        for (const [id, value] of Object.entries(values)) {
          document.getElementById(id).value = String(value);
          document.getElementById(id).dispatchEvent(new Event('input'));
        }
      }, look);
      assert.notEqual((await viewStatistics(page, 'view2d')).digest, relief.digest, JSON.stringify(look));
    }
    await setLook(page, { azimuth: 315, seaLevel: 0 });
    await page.click('#mode3d');
    assert.equal(await page.$eval('#view3d', (canvas) => getComputedStyle(canvas).display), 'block');
    assert.equal(await page.$eval('#view2d', (canvas) => getComputedStyle(canvas).display), 'none');
  });

  // The tool records any finite spacing and draws its previews with the
  // spacing's size, 1 for 0: so do the views.
  test('the camera frames the whole terrain, heights included, whatever the spacing', async () => {
    const kFramings = [
      { hash: 'size=257&spacing=1&max-height=300' },
      { hash: 'size=65&spacing=1e-3' },
      { hash: 'size=257&spacing=0' },
      { hash: 'size=257&spacing=-30' },
      { hash: 'size=2049&spacing=30' },
    ];
    for (const { hash } of kFramings) {
      await showEntries(page, hash);
      const stats = await viewStatistics(page);
      assert.ok(stats.edgeBackgroundShare > 0.95, `${hash}: the terrain runs off the view (${stats.edgeBackgroundShare})`);
      assert.ok(stats.backgroundShare < 0.85, `${hash}: ${stats.backgroundShare} of the view is background`);
      assert.ok(stats.colours > 100, `${hash}: ${stats.colours} colours`);
    }
    for (const [hash, shown] of [['size=257&spacing=0', 1], ['size=257&spacing=-30', 30]]) {
      await showEntries(page, hash);
      assert.match(await page.evaluate(() => window.explorer.message), new RegExp(`the views take spacing ${shown},`));
      await showRelief(page, () => document.getElementById('mode2d').click());
      const relief = await viewStatistics(page, 'view2d');
      assert.ok(relief.colours > 200, `${hash}: the relief has ${relief.colours} colours`);
      await page.click('#mode3d');
    }
  });

  test('exaggeration, light and sea change the picture; Reset camera frames it again', async () => {
    await showEntries(page, 'size=513&seed=7');
    await page.click('#resetCamera');
    const initial = await viewStatistics(page);
    for (const [id, value, neutral] of [['exaggeration', 6, 1], ['azimuth', 90, 315], ['seaLevel', 30, 0]]) {
      await setLook(page, { [id]: value });
      assert.notEqual((await viewStatistics(page)).digest, initial.digest, id);
      await setLook(page, { [id]: neutral });
    }
    assert.equal((await viewStatistics(page)).digest, initial.digest);
    await page.click('#topView');
    assert.notEqual((await viewStatistics(page)).digest, initial.digest, 'top view');
    const area = await page.$eval('#view3d', (canvas) => canvas.getBoundingClientRect().toJSON());
    await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width / 2 + 150, area.y + area.height / 2 + 60, { steps: 5 });
    await page.mouse.up();
    await page.click('#resetCamera');
    assert.equal((await viewStatistics(page)).digest, initial.digest, 'reset camera');
  });
});

describe('other browsers', () => {
  test('without WebGL the 2D relief, the command line and the downloads work, with a note', async () => {
    const plain = await browser.newPage();
    await plain.evaluateOnNewDocument(() => {
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : getContext.call(this, kind, ...rest);
      };
    });
    const errors = [];
    plain.on('pageerror', (error) => errors.push(error.message));
    await plain.goto(`${server.url}#size=129&seed=6`);
    await waitForResult(plain, 0);
    await plain.waitForFunction(() => window.explorer.reliefsDrawn > 0, { timeout: 60000 });
    const shown = await plain.evaluate(() => ({
      webgl: window.explorer.webgl, note: document.getElementById('viewNote').textContent,
      noteHidden: document.getElementById('viewNote').hidden, mode3d: document.getElementById('mode3d').disabled,
      commandLine: window.explorer.commandLine, reliefWidth: document.getElementById('view2d').width,
    }));
    assert.deepEqual(errors, []);
    assert.equal(shown.webgl, false);
    assert.equal(shown.noteHidden, false);
    assert.match(shown.note, /WebGL/);
    assert.ok(shown.mode3d);
    assert.equal(shown.reliefWidth, 129);
    assert.match(shown.commandLine, /--size 129 --spacing 30 --seed 6 /);
    const files = await downloadFiles(plain, 'r32');
    assert.ok(files[0].bytes.equals(toolFile(['--size', '129', '--seed', '6'], scratch, 'terrain.r32')));
    await plain.close();
  });

  test('at phone width the entries stack above the view and fold away', async () => {
    const phone = await browser.newPage();
    await phone.setViewport({ width: 390, height: 844 });
    await phone.goto(`${server.url}#size=129`);
    await waitForResult(phone, 0);
    const area = () => phone.$eval('#viewArea', (element) => {
      const rect = element.getBoundingClientRect();
      return { width: rect.width, height: rect.height, bottom: rect.bottom };
    });
    const open = await area();
    assert.equal(open.width, 390);
    assert.ok(open.height >= 400 && open.bottom <= 844, JSON.stringify(open));
    await phone.click('#panelToggle');
    const folded = await area();
    assert.ok(folded.height >= 750, JSON.stringify(folded));
    const directory = process.env.FRACTAL_SCREENSHOT_DIR || scratch;
    mkdirSync(directory, { recursive: true });
    await phone.click('#panelToggle');
    await phone.screenshot({ path: join(directory, 'explorer-phone.png') });
    await phone.close();
  });
});
