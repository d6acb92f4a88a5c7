// Timing and size constants that several views share.

export const DOT_HOVER_SCALE = 1.2;
/** Lane-area padding for a grown dot, and the room a stash marker needs. */
export const DOT_HOVER_PAD = Math.ceil(12 * DOT_HOVER_SCALE) - 12;
export const STASH_MARKER_ROOM = Math.ceil(16.75 * DOT_HOVER_SCALE);
export const LOCATE_LOOK_AHEAD_ROWS = 1000;
export const SLOW_FIRST_PAGE_MS = 1000;
export const FIRST_PAGE_LOADING_MS = 120;
export const DIFF_PANE_DEFAULT_FRACTION = 0.45;
export const STALE_DIFF_NOTICE_MS = 3000;
export const AUTO_FETCH_INTERVAL_MS = 300_000;
export const AUTO_FETCH_RECHECK_MS = 3000;
export const NEW_COMMITS_NOTICE_MS = 8000;
export const TAB_DRAG_SMOOTHING = 0.35;
export const DROP_INTO_SCALE = 0.4;
export const TERMINAL_SCROLLBACK_LINES = 5000;
export const TERMINAL_DEFAULT_FRACTION = 0.35;
export const AVATAR_RETRY_MS = 60_000;
export const LONG_RUNNING_STEP_MS = 8000;
export const PEEK_STEP_MS = 320;
export const ELAPSED_TIMER_MS = 10_000;
export const PREVIEW_BUDGET_NODES = 2000;
export const HINT_MS = 2000;
export const CHANGE_NOTE_LENGTH = 1000;
export const START_PAGE_NOTICE_MS = 8000;
export const COPIED_MS = 1200;
