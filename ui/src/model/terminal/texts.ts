// The texts of the terminal drawer and its sessions.

export const SESSION_TEXTS = {
  newTerminal: 'New terminal',
  start: (ai: string) => `Start ${ai}`,
  resume: (ai: string) => `Resume ${ai}`,
  hide: 'Hide terminal',
  exited: (code: number | null) => (code === null ? 'exited' : `exited ${code}`),
  full: '8 terminals are open. Close one first',
  close: (title: string) => `Close ${title}`,
  terminal: 'Terminal',
  sessions: 'Terminal sessions',
  resize: 'Resize terminal',
  dismiss: 'Dismiss',
};
