// The peer right-triangulated network (@mapbox/martini, pinned by
// tests/meshes/node/package-lock.json) on heights that mesh_bench wrote:
// prints its times and triangle count as JSON and writes its vertices and
// triangles for mesh_bench to measure.
// Usage: node martini_mesh.mjs HEIGHTS.f32 SIZE MAX_ERROR OUT.bin REPEATS
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', 'tests', 'meshes', 'node', 'package.json'));
const Martini = require('@mapbox/martini');

const [heightsPath, sizeText, errorText, outPath, repeatsText] = process.argv.slice(2);
const size = Number(sizeText);
const maxError = Number(errorText);
const bytes = readFileSync(heightsPath);
const terrain = new Float32Array(bytes.buffer, bytes.byteOffset, size * size);

let best = { setup: Infinity, errors: Infinity, mesh: Infinity };
let mesh;
for (let i = 0; i < Number(repeatsText || 1); ++i) {
  const t0 = performance.now();
  const martini = new Martini(size);
  const t1 = performance.now();
  const tile = martini.createTile(terrain);
  const t2 = performance.now();
  mesh = tile.getMesh(maxError);
  const t3 = performance.now();
  best = {
    setup: Math.min(best.setup, t1 - t0),
    errors: Math.min(best.errors, t2 - t1),
    mesh: Math.min(best.mesh, t3 - t2),
  };
}
const out = Buffer.alloc(8 + mesh.vertices.byteLength + mesh.triangles.byteLength);
out.writeUInt32LE(mesh.vertices.length / 2, 0);
out.writeUInt32LE(mesh.triangles.length / 3, 4);
Buffer.from(mesh.vertices.buffer, mesh.vertices.byteOffset, mesh.vertices.byteLength).copy(out, 8);
Buffer.from(mesh.triangles.buffer, mesh.triangles.byteOffset, mesh.triangles.byteLength)
  .copy(out, 8 + mesh.vertices.byteLength);
writeFileSync(outPath, out);
console.log(JSON.stringify({ node: process.version, triangles: mesh.triangles.length / 3,
  vertices: mesh.vertices.length / 2, setupMs: best.setup, errorsMs: best.errors, meshMs: best.mesh }));
