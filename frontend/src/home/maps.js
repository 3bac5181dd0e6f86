// The deployment maps the home page offers, in the order of its select; the
// first is the default.
export const HOME_MAPS = Object.freeze([
  Object.freeze({ id: 'bakurani', label: 'Bakurani', status: 'Map and layer data available' }),
  Object.freeze({ id: 'ozeti', label: 'Ozeti', status: 'Map available · distance unverified' }),
  Object.freeze({ id: 'zesty', label: 'Zestafona', status: 'Map and layer data available' }),
]);

export const LAST_MAP_KEY = 'bastion.lastMap';

export function homeMap(id) {
  return HOME_MAPS.find((map) => map.id === id) ?? HOME_MAPS[0];
}

export function mapIndexLabel(map) {
  const position = HOME_MAPS.indexOf(map) + 1;
  return `FIELD MAP ${String(position).padStart(2, '0')}`;
}

export function mapSourceLabel(map) {
  return `${map.label.toUpperCase()} · OPERATIONS MAP`;
}

// Letters and digits only, in capitals: what a room code can hold.
export function cleanJoinCode(text) {
  return String(text ?? '')
    .replace(/[^A-Za-z0-9]/g, '')
    .toUpperCase();
}

export function memberCountText(members) {
  const count = members && typeof members === 'object' ? Object.keys(members).length : 0;
  return `${count} member${count === 1 ? '' : 's'}`;
}
