// The status bar's AI chip: which tool the repository uses and under which account; its
// tooltip says why, and a click opens the choice.

import type { RepoAi } from '../api/ai';
import { aiChipLabel, aiChipTooltip } from '../model/ai/texts';

export function AiChip({ ai, onOpen }: { ai: RepoAi; onOpen: (chip: HTMLElement) => void }) {
  const { label, caution } = aiChipLabel(ai);
  return (
    <button type="button" className="vorn-ai-chip" data-ai-chip="" data-caution={caution || undefined} title={aiChipTooltip(ai)} aria-haspopup="menu" onClick={(e) => onOpen(e.currentTarget)}>
      {label}
    </button>
  );
}
