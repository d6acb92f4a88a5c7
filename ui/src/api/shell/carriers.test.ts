import { afterEach, describe, expect, it, vi } from 'vitest';
import { CHANNEL_BINARY_HEADER, DISPATCH_FUNCTION, readBinaryChannel, readIncoming, REPLACED_CLOSE_CODE } from './protocol';
import { Bridge } from './bridge';
import { fakeShell } from './fake';
import { webkitTransport, type WebKitHost } from './webkit';
import { SOCKET_CLOSED, socketUrl, websocketTransport, type SocketLike } from './websocket';

describe('ordered channels', () => {
  afterEach(() => vi.useRealTimers());

  it('deliver in index order, holding back early messages, and end at the end marker', () => {
    const { shell, backend } = fakeShell();
    const got: unknown[] = [];
    const ch = shell.channel((m) => got.push(m));
    backend.sendChannel(ch.id, 2, 'c');
    backend.sendChannel(ch.id, 0, 'a');
    expect(got).toEqual(['a']);
    backend.endChannel(ch.id, 3);
    expect(got).toEqual(['a']);
    backend.sendChannel(ch.id, 1, 'b');
    expect(got).toEqual(['a', 'b', 'c']);
    backend.sendChannel(ch.id, 4, 'after the end');
    backend.sendChannel(ch.id, 1, 'again');
    expect(got).toEqual(['a', 'b', 'c']);
  });

  it('pass byte messages on as the back end sends them and keep channels apart', () => {
    const { shell, backend } = fakeShell();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const chA = shell.channel((m) => a.push(m));
    const chB = shell.channel((m) => b.push(m));
    expect(chA.arg).not.toBe(chB.arg);
    backend.sendBytes(chB.id, 0, new Uint8Array([0, 255, 7]));
    backend.deliver({ channel: chB.id, index: 1, bytes: 'A$==' });
    backend.sendChannel(chB.id, 1, { x: 1 });
    expect(a).toEqual([]);
    expect(b).toEqual([new Uint8Array([0, 255, 7]), { x: 1 }]);
  });

  it('let a throwing handler surface its error and keep delivering', () => {
    vi.useFakeTimers();
    const { shell, backend } = fakeShell();
    const got: unknown[] = [];
    const ch = shell.channel((m) => {
      got.push(m);
      if (m === 'boom') throw new Error('handler failed');
    });
    backend.sendChannel(ch.id, 0, 'boom');
    backend.sendChannel(ch.id, 1, 'next');
    expect(got).toEqual(['boom', 'next']);
    expect(() => vi.runAllTimers()).toThrow('handler failed');
  });
});

describe('calls', () => {
  it('answer each id once and ignore unknown ids and malformed messages', async () => {
    const { shell, backend } = fakeShell();
    backend.on('a', () => new Promise(() => undefined));
    const p = shell.invoke('a', {});
    const id = backend.calls[0]!.id;
    backend.deliver({ id: id + 100, ok: 1 });
    backend.deliver({ id, nothing: true });
    backend.deliver('garbage');
    backend.deliver({ id, ok: 'first' });
    backend.deliver({ id, ok: 'second' });
    await expect(p).resolves.toBe('first');
  });

  it('reject with the error object or with the refusal text', async () => {
    const { shell, backend } = fakeShell();
    backend.fail('a', { kind: 'io' }).on('b', () => ({ reject: 'Command b not found' }));
    await expect(shell.invoke('a', {})).rejects.toEqual({ kind: 'io' });
    await expect(shell.invoke('b', {})).rejects.toBe('Command b not found');
  });

  it('deliver an event the back end sends before its answer to the listen, and none after a refused listen', async () => {
    const { shell, backend } = fakeShell();
    const got: unknown[] = [];
    backend.on('plugin:event|listen', (args) => {
      // Another thread of the back end emits between taking the listener and answering.
      backend.emit(String(args.event), 'early');
      return { ok: 7 };
    });
    const undo = await shell.listen('update-state', null, (p) => got.push(p));
    backend.emit('update-state', 'later');
    expect(got).toEqual(['early', 'later']);
    undo();
    backend.emit('update-state', 'gone');
    expect(got).toEqual(['early', 'later']);

    backend.fail('plugin:event|listen', 'refused');
    const refused: unknown[] = [];
    await expect(shell.listen('quit-confirm', null, (p) => refused.push(p))).rejects.toBe('refused');
    backend.emit('quit-confirm', 1);
    expect(refused).toEqual([]);
  });

  it('read every message shape of the protocol', () => {
    expect(readIncoming({ id: 1, ok: null })).toEqual({ id: 1, ok: null });
    expect(readIncoming({ id: 1, reject: 5 })).toBeNull();
    expect(readIncoming({ event: 'x', payload: 1 })).toEqual({ event: 'x', payload: 1, target: null });
    expect(readIncoming({ event: 'x', payload: 1, target: 3 })).toBeNull();
    expect(readIncoming({ channel: 1, index: 0, end: true })).toEqual({ channel: 1, index: 0, end: true });
    expect(readIncoming({ channel: 1, index: -1, payload: 1 })).toBeNull();
    expect(readIncoming({ channel: 1, index: 0 })).toBeNull();
    expect(readIncoming({ channel: 1, index: 0, bytes: 'AP8H' })).toEqual({ channel: 1, index: 0, payload: new Uint8Array([0, 255, 7]) });
    expect(readIncoming({ channel: 1, index: 0, bytes: '' })).toEqual({ channel: 1, index: 0, payload: new Uint8Array([]) });
    // Text that is not Base64, and bytes that are not text, are no message.
    expect(readIncoming({ channel: 1, index: 0, bytes: 'A$==' })).toBeNull();
    expect(readIncoming({ channel: 1, index: 0, bytes: [0, 255] })).toBeNull();
  });
});

class FakeSocket implements SocketLike {
  sent: string[] = [];
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  binaryType: BinaryType = 'blob';
  send(data: string) {
    this.sent.push(data);
  }
  open() {
    this.onopen?.call(this as unknown as WebSocket, new Event('open'));
  }
  message(data: unknown) {
    this.onmessage?.call(this as unknown as WebSocket, { data } as MessageEvent);
  }
  close(code = 1000) {
    this.onclose?.call(this as unknown as WebSocket, { code } as CloseEvent);
  }
}

describe('the WebSocket carrier', () => {
  const address = { protocol: 'http:', host: '127.0.0.1:4321', hash: '#s3cr3t' };

  it('connects to the page\'s own origin at /bridge and presents the secret first', async () => {
    const socket = new FakeSocket();
    const urls: string[] = [];
    const shell = new Bridge(
      websocketTransport(address, (url) => {
        urls.push(url);
        return socket;
      }),
      'main',
    );
    expect(urls).toEqual(['ws://127.0.0.1:4321/bridge']);
    expect(socketUrl({ ...address, protocol: 'https:' })).toBe('wss://127.0.0.1:4321/bridge');
    const answer = shell.invoke('app_info', {});
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent[0]).toBe('s3cr3t');
    expect(JSON.parse(socket.sent[1]!)).toEqual({ id: 1, cmd: 'app_info', args: {} });
    socket.message('not json');
    socket.message(JSON.stringify({ id: 1, ok: { version: '1.0.0' } }));
    await expect(answer).resolves.toEqual({ version: '1.0.0' });
    shell.invoke('show_window', { fade: false });
    expect(JSON.parse(socket.sent[2]!)).toEqual({ id: 2, cmd: 'show_window', args: { fade: false } });
  });

  it('takes binary frames as byte messages with their bytes unchanged, in index order with JSON ones', () => {
    const socket = new FakeSocket();
    const shell = new Bridge(websocketTransport(address, () => socket), 'main');
    const got: unknown[] = [];
    const ch = shell.channel((m) => got.push(m));
    socket.open();
    expect(socket.binaryType).toBe('arraybuffer');
    // As the back end frames them: the channel and the index, most significant byte first, then the bytes.
    const frame = (channel: number, index: number, bytes: number[]) => {
      const buffer = new ArrayBuffer(CHANNEL_BINARY_HEADER + bytes.length);
      const view = new DataView(buffer);
      view.setUint32(0, channel);
      view.setUint32(4, Math.floor(index / 2 ** 32));
      view.setUint32(8, index % 2 ** 32);
      new Uint8Array(buffer, CHANNEL_BINARY_HEADER).set(bytes);
      return buffer;
    };
    // NUL and 0xFF, bytes that are not UTF-8, a euro sign split after its second byte.
    socket.message(frame(ch.id, 1, [0xac, 0x0a, 0x00, 0xff]));
    socket.message(frame(ch.id, 0, [0x61, 0x00, 0xff, 0xc3, 0x28, 0xe2, 0x82]));
    socket.message(JSON.stringify({ channel: ch.id, index: 2, payload: 'json' }));
    socket.message(frame(ch.id, 3, []));
    socket.message(new ArrayBuffer(CHANNEL_BINARY_HEADER - 1));
    socket.message(JSON.stringify({ channel: ch.id, index: 4, end: true }));
    expect(got).toEqual([
      new Uint8Array([0x61, 0x00, 0xff, 0xc3, 0x28, 0xe2, 0x82]),
      new Uint8Array([0xac, 0x0a, 0x00, 0xff]),
      'json',
      new Uint8Array([]),
    ]);
    // The bytes reach a decoder whole: the split character comes out once, the bad bytes as replacements.
    const decoder = new TextDecoder();
    const text = (got.filter((m) => m instanceof Uint8Array) as Uint8Array[]).map((b) => decoder.decode(b, { stream: true })).join('');
    expect(text).toBe('a\0\ufffd\ufffd(€\n\0\ufffd');
    expect(readBinaryChannel(frame(4_294_967_295, 2 ** 40 + 5, [1]))).toEqual({ channel: 4_294_967_295, index: 2 ** 40 + 5, payload: new Uint8Array([1]) });
    expect(readBinaryChannel(frame(1, 2 ** 53, [1]))).toBeNull();
  });

  it('fails open calls and later ones when the socket closes', async () => {
    const socket = new FakeSocket();
    const shell = new Bridge(websocketTransport(address, () => socket), 'main');
    socket.open();
    const pending = shell.invoke('get_status', { path: '/r' });
    socket.close();
    await expect(pending).rejects.toBe(SOCKET_CLOSED);
    await expect(shell.invoke('app_info', {})).rejects.toBe(SOCKET_CLOSED);
  });
});

describe('a page whose window a newer page took over', () => {
  const address = { protocol: 'http:', host: '127.0.0.1:4321', hash: '#s3cr3t' };

  it('is told once, lets its calls go unanswered and sends nothing more', async () => {
    const socket = new FakeSocket();
    let told = 0;
    const shell = new Bridge(websocketTransport(address, () => socket), 'main', () => told++);
    const heard: unknown[] = [];
    socket.open();
    const listening = shell.listen('library-changed', null, (p) => heard.push(p));
    socket.message(JSON.stringify({ id: 1, ok: 7 }));
    await listening;
    const pending = shell.invoke('get_status', { path: '/r' });
    const sent = socket.sent.length;
    socket.close(REPLACED_CLOSE_CODE);
    expect(told).toBe(1);
    // Neither the open call nor a later one settles: no failure is reported that did not happen.
    const settled = (p: Promise<unknown>) => Promise.race([p.then(() => 'settled', () => 'settled'), new Promise((r) => setTimeout(() => r('open'), 0))]);
    await expect(settled(pending)).resolves.toBe('open');
    await expect(settled(shell.invoke('app_info', {}))).resolves.toBe('open');
    expect(socket.sent.length).toBe(sent);
    socket.message(JSON.stringify({ event: 'library-changed', payload: 1, target: null }));
    expect(heard).toEqual([]);
    socket.close(REPLACED_CLOSE_CODE);
    expect(told).toBe(1);
  });

  it('is not told for any other end of its socket', async () => {
    const socket = new FakeSocket();
    let told = 0;
    const shell = new Bridge(websocketTransport(address, () => socket), 'main', () => told++);
    socket.open();
    socket.close(1006);
    expect(told).toBe(0);
    await expect(shell.invoke('app_info', {})).rejects.toBe(SOCKET_CLOSED);
  });
});

describe('the WebKit carrier', () => {
  it('posts call objects to the message handler and takes messages through the dispatch function', async () => {
    const posted: unknown[] = [];
    const host: WebKitHost = { webkit: { messageHandlers: { vorn: { postMessage: (m) => posted.push(m) } } } };
    const shell = new Bridge(webkitTransport(host), 'main');
    const answer = shell.invoke('launch_splash', {});
    expect(posted).toEqual([{ id: 1, cmd: 'launch_splash', args: {} }]);
    const dispatch = host[DISPATCH_FUNCTION] as (m: unknown) => void;
    dispatch({ id: 1, ok: true });
    await expect(answer).resolves.toBe(true);
    expect(() => webkitTransport({})).toThrow();
  });
});
