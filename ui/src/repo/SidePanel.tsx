// A side panel of a repository tab: its width and collapse come from the layout memory;
// collapsed it is a narrow strip with a toggle, expanded it has a resize handle on its
// inner edge that leaves the main area at least 360 px.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { layoutStore, PANEL_WIDTH, usePanel, type PanelName } from '../model/app/layout';
import { Icon } from '../kit/Icon';
import { PaneSplitter } from '../kit/SmallViews';
import { SIDE_PANEL_NAMES, sidePanelTexts } from '../model/repo/texts';

export const MAIN_AREA_MIN = 360;
const FLIP = { transform: 'rotate(180deg)' };
export const COLLAPSED_WIDTH = 28;

export const PANEL_NAMES: Record<PanelName, string> = SIDE_PANEL_NAMES;
export const panelTexts = (name: PanelName) => sidePanelTexts(PANEL_NAMES[name]);

/** The widest the panel may grow: its own maximum, and no further than the main area's room beyond 360 px. */
export function panelMaximum(name: PanelName, width: number, mainWidth: number): number {
  const b = PANEL_WIDTH[name];
  return Math.max(b.min, Math.min(b.max, width + (mainWidth - MAIN_AREA_MIN)));
}

export function SidePanel(p: { name: PanelName; side: 'left' | 'right'; chord: string | null; main: () => number; children: ReactNode }) {
  const layout = usePanel(p.name);
  const [dragged, setDragged] = useState<number | null>(null);
  const root = useRef<HTMLElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const texts = panelTexts(p.name);
  const width = dragged ?? layout.width;
  const hadFocus = useRef(false);

  // Collapsing with the focus inside hands it to the toggle.
  useEffect(() => {
    if (layout.collapsed && hadFocus.current) toggle.current?.focus();
  }, [layout.collapsed]);

  const tip = (text: string) => (p.chord ? `${text} (${p.chord})` : text);
  if (layout.collapsed) {
    return (
      <aside className="vorn-side-panel vorn-side-collapsed" data-panel={p.name} style={{ width: COLLAPSED_WIDTH }}>
        <button ref={toggle} type="button" className="vorn-icon-button" aria-label={texts.show} title={tip(texts.show)} onClick={() => layoutStore.togglePanel(p.name)}>
          <Icon name="chevronRight" size={12} style={p.side === 'right' ? FLIP : undefined} />
        </button>
      </aside>
    );
  }
  const splitter = (
    <PaneSplitter
      label={texts.resize}
      edge={p.side === 'right' ? 'left' : 'right'}
      value={width}
      min={PANEL_WIDTH[p.name].min}
      max={PANEL_WIDTH[p.name].max}
      step={24}
      measure={() => {
        const w = root.current?.clientWidth ?? width;
        return { width: w, min: PANEL_WIDTH[p.name].min, max: panelMaximum(p.name, w, p.main()) };
      }}
      show={setDragged}
      commit={(size) => {
        layoutStore.setPanel(p.name, { width: size });
        setDragged(null);
      }}
      onReset={() => {
        layoutStore.setPanel(p.name, { width: PANEL_WIDTH[p.name].initial });
        setDragged(null);
      }}
    />
  );
  return (
    <>
      {p.side === 'right' && splitter}
      <aside
        ref={root}
        className="vorn-side-panel"
        data-panel={p.name}
        aria-label={PANEL_NAMES[p.name]}
        style={{ width }}
        onFocus={() => (hadFocus.current = true)}
        onBlur={(e) => (hadFocus.current = root.current?.contains(e.relatedTarget as Node | null) ?? false)}
      >
        <button ref={toggle} type="button" className="vorn-icon-button vorn-panel-hide" aria-label={texts.hide} title={tip(texts.hide)} onClick={() => layoutStore.togglePanel(p.name)}>
          <Icon name="chevronRight" size={12} style={p.side === 'left' ? FLIP : undefined} />
        </button>
        {p.children}
      </aside>
      {p.side === 'left' && splitter}
    </>
  );
}
