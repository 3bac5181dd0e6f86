// Which tiles of the map pyramid a view needs: the level for the plane's
// on-screen size, the visible range with one tile of margin, the zoom limit
// the finest level allows, and the addresses of tiles and map pictures.

export const TILE_SIZE = 256;
export const TILE_LEVELS = Object.freeze([0, 1, 2, 3, 4, 5, 6]);
export const MAX_VISIBLE_TILES = 1024;
export const PLAIN_MAX_SCALE = 5;
const TILE_MAX_SCALE = 24;

// The web view reaches the program's tile scheme under a host name; a base of
// the bare scheme form ("tiles://") gets the loopback host, any other base is
// used as given, without a trailing "/".
export function tileBaseAddress(base) {
  const text = String(base ?? '').trim();
  if (!text) return '';
  if (/^[a-z][a-z0-9+.-]*:\/\/$/i.test(text)) return `${text}localhost`;
  return text.replace(/\/+$/, '');
}

export const tileKey = (map, z, x, y) => `${map}/${z}/${x}/${y}`;
export const tileUrl = (base, map, z, x, y) => `${base}/tiles/${map}/${z}/${x}/${y}.jpg`;
export const mapPictureUrl = (base, map) => `${base}/maps/${map}.jpg`;

export function tileLevel(side, scale, pixelRatio, levels = TILE_LEVELS) {
  const ratio = Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
  const pixels = side * scale * ratio;
  if (!Number.isFinite(pixels) || pixels <= 0) return levels[0];
  // The small allowance keeps exact powers of two on the coarser level.
  const wanted = Math.ceil(Math.log2(pixels / TILE_SIZE) - 1e-9);
  for (const level of levels) if (level >= wanted) return level;
  return levels[levels.length - 1];
}

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

// camera: {W, H, S, ox, oy, tx, ty, m}. Answers the tiles row by row from the
// north, west to east, or none when the range is larger than the cap.
export function visibleTiles(camera, z) {
  const n = 2 ** z;
  const a = camera.S * camera.m;
  if (!(a > 0)) return [];
  const cx = camera.ox + camera.tx;
  const cy = camera.oy + camera.ty;
  const left = -cx / a;
  const right = (camera.W - cx) / a;
  const top = -cy / a;
  const bottom = (camera.H - cy) / a;
  const x0 = clamp(Math.floor(left * n) - 1, 0, n - 1);
  const x1 = clamp(Math.ceil(right * n), 0, n - 1);
  const y0 = clamp(Math.floor(top * n) - 1, 0, n - 1);
  const y1 = clamp(Math.ceil(bottom * n), 0, n - 1);
  if ((x1 - x0 + 1) * (y1 - y0 + 1) > MAX_VISIBLE_TILES) return [];
  const tiles = [];
  for (let y = y0; y <= y1; y += 1) for (let x = x0; x <= x1; x += 1) tiles.push({ z, x, y });
  return tiles;
}

// The scale at which the finest level shows one picture pixel per screen pixel.
export function tileMaxScale(side) {
  const finest = TILE_LEVELS[TILE_LEVELS.length - 1];
  return clamp((TILE_SIZE * 2 ** finest) / side, PLAIN_MAX_SCALE, TILE_MAX_SCALE);
}

const knownThumbnails = new Set(['bakurani', 'ozeti', 'zesty']);
export function thumbnailUrl(base, map) {
  return knownThumbnails.has(map) ? `/map-previews/${map}-thumb.jpg` : `${base}/maps/${map}-thumb.jpg`;
}

// Marker pictures: the item's icon, else the layer, names one of the set.
const iconPictures = {
  tower: 'tower', 'tower-inactive': 'tower', spawn: 'spawn_board', 'safe-zone': 'fob',
  ladder: 'warning', garage: 'warning', 'vehicle-deploy': 'warning', fuel: 'warning',
};
const vectorPictures = new Set(['artillery', 'fob', 'spawn_board', 'warning']);
const rasterPictures = new Set(['assault', 'driver', 'medic', 'pilot', 'recon', 'support', 'tower']);

export function markerPictureName(icon, layerId) {
  if (typeof icon === 'string' && Object.hasOwn(iconPictures, icon)) return iconPictures[icon];
  return layerId === 'control.towers' ? 'tower' : 'spawn_board';
}

// {src, srcset?} of a marker picture.
export function markerPicture(name) {
  if (vectorPictures.has(name)) return { src: `/map-markers/hi/svg/${name}.svg` };
  if (rasterPictures.has(name)) {
    const at = (density) => `/map-markers/hi/${name}@${density}.webp`;
    return { src: at('1x'), srcset: `${at('1x')} 1x, ${at('2x')} 2x, ${at('4x')} 4x` };
  }
  return { src: `/map-markers/${name}.webp` };
}
