// The explorer page in headless Chromium against the native fractal-terrain:
// the same heights, the same files, the same refusals; a seamless tiled view
// and a 3D view that shows a terrain.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  launchBrowser, resultCount, runTool, scratchDirectory, serveSite, sha256, showEntries, toolFile,
  waitForResult,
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
        const files = await page.evaluate(async (f) => {
          const written = await window.explorer.download(f);
          const base64 = (bytes) => {
            let text = '';
            for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            return btoa(text);
          };
          return written.map((file) => ({ name: file.name, bytes: base64(file.bytes) }));
        }, format);
        toolFile(map.args, scratch, `terrain.${format}`);
        assert.equal(files.length, format === 'png' ? 1 : 2);
        for (const file of files) {
          const expected = readFileSync(join(scratch, file.name));
          assert.ok(Buffer.from(file.bytes, 'base64').equals(expected), `${file.name} differs from the tool's`);
        }
      }
    });
  }
});

test('refused entries show the tool\'s message', async () => {
  const kRefused = [
    { hash: 'roughness=101', args: ['--roughness', '101'] },
    { hash: 'size=1', args: ['--size', '1'] },
    { hash: 'seed=abc', args: ['--seed', 'abc'] },
    { hash: 'erosion=101', args: ['--erosion', '101'] },
  ];
  for (const refused of kRefused) {
    await showEntries(page, refused.hash);
    const message = await page.evaluate(() => document.getElementById('message').textContent);
    const run = runTool([...refused.args, '-o', join(scratch, 'refused.png')]);
    assert.equal(run.status, 2);
    // The tool writes maps above 32769 points per side in bands of rows; the
    // page holds its map whole, so its largest size is the in-memory one.
    assert.equal(message, run.stderr.trim().replace('to 262145,', 'to 32769,'), refused.hash);
  }
});

test('the tiled view shows no seam', async () => {
  await showEntries(page, 'size=257&seed=11&roughness=70');
  await page.click('#mode2d');
  await page.click('#tiled');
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
  await page.click('#tiled');
  await page.click('#mode3d');
});

test('the 3D view shows a terrain', async () => {
  const before = await resultCount(page);
  await page.evaluate(() => { window.location.hash = 'size=513&seed=7&glaciation=30&roughness=30'; });
  await waitForResult(page, before);
  const stats = await page.evaluate(() => {
    const source = document.getElementById('view3d');
    const canvas = document.createElement('canvas');
    canvas.width = source.width;
    canvas.height = source.height;
    const context = canvas.getContext('2d');
    context.drawImage(source, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    let background = 0;
    for (let i = 0; i < data.length; i += 4) {
      colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      if (data[i] === 0x9f && data[i + 1] === 0xb8 && data[i + 2] === 0xd0) background += 1;
    }
    return { colours: colours.size, backgroundShare: background / (data.length / 4) };
  });
  const directory = process.env.FRACTAL_SCREENSHOT_DIR || scratch;
  mkdirSync(directory, { recursive: true });
  await page.screenshot({ path: join(directory, 'explorer.png') });
  assert.ok(stats.colours > 500, `only ${stats.colours} colours`);
  assert.ok(stats.backgroundShare < 0.8, `${stats.backgroundShare} of the view is background`);
});

test('a moved control cancels an erosion under way and shows the new map', async () => {
  const before = await resultCount(page);
  const maps = await page.evaluate(() => window.explorer.generations);
  await page.evaluate(() => { window.location.hash = 'size=513&erosion=100'; });
  await page.waitForFunction(() => window.explorer.progress > 0 && window.explorer.progress < 0.5,
    { timeout: 120000, polling: 20 });
  const started = Date.now();
  await page.evaluate(() => { window.location.hash = 'size=129&seed=21'; });
  await waitForResult(page, before);
  const shown = await page.evaluate(() => ({ hash: window.explorer.hash, generations: window.explorer.generations }));
  assert.equal(shown.hash, sha256(toolFile(['--size', '129', '--seed', '21'], scratch, 'heights.r32')));
  // The erosion's map never arrives: one map for the two requests.
  assert.equal(shown.generations, maps + 1);
  assert.ok(Date.now() - started < 20000, 'the new map waited for the erosion');
});
