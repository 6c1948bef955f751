// The 2D view: a shaded relief of the heights, coloured by height (green
// lowlands to snow) and lit from the upper left, as the tool's preview is.
// A whole map's normals wrap around its edges, so its first and last
// columns (and rows) shade alike and the tiled view shows no seam.

const kRamp = [
  [0.0, [38, 90, 48]], [0.3, [96, 140, 62]], [0.55, [150, 130, 88]],
  [0.8, [130, 120, 112]], [1.0, [250, 250, 250]],
];

function rampColour(t) {
  for (let i = 1; i < kRamp.length; ++i) {
    if (t <= kRamp[i][0]) {
      const [t0, c0] = kRamp[i - 1];
      const [t1, c1] = kRamp[i];
      const f = (t - t0) / (t1 - t0);
      return c0.map((c, k) => c + (c1[k] - c) * f);
    }
  }
  return kRamp[kRamp.length - 1][1];
}

// RGBA pixels of the relief, columns x rows.
export function reliefPixels(map) {
  const { heights, columns, rows, min, max, whole, spacing } = map;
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
  const light = [-1 / Math.sqrt(3), -1 / Math.sqrt(3), 1 / Math.sqrt(3)];
  for (let r = 0; r < rows; ++r) {
    for (let c = 0; c < columns; ++c) {
      const dx = (at(c + 1, r) - at(c - 1, r)) / (2 * spacing);
      const dy = (at(c, r + 1) - at(c, r - 1)) / (2 * spacing);
      const length = Math.sqrt(dx * dx + dy * dy + 1);
      const shade = Math.max(0.25, (-dx * light[0] - dy * light[1] + light[2]) / length);
      const colour = rampColour((at(c, r) - min) / span);
      const i = 4 * (c + r * columns);
      pixels[i] = colour[0] * shade;
      pixels[i + 1] = colour[1] * shade;
      pixels[i + 2] = colour[2] * shade;
      pixels[i + 3] = 255;
    }
  }
  return pixels;
}

// Draws the relief on canvas, once or, tiled, 2 x 2: the copies overlap by
// their shared edge column and row, so a seam would show there.
export function drawRelief(canvas, map, pixels, tiled) {
  const { columns, rows } = map;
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
  return { ...map, heights, columns, rows, spacing: map.spacing * stride };
}
