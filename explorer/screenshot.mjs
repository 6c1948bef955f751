// Takes the README's picture of the explorer: an eroded map, exaggerated,
// lit from the viewer's side, in headless Chromium as the tests drive it.
// Usage: node screenshot.mjs SITE_FOLDER OUTPUT.png [ADDRESS]
// (scripts/explorer-screenshot.sh builds the page and runs this.)
import { launchBrowser, serveSite, waitForResult } from './tests/support.mjs';

const [site, output, address] = process.argv.slice(2);
if (!site || !output) {
  console.error('usage: node screenshot.mjs SITE_FOLDER OUTPUT.png');
  process.exit(2);
}

// The map and its look (the view's settings are in the address too):
// a gentle 82 km map whose valleys the erosion cuts (steeper ground is all
// rock), its heights raised 4 times so that they read at 2049 points, the
// light from the west-south-west so that the slopes facing the camera are
// lit and the ridges shade the far sides.
const kAddress = address
  ?? 'size=2049&spacing=40&roughness=6&glaciation=40&erosion=70&exaggeration=4&light=240&sea=5';

const server = await serveSite(site);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`${server.url}#${kAddress}`);
  await waitForResult(page, 0);
  await page.click('#resetCamera');
  // Turned a little and seen from higher than the framing, a step further
  // back: the valleys' network reads from above, the ridges along a
  // diagonal, and the near corner stays in view.
  const view = await page.$eval('#view3d', (canvas) => {
    const box = canvas.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  await page.mouse.move(view.x, view.y);
  await page.mouse.wheel({ deltaY: 100 });
  await page.mouse.down();
  await page.mouse.move(view.x + 35, view.y + 40, { steps: 8 });
  await page.mouse.up();
  await new Promise((resolve) => setTimeout(resolve, 500));
  await page.screenshot({ path: output });
  console.log(`explorer screenshot: ${output}`);
} finally {
  await browser.close();
  await server.close();
}
