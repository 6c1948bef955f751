// The explorer's speed in headless Chromium (SwiftShader draws the frames,
// slowly by nature): from a slider's change to the new heights and to the
// new frame (drawn at the next animation frame the browser gives, which
// waits for the GPU to take the last) at 1025 points per side, and erosion 50 at 513 and 1025; a
// drag at 1025 points, which draws coarse maps of 257 points; beside the
// native fractal-terrain making the same maps on one thread in the same run
// (its time includes writing a .r32 to /dev/shm).
// Usage: node bench.mjs (FRACTAL_EXPLORER_SITE and FRACTAL_TERRAIN_TOOL as for the tests)
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { launchBrowser, resultCount, serveSite, tool, waitForResult } from './tests/support.mjs';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function nativeMilliseconds(args, runs) {
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    execFileSync(tool, [...args, '--threads', '1', '-o', '/dev/shm/explorer-bench.r32'], { stdio: 'ignore' });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  rmSync('/dev/shm/explorer-bench.r32', { force: true });
  rmSync('/dev/shm/explorer-bench.r32.json', { force: true });
  return median(times);
}

const server = await serveSite();
const browser = await launchBrowser();
const page = await browser.newPage();
await page.goto(`${server.url}#size=1025`);
await waitForResult(page, 0);

async function sliderChange(value) {
  const before = await resultCount(page);
  await page.evaluate((v) => {
    const slider = document.getElementById('roughnessSlider');
    slider.value = String(v);
    slider.dispatchEvent(new Event('input'));
    slider.dispatchEvent(new Event('change'));  // let go at once: the full map
  }, value);
  await waitForResult(page, before);
  return page.evaluate(() => window.explorer.timings);
}

async function showHash(hash) {
  const before = await resultCount(page);
  await page.evaluate((h) => { window.location.hash = h; }, hash);
  await waitForResult(page, before);
  return page.evaluate(() => window.explorer.timings);
}

// A drag at 1025 points: inputs every 40 ms; each coarse map's time from
// its input to its heights and to its frame, and the longest the page's
// thread stood still.
async function drag(inputs) {
  // The last full map's frame drawn first: SwiftShader takes seconds for one.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.evaluate(() => { window.explorer.coarseTimings = []; });
  const result = await page.evaluate(async (count) => {
    let longest = 0;
    let last = performance.now();
    const watch = setInterval(() => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
    }, 5);
    const slider = document.getElementById('glaciationSlider');
    for (let i = 0; i < count; ++i) {
      slider.value = String(21 + (i % 60));
      slider.dispatchEvent(new Event('input'));
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
    clearInterval(watch);
    return { longest, timings: window.explorer.coarseTimings };
  }, inputs);
  await page.waitForFunction(() => !window.explorer.busy, { timeout: 120000 });
  return result;
}

const rows = [];
const dragged = await drag(40);
const native257 = nativeMilliseconds(['--size', '257', '--spacing', '120', '--glaciation', '40'], 5);
rows.push(['1025 dragged: input to coarse heights (257)', median(dragged.timings.map((t) => t.heights)),
  median(dragged.timings.map((t) => t.worker)), native257]);
rows.push(['1025 dragged: input to coarse frame, median', median(dragged.timings.map((t) => t.frame)), null, null]);
rows.push(['1025 dragged: input to coarse frame, slowest', Math.max(...dragged.timings.map((t) => t.frame)), null, null]);
rows.push(['1025 dragged: longest pause of the page\'s thread', dragged.longest, null, null]);
console.log(`${dragged.timings.length} coarse maps drawn for 40 inputs`);
const slider = [];
for (let i = 0; i < 7; ++i) slider.push(await sliderChange(20 + i));
const native1025 = nativeMilliseconds(['--size', '1025', '--roughness', '23'], 5);
rows.push(['1025, slider to heights', median(slider.map((t) => t.heights)), median(slider.map((t) => t.worker)), native1025]);
rows.push(['1025, slider to new frame', median(slider.map((t) => t.frame)), null, null]);
for (const size of [513, 1025]) {
  const timings = await showHash(`size=${size}&erosion=50`);
  rows.push([`${size}, erosion 50, to heights`, timings.heights, timings.worker,
    nativeMilliseconds(['--size', String(size), '--erosion', '50'], 1)]);
}
await browser.close();
await server.close();

console.log('| map | page (ms) | of which the worker (ms) | native, 1 thread (ms) | page / native |');
console.log('|---|---|---|---|---|');
for (const [name, page_, worker, native] of rows) {
  const ratio = native ? (page_ / native).toFixed(2) : '';
  console.log(`| ${name} | ${page_.toFixed(0)} | ${worker === null ? '' : worker.toFixed(0)} | ${native === null ? '' : native.toFixed(0)} | ${ratio} |`);
}
