import { describe, expect, it } from 'vitest';
import type { LibraryEntry, LibraryView } from '../../api/library';
import { VornApiError } from '../../lib/error';
import { LibraryStore } from './library';
import { deferred, libraryEntry } from './testing';

const entry = (path: string, cloning: LibraryEntry['cloning'] = null) => libraryEntry(path, { cloning });
const view = (revision: number, entries: LibraryEntry[]): LibraryView => ({ revision, entries, hintHidden: false });

function store(api: Partial<ConstructorParameters<typeof LibraryStore>[0]> = {}, platform: 'linux' | 'windows' = 'linux') {
  const full = {
    loadLibrary: async () => view(0, []),
    removeFromLibrary: async () => [],
    restoreLibraryEntries: async () => null,
    missingLibraryPaths: async () => [],
    ...api,
  };
  return new LibraryStore(full as ConstructorParameters<typeof LibraryStore>[0], platform);
}

describe('the library view store', () => {
  it('keeps revision 7 when revision 6 arrives after it', () => {
    const s = store();
    s.accept(view(7, [entry('/a'), entry('/b')]));
    s.accept(view(6, [entry('/a')]));
    expect(s.view().revision).toBe(7);
    expect(s.view().entries.map((e) => e.path)).toEqual(['/a', '/b']);
  });

  it('hides a removed row before the back end answers, and brings it back when the call fails', async () => {
    const call = deferred<LibraryEntry[]>();
    const s = store({ removeFromLibrary: () => call.promise });
    s.accept(view(1, [entry('/a'), entry('/b')]));
    const removing = s.remove(['/a']);
    expect(s.view().entries.map((e) => e.path)).toEqual(['/b']);
    call.reject(new VornApiError('io', 'disk full'));
    expect(await removing).toBeNull();
    expect(s.view().entries.map((e) => e.path)).toEqual(['/a', '/b']);
  });

  it('keeps a removed row hidden until a view without it arrives', async () => {
    const s = store({ removeFromLibrary: async (paths: string[]) => paths.map((p) => entry(p)) });
    s.accept(view(1, [entry('/a'), entry('/b')]));
    expect((await s.remove(['/a']))?.map((e) => e.path)).toEqual(['/a']);
    expect(s.view().entries.map((e) => e.path)).toEqual(['/b']);
    s.accept(view(2, [entry('/b')]));
    s.accept(view(3, [entry('/a'), entry('/b')]));
    expect(s.view().entries.map((e) => e.path)).toEqual(['/a', '/b']);
  });

  it('never counts a repository being cloned as missing', async () => {
    const s = store({ missingLibraryPaths: async () => ['/cloning', '/gone'] });
    s.accept(view(1, [entry('/cloning', { id: 1, fresh: true }), entry('/gone')]));
    await s.checkMissing();
    expect([...s.view().missing]).toEqual(['/gone']);
    s.reportHeads([{ path: '/cloning', missing: true }]);
    expect([...s.view().missing]).toEqual(['/gone']);
  });

  it('treats two spellings of one Windows path as one entry', async () => {
    const s = store({ missingLibraryPaths: async () => ['C:\\Work\\Repo\\'] }, 'windows');
    s.accept(view(1, [entry('c:/work/repo')]));
    await s.checkMissing();
    expect([...s.view().missing]).toEqual(['c:/work/repo']);
    s.markLanded(['C:\\Work\\Repo\\']);
    expect(s.takeLanded('c:/work/repo')).toBe(true);
    expect(s.takeLanded('c:/work/repo')).toBe(false);
  });
});
