// The 3D view: the heights as a float texture that displaces a fixed grid in
// the vertex shader, normals from the texture's neighbours, the relief's
// materials (relief.js) and a light the user turns; orbit and zoom. A new
// map replaces only the texture; the grid changes only with the level of
// detail. Frames are drawn at the next animation frame, one for any number
// of changes, and nothing here waits for the GPU.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { everyKthPoint, kDefaultLook, lightVector, verticalScale, viewSpacing } from './relief.js';

const kBackground = 0x9fb8d0;

const vertexShader = `
uniform highp sampler2D heights;
uniform highp sampler2D materials;  // sediment and river, from the erosion's masks
uniform bool eroded;       // materials holds them
uniform float gridSegments;  // quads a side of the grid drawn
uniform ivec2 size;        // columns, rows of the map
uniform bool whole;        // a whole map wraps around: its period is size - 1
uniform float copies;      // 1, or 2 for the tiled view
uniform float spacing;
uniform float heightScale; // relief.js's verticalScale: the exaggeration, on heights no taller than the map is wide
uniform float exaggeration;
uniform vec2 range;        // lowest, highest height
uniform float seaLevel;    // share of the range; 0 is no sea
out float level;
out float slope;
out vec2 erosionOut;
out vec3 normalOut;

ivec2 wrapped(ivec2 p) {
  ivec2 period = size - 1;
  if (whole) return ((p % period) + period) % period;
  return clamp(p, ivec2(0), size - 1);
}

float heightAt(ivec2 p) {
  return texelFetch(heights, wrapped(p), 0).r;
}

void main() {
  vec2 extent = vec2(size - 1) * copies;
  ivec2 p = ivec2(floor(uv * extent + 0.5));
  // The neighbours one grid step away: at a coarser level of detail the
  // grid skips points, and the normals follow the grid.
  ivec2 step = max(ivec2(1), ivec2(floor(extent / gridSegments + 0.5)));
  float h = heightAt(p);
  erosionOut = eroded ? texelFetch(materials, wrapped(p), 0).rg : vec2(0.0);
  float dx = heightScale * (heightAt(p + ivec2(step.x, 0)) - heightAt(p - ivec2(step.x, 0))) / (2.0 * float(step.x) * spacing);
  float dy = heightScale * (heightAt(p + ivec2(0, step.y)) - heightAt(p - ivec2(0, step.y))) / (2.0 * float(step.y) * spacing);
  // The ground's own slope picks its material; the exaggeration only shades it.
  slope = length(vec2(dx, dy)) / exaggeration;
  normalOut = vec3(-dx, 1.0, -dy);
  float span = range.y > range.x ? range.y - range.x : 1.0;
  level = (h - range.x) / span;
  float shown = seaLevel > 0.0 ? max(level, seaLevel) : level;
  vec3 world = vec3((float(p.x) - 0.5 * extent.x) * spacing, shown * span * heightScale,
                    (float(p.y) - 0.5 * extent.y) * spacing);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(world, 1.0);
}`;

// materialColour of relief.js, in GLSL.
const fragmentShader = `
precision highp float;
uniform vec3 light;
uniform float seaLevel;
in float level;
in float slope;
in vec2 erosionOut;
in vec3 normalOut;
out vec4 colour;
const vec3 grass = vec3(0.27, 0.42, 0.17), highGrass = vec3(0.45, 0.47, 0.27), sand = vec3(0.76, 0.70, 0.50);
const vec3 sediment = vec3(0.60, 0.54, 0.42);
const vec3 rock = vec3(0.46, 0.43, 0.40), snow = vec3(0.94, 0.95, 0.98);
const vec3 shallow = vec3(0.16, 0.42, 0.55), deep = vec3(0.04, 0.15, 0.30);
vec3 material(float t, float s, vec2 e) {
  if (seaLevel > 0.0 && t < seaLevel) return mix(shallow, deep, smoothstep(0.0, 0.25, seaLevel - t));
  vec3 c = mix(grass, highGrass, smoothstep(0.25, 0.65, t));
  if (seaLevel > 0.0) c = mix(sand, c, smoothstep(0.005, 0.03, t - seaLevel));
  c = mix(c, rock, smoothstep(0.45, 0.85, s));
  c = mix(c, sediment, smoothstep(0.05, 0.35, e.x));
  c = mix(c, shallow, 0.85 * smoothstep(0.6, 0.85, e.y));
  return mix(c, snow, smoothstep(0.7, 0.8, t) * (1.0 - smoothstep(0.9, 1.4, s)));
}
void main() {
  bool water = seaLevel > 0.0 && level < seaLevel;
  vec3 n = water ? vec3(0.0, 1.0, 0.0) : normalize(normalOut);
  float shade = 0.3 + 0.7 * max(0.0, dot(n, light));
  colour = vec4(material(level, slope, erosionOut) * shade, 1.0);
}`;

export class TerrainView {
  // Throws where the browser gives no WebGL 2.
  constructor(canvas) {
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(1);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(kBackground);
    this.camera = new THREE.PerspectiveCamera(45, 1, 1, 1e7);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.addEventListener('change', () => this.requestRender());
    this.material = new THREE.ShaderMaterial({
      glslVersion: THREE.GLSL3,
      vertexShader, fragmentShader,
      // The grid is laid out by the shader, whichever way its triangles face.
      side: THREE.DoubleSide,
      uniforms: {
        heights: { value: null }, materials: { value: null }, eroded: { value: false }, gridSegments: { value: 1 }, size: { value: new THREE.Vector2(2, 2) }, whole: { value: true },
        copies: { value: 1 }, spacing: { value: 1 }, heightScale: { value: 1 }, exaggeration: { value: 1 },
        range: { value: new THREE.Vector2(0, 1) }, seaLevel: { value: 0 }, light: { value: new THREE.Vector3() },
      },
    });
    this.mesh = null;
    this.segments = 0;
    // The grids made so far, by segments: a coarse map while a slider moves
    // and the full one at rest switch between two without building either again.
    this.grids = new Map();
    this.framed = null;  // what the camera was last fitted to
    this.box = null;     // the terrain's extent: width, height, depth
    this.frameRequested = false;
    this.frameWaiters = [];
    this.map = null;
    this.exaggeration = 1;
    this.setLook(kDefaultLook);
  }

  // The grid of segments x segments quads: at most maxSegments, and no finer than the map.
  setGrid(segments) {
    if (segments === this.segments) return;
    this.segments = segments;
    this.material.uniforms.gridSegments.value = segments;
    if (this.mesh) this.scene.remove(this.mesh);
    let mesh = this.grids.get(segments);
    if (!mesh) {
      if (this.grids.size >= 3) {
        for (const [kept, old] of this.grids) {
          if (old === this.mesh) continue;
          old.geometry.dispose();
          this.grids.delete(kept);
          break;
        }
      }
      mesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1, segments, segments), this.material);
      mesh.frustumCulled = false;
      this.grids.set(segments, mesh);
    }
    this.mesh = mesh;
    this.scene.add(this.mesh);
  }

  show(fullMap, tiled, maxSegments) {
    const map = this.fitTexture(fullMap);
    const { heights, columns, rows, min, max, whole } = map;
    const spacing = viewSpacing(map.spacing);
    const texture = new THREE.DataTexture(heights, columns, rows, THREE.RedFormat, THREE.FloatType);
    texture.minFilter = texture.magFilter = THREE.NearestFilter;
    texture.needsUpdate = true;
    const uniforms = this.material.uniforms;
    if (uniforms.heights.value) uniforms.heights.value.dispose();
    uniforms.heights.value = texture;
    if (uniforms.materials.value) uniforms.materials.value.dispose();
    uniforms.materials.value = null;
    uniforms.eroded.value = !!map.materials;
    if (map.materials) {
      const materials = new THREE.DataTexture(map.materials, columns, rows, THREE.RGFormat, THREE.FloatType);
      materials.minFilter = materials.magFilter = THREE.NearestFilter;
      materials.needsUpdate = true;
      uniforms.materials.value = materials;
    }
    uniforms.size.value.set(columns, rows);
    uniforms.whole.value = whole;
    const copies = tiled && whole ? 2 : 1;
    uniforms.copies.value = copies;
    uniforms.spacing.value = spacing;
    uniforms.range.value.set(min, max);
    this.setGrid(Math.min(maxSegments, copies * (Math.max(columns, rows) - 1)));
    this.box = { width: copies * (columns - 1) * spacing, depth: copies * (rows - 1) * spacing, relief: max - min };
    this.map = fullMap;
    uniforms.heightScale.value = verticalScale(fullMap, this.exaggeration);
    uniforms.exaggeration.value = this.exaggeration;
    this.frame(false);
    this.requestRender();
  }

  // The light, the exaggeration and the sea of look (relief.js).
  setLook(look) {
    const uniforms = this.material.uniforms;
    const [x, y, z] = lightVector(look);
    uniforms.light.value.set(x, z, y);  // the map's rows run along the world's z
    uniforms.seaLevel.value = look.seaLevel;
    this.exaggeration = look.exaggeration;
    if (this.map) {
      uniforms.heightScale.value = verticalScale(this.map, look.exaggeration);
      uniforms.exaggeration.value = look.exaggeration;
      this.frame(false);
    }
    this.requestRender();
  }

  // Fits the camera to the terrain's box, its heights included: again when
  // the box's size changes by a quarter or more, or always when asked (from
  // the top when topDown, else from the south and above).
  frame(always, topDown = false) {
    if (!this.box) return;
    const { width, depth } = this.box;
    const height = this.box.relief * this.material.uniforms.heightScale.value;
    const radius = 0.5 * Math.hypot(width, height, depth) || 1;
    const previous = this.framed;
    if (!always && previous && Math.abs(radius / previous.radius - 1) < 0.25) return;
    this.framed = { radius };
    const direction = topDown ? new THREE.Vector3(0, 1, 1e-4) : new THREE.Vector3(0, 0.8, 1);
    direction.normalize();
    const target = new THREE.Vector3(0, height / 2, 0);
    // The nearest distance from the target along direction at which every
    // corner of the box is in view, with a margin.
    const right = new THREE.Vector3().crossVectors(new THREE.Vector3(0, 1, 0), direction);
    if (right.lengthSq() < 1e-12) right.set(1, 0, 0);
    right.normalize();
    const up = new THREE.Vector3().crossVectors(direction, right);
    const tanVertical = Math.tan(THREE.MathUtils.degToRad(this.camera.fov) / 2);
    const tanHorizontal = tanVertical * this.camera.aspect;
    let distance = 0;
    for (const x of [-width / 2, width / 2]) {
      for (const y of [-height / 2, height / 2]) {
        for (const z of [-depth / 2, depth / 2]) {
          const corner = new THREE.Vector3(x, y, z);
          const along = corner.dot(direction);
          distance = Math.max(distance, along + Math.abs(corner.dot(right)) / tanHorizontal,
            along + Math.abs(corner.dot(up)) / tanVertical);
        }
      }
    }
    distance = 1.08 * distance || radius;
    this.controls.target.copy(target);
    this.camera.position.copy(target).addScaledVector(direction, distance);
    this.camera.up.set(0, 1, 0);
    this.camera.near = radius / 1000;
    this.camera.far = radius * 100;
    this.controls.minDistance = radius / 100;
    this.controls.maxDistance = radius * 20;
    this.camera.updateProjectionMatrix();
    this.controls.update();
    this.requestRender();
  }

  // The most points a side the view draws: the GPU's largest texture.
  largestSide() {
    return this.renderer.capabilities.maxTextureSize;
  }

  // The map, or every k-th point of it where it is larger than the GPU's
  // largest texture.
  fitTexture(map) {
    return everyKthPoint(map, this.largestSide());
  }

  resize(width, height) {
    if (width <= 0 || height <= 0) return;
    // Setting a canvas's size, even to the same, replaces its drawing buffer.
    if (this.size && this.size[0] === width && this.size[1] === height) return;
    this.size = [width, height];
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.requestRender();
  }

  // Draws at the next animation frame, once for every change before it:
  // the browser gives no frame before the GPU has taken the last, so a busy
  // GPU slows the frames, not the page.
  requestRender() {
    if (this.frameRequested) return;
    this.frameRequested = true;
    requestAnimationFrame(() => {
      this.frameRequested = false;
      this.render();
      const waiters = this.frameWaiters;
      this.frameWaiters = [];
      for (const resolve of waiters) resolve();
    });
  }

  // Resolves once the changes so far are drawn (handed to the GPU), or
  // after a second where the page is hidden and gets no frames.
  drawn() {
    if (!this.frameRequested) return Promise.resolve();
    return new Promise((resolve) => {
      this.frameWaiters.push(resolve);
      setTimeout(resolve, 1000);
    });
  }

  render() {
    if (this.mesh) this.renderer.render(this.scene, this.camera);
  }
}
