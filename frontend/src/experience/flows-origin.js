// Addresses of the product's own web service and site. The origin is a build
// setting (the `wsBase` default); icons, the download page and the last tile
// fallback are read over plain HTTP(S) from the same host.

/* global __ROOST_SERVICE_ORIGIN__ */
const configuredOrigin =
  typeof __ROOST_SERVICE_ORIGIN__ === 'string' ? __ROOST_SERVICE_ORIGIN__ : 'ws://127.0.0.1:8787';

export function httpOrigin(origin = configuredOrigin) {
  let url;
  try {
    url = new URL(origin);
  } catch {
    return '';
  }
  if (url.protocol === 'ws:') url.protocol = 'http:';
  else if (url.protocol === 'wss:') url.protocol = 'https:';
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
  return url.origin;
}

export const serviceOrigin = () => httpOrigin();

export function siteHost() {
  try {
    return new URL(serviceOrigin()).hostname;
  } catch {
    return '';
  }
}

export const downloadPageUrl = () => `${serviceOrigin()}/download`;
