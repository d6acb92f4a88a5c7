// The AI's notes on staged files as their rows show them: the note with the lowest line
// (notes without a line come last) and how many more the file has.

export interface FileNote {
  path: string;
  line: number | null;
  text: string;
}

export function firstNotes(notes: readonly FileNote[]): Map<string, { first: FileNote; more: number }> {
  const byPath = new Map<string, FileNote[]>();
  for (const n of notes) {
    const list = byPath.get(n.path);
    if (list) list.push(n);
    else byPath.set(n.path, [n]);
  }
  const out = new Map<string, { first: FileNote; more: number }>();
  for (const [path, list] of byPath) {
    const first = list.reduce((a, b) => (rank(b) < rank(a) ? b : a));
    out.set(path, { first, more: list.length - 1 });
  }
  return out;
}

const rank = (n: FileNote) => n.line ?? Number.POSITIVE_INFINITY;
