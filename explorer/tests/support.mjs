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

// Runs the native tool; { status, stdout, stderr }.
export function runTool(args) {
  const run = spawnSync(tool, args, { encoding: 'utf8' });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

export function toolFile(args, directory, name) {
  execFileSync(tool, [...args, '--threads', '1', '-o', join(directory, name)], { stdio: 'ignore' });
  return readFileSync(join(directory, name));
}
