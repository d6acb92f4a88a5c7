// Test support: a React root in a fresh element of the page for each test of a file that
// mounts views, unmounted and taken off the page after it.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  /** The element the root draws into; on the page while the test runs. */
  host: HTMLElement;
  root: Root;
}

/**
 * Registers the making and the taking down of the root around each test. Hooks registered
 * before this call run before the root is made and after it is gone (fake timers, say).
 */
export function mountedRoot(): Mounted {
  const mounted = {} as Mounted;
  beforeEach(() => {
    mounted.host = document.createElement('div');
    document.body.append(mounted.host);
    mounted.root = createRoot(mounted.host);
  });
  afterEach(() => {
    act(() => mounted.root.unmount());
    mounted.host.remove();
  });
  return mounted;
}
