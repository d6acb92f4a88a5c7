// The render markers of the crash-test mode: in "renderApp" the area "app" fails while
// rendering, in "renderGraph" the area "graph", so that the recovery screens can be tried.

import type { CrashTestMode } from '../api/app';

let mode: CrashTestMode | null = null;

export const CRASH_TEST_ERROR = 'crash test';

export function setCrashTestMode(next: CrashTestMode | null): void {
  mode = next;
}

export function crashTestMode(): CrashTestMode | null {
  return mode;
}

export function CrashMarker({ area, mode: given }: { area: 'app' | 'graph'; mode?: CrashTestMode | null }) {
  const m = given === undefined ? mode : given;
  if ((area === 'app' && m === 'renderApp') || (area === 'graph' && m === 'renderGraph')) throw new Error(CRASH_TEST_ERROR);
  return null;
}
