// What the explorer's tests share: the built page served on 127.0.0.1, the
// system's Chromium driven headless, and the native tool to compare with.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

export const site = process.env.FRACTAL_EXPLORER_SITE;
export const tool = process.env.FRACTAL_TERRAIN_TOOL;
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

const kTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
};

// Serves the folder of static files; resolves to { url, close }.
export function serveSite(folder = site) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(folder, path === '/' ? 'index.html' : path);
    try {
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': kTypes[extname(file)] || 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/`,
      close: () => new Promise((done) => server.close(done)),
    }));
  });
}

// Headless Chromium with WebGL 2 through SwiftShader, nothing fetched.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'explorer-profile-'));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', `--user-data-dir=${profile}`, '--window-size=1200,800'],
    defaultViewport: { width: 1200, height: 800 },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Waits until the page has shown the map of its entries (or refused them)
// after `after` maps and refusals.
export async function waitForResult(page, after) {
  await page.waitForFunction(
    (count) => (window.explorer.generations + (window.explorer.refusals || 0)) > count && !window.explorer.busy,
    { timeout: 600000, polling: 50 }, after);
}

export async function resultCount(page) {
  return page.evaluate(() => window.explorer.generations + (window.explorer.refusals || 0));
}

// Sets the page's address to hash and waits for its map.
export async function showEntries(page, hash) {
  const before = await resultCount(page);
  await page.evaluate((h) => { window.location.hash = h; }, hash);
  await waitForResult(page, before);
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function scratchDirectory() {
  return mkdtempSync(join(tmpdir(), 'explorer-test-'));
}

// Runs the native tool (in folder cwd, if given); { status, stdout, stderr }.
export function runTool(args, cwd = undefined) {
  const run = spawnSync(tool, args, { encoding: 'utf8', cwd });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

export function toolFile(args, directory, name) {
  execFileSync(tool, [...args, '--threads', '1', '-o', join(directory, name)], { stdio: 'ignore' });
  return readFileSync(join(directory, name));
}

// The files of a zip archive, read by Python's zipfile (which checks every
// file's CRC): { name: Buffer }.
export function unzipped(bytes) {
  const reader = 'import base64, json, sys, zipfile, io\n'
    + 'z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))\n'
    + 'assert z.testzip() is None\n'
    + 'print(json.dumps({n: base64.b64encode(z.read(n)).decode() for n in z.namelist()}))';
  const run = spawnSync('python3', ['-c', reader], { input: bytes, maxBuffer: 1 << 30 });
  if (run.status !== 0) throw new Error(`not a zip archive: ${run.stderr}`);
  const files = JSON.parse(run.stdout.toString());
  return Object.fromEntries(Object.entries(files).map(([name, text]) => [name, Buffer.from(text, 'base64')]));
}

// The files of a download from the page (request as window.explorer.download
// takes it): [{ name, bytes (a Buffer) }], or null where the page gives none.
export async function downloadFiles(page, format) {
  const files = await page.evaluate(async (f) => {
    const written = await window.explorer.download(f);
    const base64 = (bytes) => {
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    };
    return written && written.map((file) => ({ name: file.name, bytes: base64(file.bytes) }));
  }, format);
  return files && files.map((file) => ({ name: file.name, bytes: Buffer.from(file.bytes, 'base64') }));
}

// Runs action(...values) in the page and waits until it has drawn a 2D relief.
export async function showRelief(page, action, ...values) {
  const before = await page.evaluate(() => window.explorer.reliefsDrawn);
  await page.evaluate(action, ...values);
  await page.waitForFunction((count) => window.explorer.reliefsDrawn > count, { timeout: 60000, polling: 20 }, before);
}

// What the canvas of id shows: how many colours, the share of the
// background's colour in the whole and in its outermost rows and columns,
// and its pixels' digest.
export async function viewStatistics(page, id = 'view3d', background = [0x9f, 0xb8, 0xd0]) {
  return page.evaluate(async (canvasId, [br, bg, bb]) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const source = document.getElementById(canvasId);
    const canvas = document.createElement('canvas');
    canvas.width = source.width;
    canvas.height = source.height;
    const context = canvas.getContext('2d');
    context.drawImage(source, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    let background = 0;
    let edge = 0;
    let edgeBackground = 0;
    for (let i = 0; i < data.length; i += 4) {
      const isBackground = data[i] === br && data[i + 1] === bg && data[i + 2] === bb;
      colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      if (isBackground) background += 1;
      const x = (i / 4) % canvas.width;
      const y = Math.floor(i / 4 / canvas.width);
      if (x === 0 || y === 0 || x === canvas.width - 1 || y === canvas.height - 1) {
        edge += 1;
        if (isBackground) edgeBackground += 1;
      }
    }
    const digest = await crypto.subtle.digest('SHA-256', data);
    return {
      colours: colours.size, backgroundShare: background / (data.length / 4), edgeBackgroundShare: edgeBackground / edge,
      digest: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''),
    };
  }, id, background);
}

// Moves the page's look controls (exaggeration, azimuth, seaLevel) to values.
export async function setLook(page, values) {
  await page.evaluate((entries) => {
    for (const [id, value] of Object.entries(entries)) {
      const input = document.getElementById(id);
      input.value = String(value);
      input.dispatchEvent(new Event('input'));
    }
  }, values);
}
