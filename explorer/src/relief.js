// The 2D view: a shaded relief of the heights, its materials taken from the
// slope and the height (grass, rock on steep ground, snow on the peaks,
// water below the sea level) and lit from a direction the user turns. The
// 3D view's shader (terrainView.js) mirrors materialColour.
// A whole map's normals wrap around its edges, so its first and last
// columns (and rows) shade alike and the tiled view shows no seam.

// How the terrain is looked at: light from azimuth degrees clockwise from
// the map's top, elevation degrees above the horizon; heights times
// exaggeration; the sea at seaLevel of the height range (0: no sea).
export const kDefaultLook = { azimuth: 315, elevation: 35, exaggeration: 1, seaLevel: 0 };

// The unit vector towards the light in the map's frame: x along the
// columns, y along the rows (down the picture), z up.
export function lightVector(look) {
  const azimuth = (look.azimuth * Math.PI) / 180;
  const elevation = (look.elevation * Math.PI) / 180;
  return [Math.sin(azimuth) * Math.cos(elevation), -Math.cos(azimuth) * Math.cos(elevation), Math.sin(elevation)];
}

// The distance between points the views use: the tool's previews and normal
// maps take the spacing's size, and 1 for a spacing of 0.
export function viewSpacing(spacing) {
  return Number.isFinite(spacing) && spacing !== 0 ? Math.abs(spacing) : 1;
}

// What the views multiply the heights by: the exaggeration, on heights that
// stand no taller than the map is wide (a map of a tiny spacing would
// otherwise be a needle).
export function verticalScale(map, exaggeration) {
  const width = (Math.max(map.columns, map.rows) - 1) * viewSpacing(map.spacing);
  const relief = map.max - map.min;
  return exaggeration * (relief > width ? width / relief : 1);
}

const smoothstep = (a, b, x) => {
  const t = Math.min(Math.max((x - a) / (b - a), 0), 1);
  return t * t * (3 - 2 * t);
};
const mix = (a, b, f) => [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f];

const kGrass = [0.27, 0.42, 0.17];
const kHighGrass = [0.45, 0.47, 0.27];
const kSand = [0.76, 0.70, 0.50];
const kRock = [0.46, 0.43, 0.40];
const kSnow = [0.94, 0.95, 0.98];
const kSediment = [0.60, 0.54, 0.42];
const kShallow = [0.16, 0.42, 0.55];
const kDeep = [0.04, 0.15, 0.30];

// The colour (0 to 1) of ground at level (0 lowest, 1 highest) with slope
// (rise over run), or of water where level is below sea (depth its share of
// the height range). With erosion, sediment (0 to 1) where it was laid down
// and river (0 to 1, the flow's share) along the streams.
export function materialColour(level, slope, sea, sediment = 0, river = 0) {
  if (sea > 0 && level < sea) return mix(kShallow, kDeep, smoothstep(0, 0.25, sea - level));
  let colour = mix(kGrass, kHighGrass, smoothstep(0.25, 0.65, level));
  if (sea > 0) colour = mix(kSand, colour, smoothstep(0.005, 0.03, level - sea));
  colour = mix(colour, kRock, smoothstep(0.45, 0.85, slope));
  // What the rivers laid down covers the rock, and the streams run over it.
  colour = mix(colour, kSediment, smoothstep(0.05, 0.35, sediment));
  colour = mix(colour, kShallow, 0.85 * smoothstep(0.6, 0.85, river));
  const snow = smoothstep(0.7, 0.8, level) * (1 - smoothstep(0.9, 1.4, slope));
  return mix(colour, kSnow, snow);
}

// RGBA pixels of the relief, columns x rows.
export function reliefPixels(map, look = kDefaultLook) {
  const { heights, columns, rows, min, max, whole, materials } = map;
  const spacing = viewSpacing(map.spacing);
  const pixels = new Uint8ClampedArray(columns * rows * 4);
  const span = max > min ? max - min : 1;
  // A whole map's period is one less than its side: its last column is its first.
  const periodX = whole ? columns - 1 : 0;
  const periodY = whole ? rows - 1 : 0;
  const at = (c, r) => {
    if (whole) {
      c = ((c % periodX) + periodX) % periodX;
      r = ((r % periodY) + periodY) % periodY;
    } else {
      c = Math.min(Math.max(c, 0), columns - 1);
      r = Math.min(Math.max(r, 0), rows - 1);
    }
    return heights[c + r * columns];
  };
  const light = lightVector(look);
  const scale = verticalScale(map, look.exaggeration) / (2 * spacing);
  const sea = look.seaLevel;
  for (let r = 0; r < rows; ++r) {
    for (let c = 0; c < columns; ++c) {
      const level = (at(c, r) - min) / span;
      let dx = (at(c + 1, r) - at(c - 1, r)) * scale;
      let dy = (at(c, r + 1) - at(c, r - 1)) * scale;
      // The ground's own slope picks its material; the exaggeration only shades it.
      const slope = Math.sqrt(dx * dx + dy * dy) / look.exaggeration;
      if (sea > 0 && level < sea) dx = dy = 0;  // the water's surface is flat
      const length = Math.sqrt(dx * dx + dy * dy + 1);
      const lit = Math.max(0, (-dx * light[0] - dy * light[1] + light[2]) / length);
      const shade = 0.3 + 0.7 * lit;
      const point = c + r * columns;
      const colour = materials ? materialColour(level, slope, sea, materials[2 * point], materials[2 * point + 1])
        : materialColour(level, slope, sea);
      const i = 4 * (c + r * columns);
      pixels[i] = 255 * colour[0] * shade;
      pixels[i + 1] = 255 * colour[1] * shade;
      pixels[i + 2] = 255 * colour[2] * shade;
      pixels[i + 3] = 255;
    }
  }
  return pixels;
}

// Draws the relief on canvas, once or, tiled, 2 x 2: the copies overlap by
// their shared edge column and row, so a seam would show there.
export function drawRelief(canvas, relief, tiled) {
  const { columns, rows, pixels } = relief;
  const copies = tiled ? 2 : 1;
  canvas.width = copies * (columns - 1) + 1;
  canvas.height = copies * (rows - 1) + 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const image = new ImageData(pixels, columns, rows);
  for (let y = 0; y < copies; ++y) {
    for (let x = 0; x < copies; ++x) context.putImageData(image, x * (columns - 1), y * (rows - 1));
  }
}

// The map, or every k-th point of it (k a power of two, so that a whole map
// stays whole) where a side has more than largest points.
export function everyKthPoint(map, largest) {
  let stride = 1;
  while (Math.ceil((Math.max(map.columns, map.rows) - 1) / stride) + 1 > largest) stride *= 2;
  if (stride === 1) return map;
  const columns = Math.ceil((map.columns - 1) / stride) + 1;
  const rows = Math.ceil((map.rows - 1) / stride) + 1;
  const heights = new Float32Array(columns * rows);
  for (let r = 0; r < rows; ++r) {
    const source = Math.min(r * stride, map.rows - 1) * map.columns;
    for (let c = 0; c < columns; ++c) heights[c + r * columns] = map.heights[source + Math.min(c * stride, map.columns - 1)];
  }
  return { ...map, heights, columns, rows, spacing: viewSpacing(map.spacing) * stride, materials: undefined };
}
