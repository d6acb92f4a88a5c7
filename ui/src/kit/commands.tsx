// The command context every view reads: the dispatcher, the keymap and the platform.

import { createContext, useContext, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { CommandDispatcher, scopedCommand, type CommandSource, type LayerName } from '../model/app/dispatcher';
import { keyHint, type KeyPlatform, type Keymap } from '../model/app/keys';

export interface CommandContextValue {
  dispatcher: CommandDispatcher;
  keymap: Keymap;
  platform: KeyPlatform;
}

export const CommandContext = createContext<CommandContextValue | null>(null);

export const NO_PROVIDER = 'useCommands needs a CommandContext provider';

export function useCommands() {
  const value = useContext(CommandContext);
  if (!value) throw new Error(NO_PROVIDER);
  const { dispatcher, keymap, platform } = value;
  return useMemo(
    () => ({
      ...value,
      hint: (id: string) => keyHint(keymap, id, platform),
      scoped: (scope: 'start' | 'graph' | 'commitForm' | 'diff') => scopedCommand(keymap, platform, scope),
      dispatcher,
    }),
    [value, dispatcher, keymap, platform],
  );
}

/** Redraws on every dispatcher notification (availability shown in the view). */
export function useDispatcherTick(dispatcher: CommandDispatcher): number {
  const tick = useRef(0);
  return useSyncExternalStore(
    (listener) =>
      dispatcher.subscribe(() => {
        tick.current++;
        listener();
      }),
    () => tick.current,
  );
}

/**
 * Binds a layer for as long as the view is mounted; the source reads the latest render's
 * handlers, and `deps` tell the dispatcher when availability may have changed.
 */
export function useLayer(dispatcher: CommandDispatcher, layer: LayerName, source: CommandSource, deps: readonly unknown[], enabled = true): void {
  const latest = useRef(source);
  latest.current = source;
  useEffect(() => {
    if (!enabled) return;
    return dispatcher.bind(layer, { run: (id) => latest.current.run(id), enabled: (id) => latest.current.enabled(id) });
  }, [dispatcher, layer, enabled]);
  useEffect(() => {
    dispatcher.changed();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller's own list: the dispatcher hears of a change when what the caller names changes
  }, deps);
}
