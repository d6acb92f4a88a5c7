// Relative times ("5 minutes ago", "yesterday"), the full date, and the shared minute clock
// that keeps them current: one timer for the whole window, running only while someone listens.

import { useSyncExternalStore } from 'react';
import { Listeners } from '../lib/store';

const relative = new Intl.RelativeTimeFormat('en', { numeric: 'auto' });
const medium = new Intl.DateTimeFormat('en', { dateStyle: 'medium' });
const mediumWithTime = new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' });

/** A time in seconds as its English medium date and short time ("Dec 28, 2026, 7:05 AM"). */
export const fullDate = (seconds: number) => mediumWithTime.format(new Date(seconds * 1000));

export const NOW_TEXT = 'now';

/** A time in seconds, told against a clock in milliseconds. */
export function relativeTime(seconds: number, nowMs: number): string {
  const ago = nowMs / 1000 - seconds;
  if (ago < 60) return NOW_TEXT;
  if (ago < 3600) return relative.format(-Math.floor(ago / 60), 'minute');
  if (ago < 86_400) return relative.format(-Math.floor(ago / 3600), 'hour');
  if (ago < 30 * 86_400) return relative.format(-Math.floor(ago / 86_400), 'day');
  return medium.format(new Date(seconds * 1000));
}

const minuteOf = (ms: number) => ms - (ms % 60_000);

class MinuteClock {
  private value = minuteOf(Date.now());
  private readonly listeners = new Listeners();
  private timer: ReturnType<typeof setTimeout> | null = null;

  get = (): number => (this.timer === null ? minuteOf(Date.now()) : this.value);

  subscribe = (listener: () => void): (() => void) => {
    const unsubscribe = this.listeners.subscribe(listener);
    if (this.timer === null) {
      this.value = minuteOf(Date.now());
      this.schedule();
    }
    return () => {
      unsubscribe();
      if (this.listeners.size === 0 && this.timer !== null) {
        clearTimeout(this.timer);
        this.timer = null;
      }
    };
  };

  private schedule(): void {
    const now = Date.now();
    this.timer = setTimeout(() => {
      this.value = minuteOf(Date.now());
      this.schedule();
      this.listeners.notify();
    }, minuteOf(now) + 60_000 - now);
  }
}

export const minuteClock = new MinuteClock();

export function useMinuteClock(): number {
  return useSyncExternalStore(minuteClock.subscribe, minuteClock.get, minuteClock.get);
}
