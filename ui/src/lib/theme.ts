// The colour theme on the document element: class "dark" and the colour scheme.

import { Listeners } from './store';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type Theme = 'light' | 'dark';

export function resolveTheme(theme: ThemeChoice, systemDark: boolean): Theme {
  if (theme === 'system') return systemDark ? 'dark' : 'light';
  return theme;
}

const listeners = new Listeners();

export function applyTheme(element: HTMLElement, theme: Theme): void {
  const wasDark = element.classList.contains('dark');
  element.classList.toggle('dark', theme === 'dark');
  element.style.colorScheme = theme;
  if (wasDark !== (theme === 'dark')) listeners.notify();
}

export function onThemeChange(listener: () => void): () => void {
  return listeners.subscribe(listener);
}

export interface ThemePreferences {
  get(): { theme: ThemeChoice };
  subscribe(listener: () => void): () => void;
}

export interface DarkQuery {
  readonly matches: boolean;
  addEventListener(type: 'change', listener: () => void): void;
  removeEventListener(type: 'change', listener: () => void): void;
}

/** Applies the resolved theme now and whenever the system or the preferences change. */
export function bindTheme(preferences: ThemePreferences, query: DarkQuery, element: HTMLElement = document.documentElement): () => void {
  const apply = () => applyTheme(element, resolveTheme(preferences.get().theme, query.matches));
  apply();
  query.addEventListener('change', apply);
  const unsubscribe = preferences.subscribe(apply);
  return () => {
    query.removeEventListener('change', apply);
    unsubscribe();
  };
}
