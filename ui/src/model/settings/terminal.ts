// The terminal section's rules: the shells found on the machine, which row the chosen
// shell selects, and when the field of a shell Vorn didn't find is written.

import type { Api } from '../../api/client';
import type { Preferences } from '../../api/settings';
import type { FontEntry, ShellEntry } from '../../api/terminal';
import type { VornErrorKind } from '../../lib/error';
import { Store } from '../../lib/store';

export type ShellChoice = Preferences['shell'];

/** The shells found on the machine; a failure counts as none. */
export const foundShells = (api: Pick<Api, 'listShells'>): Promise<ShellEntry[]> => api.listShells().catch(() => []);

/** The installed font families; null when they could not be listed. */
export const installedFonts = (api: Pick<Api, 'listFonts'>): Promise<FontEntry[] | null> => api.listFonts().catch(() => null);

/** The selected row: "default", a found shell's path, or none when the chosen path was not found. */
export function shellRow(choice: ShellChoice, found: readonly ShellEntry[]): string | null {
  if (choice.kind === 'default') return 'default';
  return found.some((s) => s.path === choice.path) ? choice.path : null;
}

/** What the field starts with: the chosen path when no found shell has it. */
export const fieldStart = (choice: ShellChoice, found: readonly ShellEntry[]): string => (choice.kind === 'path' && shellRow(choice, found) === null ? choice.path : '');

export type CommitFrom = 'enter' | 'blur' | 'hide';

/** The field "Or a shell Vorn didn't find": its text, its error, and its writes. */
export class ShellField extends Store<{ text: string; error: VornErrorKind | null }> {
  private start = '';
  private writing: string | null = null;
  private failed: string | null = null;
  private typed = 0;

  constructor(
    private readonly chosen: () => ShellChoice,
    private readonly write: (path: string) => Promise<VornErrorKind | null>,
  ) {
    super({ text: '', error: null });
  }

  /** Starts the field over for the shells found. */
  reset(found: readonly ShellEntry[]): void {
    this.start = fieldStart(this.chosen(), found);
    this.set({ text: this.start, error: null });
  }

  type(text: string): void {
    this.typed++;
    this.writing = null;
    this.set({ ...this.get(), text });
  }

  async commit(from: CommitFrom, found: readonly ShellEntry[]): Promise<void> {
    const text = this.get().text.trim();
    const choice = this.chosen();
    if (text === '' || (choice.kind === 'path' && text === choice.path) || text === this.start) {
      this.reset(found);
      return;
    }
    if (this.writing === text || (from === 'blur' && this.failed === text)) return;
    this.writing = text;
    const typed = this.typed;
    const error = await this.write(text);
    if (this.writing === text) this.writing = null;
    if (typed !== this.typed) return;
    if (error === null) {
      this.failed = null;
      this.reset(found);
    } else {
      this.failed = text;
      this.set({ ...this.get(), error });
    }
  }
}
