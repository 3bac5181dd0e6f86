// The page side of the fake shell: installed by an init script before any
// script of the page runs, it puts a `window.__ROOST__` with the members of
// the real one (invoke, listen, emit, convertFileSrc, window, __dispatch) in
// place, frozen and non-writable like the real one. The real one's
// `__dispatchDrawn`, through which the shell paces room views by the page's
// frames, is left out: here the test hands the page its views itself. Every call crosses to the
// test through one exposed binding, so handlers, recordings and held answers
// live in the test's process. Arguments and answers travel as JSON text, as
// they do through the real message handler, so a value that JSON cannot carry
// behaves the same here.
//
// This function is serialised into the page: it may use nothing from around it.
export function installFakeShell({ binding }) {
  if (window.__ROOST__) return;
  const cross = (message) => {
    const call = window[binding];
    if (typeof call !== 'function') return Promise.reject(new Error('the page-test binding is missing'));
    return call(message);
  };

  function settle(answer) {
    if (answer.ok) return JSON.parse(answer.text);
    throw JSON.parse(answer.text);
  }

  function send(command, payload) {
    return cross({ kind: 'invoke', command, payload }).then(settle);
  }

  // The real shell reads a saved blob through the web view; here the page
  // hands its text along, read from the blob the address was made for.
  const blobs = new Map();
  const makeAddress = URL.createObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    const address = makeAddress(object);
    blobs.set(address, object);
    return address;
  };

  async function invoke(command, args) {
    if (command === 'shell:download|save' && blobs.has(args?.url)) {
      args = { ...args, text: await blobs.get(args.url).text() };
    }
    let payload;
    try {
      payload = args === undefined ? '{}' : JSON.stringify(args);
    } catch (error) {
      return Promise.reject(error);
    }
    return send(String(command), payload === undefined ? 'null' : payload);
  }

  const listeners = new Map();
  let nextListener = 1;

  async function listen(event, handler) {
    const name = String(event);
    const id = nextListener;
    nextListener += 1;
    await cross({ kind: 'listen', event: name, id });
    listeners.set(id, { event: name, handler });
    return () => {
      if (listeners.delete(id)) cross({ kind: 'unlisten', event: name, id }).catch(() => {});
    };
  }

  function dispatch(event, payloadText) {
    const payload = JSON.parse(payloadText);
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.event !== event) continue;
      try {
        listener.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // The native side hands a page's own emit back to every listener of the
  // event, this page's included, in a later task.
  async function emit(event, payload) {
    const text = JSON.stringify(payload === undefined ? null : payload);
    const name = String(event);
    await cross({ kind: 'emit', event: name, payload: text === undefined ? 'null' : text });
    dispatch(name, text === undefined ? 'null' : text);
    return null;
  }

  const windowCall = (name) => () => send(`plugin:window|${name}`, 'null');
  const currentWindow = Object.freeze({
    minimize: windowCall('minimize'),
    toggleMaximize: windowCall('toggle_maximize'),
    toggleMaximizeFromDrag: windowCall('internal_toggle_maximize'),
    isMaximized: windowCall('is_maximized'),
    close: windowCall('close'),
    startDragging: windowCall('start_dragging'),
  });

  function convertFileSrc(path, scheme) {
    return `${scheme || 'asset'}://localhost/${encodeURIComponent(path)}`;
  }

  Object.defineProperty(window, '__ROOST__', {
    value: Object.freeze({ invoke, listen, emit, convertFileSrc, window: currentWindow, __dispatch: dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
