// The 3D view: the heights as a float texture that displaces a fixed grid in
// the vertex shader, normals from the texture's neighbours, colour by height
// and light from the upper left; orbit and zoom. A new map replaces only the
// texture; the grid changes only with the level of detail.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { everyKthPoint } from './relief.js';

const vertexShader = `
uniform highp sampler2D heights;
uniform ivec2 size;        // columns, rows of the map
uniform bool whole;        // a whole map wraps around: its period is size - 1
uniform float copies;      // 1, or 2 for the tiled view
uniform float spacing;
uniform float heightScale;
uniform vec2 range;        // lowest, highest height
out float level;
out vec3 normalOut;

float heightAt(ivec2 p) {
  ivec2 period = size - 1;
  if (whole) p = ((p % period) + period) % period;
  else p = clamp(p, ivec2(0), size - 1);
  return texelFetch(heights, p, 0).r;
}

void main() {
  vec2 extent = vec2(size - 1) * copies;
  ivec2 p = ivec2(floor(uv * extent + 0.5));
  // The neighbours one grid step away: at a coarser level of detail the
  // grid skips points, and the normals follow the grid.
  ivec2 step = max(ivec2(1), ivec2(floor(extent / vec2(gridSegments) + 0.5)));
  float h = heightAt(p);
  float dx = (heightAt(p + ivec2(step.x, 0)) - heightAt(p - ivec2(step.x, 0))) / (2.0 * float(step.x) * spacing);
  float dy = (heightAt(p + ivec2(0, step.y)) - heightAt(p - ivec2(0, step.y))) / (2.0 * float(step.y) * spacing);
  normalOut = normalize(vec3(-dx * heightScale, 1.0, -dy * heightScale));
  level = range.y > range.x ? (h - range.x) / (range.y - range.x) : 0.0;
  vec3 world = vec3((float(p.x) - 0.5 * extent.x) * spacing, (h - range.x) * heightScale,
                    (float(p.y) - 0.5 * extent.y) * spacing);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(world, 1.0);
}`;

const fragmentShader = `
precision highp float;
in float level;
in vec3 normalOut;
out vec4 colour;
vec3 ramp(float t) {
  vec3 c0 = vec3(0.149, 0.353, 0.188), c1 = vec3(0.376, 0.549, 0.243), c2 = vec3(0.588, 0.510, 0.345);
  vec3 c3 = vec3(0.510, 0.471, 0.439), c4 = vec3(0.98);
  if (t < 0.3) return mix(c0, c1, t / 0.3);
  if (t < 0.55) return mix(c1, c2, (t - 0.3) / 0.25);
  if (t < 0.8) return mix(c2, c3, (t - 0.55) / 0.25);
  return mix(c3, c4, (t - 0.8) / 0.2);
}
void main() {
  vec3 light = normalize(vec3(-1.0, 1.0, -1.0));
  float shade = max(0.25, dot(normalize(normalOut), light));
  colour = vec4(ramp(clamp(level, 0.0, 1.0)) * shade, 1.0);
}`;

export class TerrainView {
  constructor(canvas) {
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(1);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x9fb8d0);
    this.camera = new THREE.PerspectiveCamera(45, 1, 1, 1e7);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.addEventListener('change', () => this.render());
    this.material = new THREE.ShaderMaterial({
      glslVersion: THREE.GLSL3,
      vertexShader: '', fragmentShader,
      // The grid is laid out by the shader, whichever way its triangles face.
      side: THREE.DoubleSide,
      uniforms: {
        heights: { value: null }, size: { value: new THREE.Vector2(2, 2) }, whole: { value: true },
        copies: { value: 1 }, spacing: { value: 1 }, heightScale: { value: 1 },
        range: { value: new THREE.Vector2(0, 1) },
      },
    });
    this.mesh = null;
    this.segments = 0;
    this.extent = 0;
  }

  // The grid of segments x segments quads: at most maxSegments, and no finer than the map.
  setGrid(segments) {
    if (segments === this.segments) return;
    this.segments = segments;
    if (this.mesh) {
      this.scene.remove(this.mesh);
      this.mesh.geometry.dispose();
    }
    this.material.vertexShader = `const int gridSegments = ${segments};\n${vertexShader}`;
    this.material.needsUpdate = true;
    this.mesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1, segments, segments), this.material);
    this.mesh.frustumCulled = false;
    this.scene.add(this.mesh);
  }

  show(fullMap, tiled, maxSegments) {
    const map = this.fitTexture(fullMap);
    const { heights, columns, rows, min, max, whole, spacing } = map;
    const texture = new THREE.DataTexture(heights, columns, rows, THREE.RedFormat, THREE.FloatType);
    texture.minFilter = texture.magFilter = THREE.NearestFilter;
    texture.needsUpdate = true;
    const uniforms = this.material.uniforms;
    if (uniforms.heights.value) uniforms.heights.value.dispose();
    uniforms.heights.value = texture;
    uniforms.size.value.set(columns, rows);
    uniforms.whole.value = whole;
    const copies = tiled && whole ? 2 : 1;
    uniforms.copies.value = copies;
    uniforms.spacing.value = spacing;
    uniforms.range.value.set(min, max);
    // Heights as they are: the map's own proportions.
    uniforms.heightScale.value = 1;
    this.setGrid(Math.min(maxSegments, copies * (Math.max(columns, rows) - 1)));
    const extent = copies * Math.max(columns, rows) * spacing;
    if (extent !== this.extent) {
      this.extent = extent;
      this.camera.position.set(0, 0.7 * extent, 0.9 * extent);
      this.controls.target.set(0, 0, 0);
      this.camera.near = extent / 1000;
      this.camera.far = extent * 10;
      this.camera.updateProjectionMatrix();
      this.controls.update();
    }
    this.render();
  }

  // The map, or every k-th point of it where it is larger than the GPU's
  // largest texture.
  fitTexture(map) {
    return everyKthPoint(map, this.renderer.capabilities.maxTextureSize);
  }

  resize(width, height) {
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.render();
  }

  render() {
    if (this.mesh) this.renderer.render(this.scene, this.camera);
  }

  // Waits until the GPU has drawn the frame (for timing).
  finish() {
    const gl = this.renderer.getContext();
    const pixel = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  }
}
