// Bundles the page into a folder of static files: the page and its worker
// (three.js inside), and beside them the WebAssembly module and its glue,
// which the worker imports as they are.
// Usage: node build.mjs --wasm DIR --out DIR
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({ options: { wasm: { type: 'string' }, out: { type: 'string' } } });
if (!values.wasm || !values.out) {
  console.error('usage: node build.mjs --wasm DIR --out DIR');
  process.exit(2);
}
mkdirSync(values.out, { recursive: true });
await esbuild.build({
  entryPoints: [join(here, 'src/main.js'), join(here, 'src/worker.js')],
  bundle: true,
  format: 'esm',
  minify: true,
  target: 'es2020',
  outdir: values.out,
  external: ['./fractal_explorer.js'],
  logLevel: 'warning',
});
copyFileSync(join(here, 'index.html'), join(values.out, 'index.html'));
copyFileSync(join(here, 'src/style.css'), join(values.out, 'style.css'));
for (const name of ['fractal_explorer.js', 'fractal_explorer.wasm']) {
  copyFileSync(join(values.wasm, name), join(values.out, name));
}
