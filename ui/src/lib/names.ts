// Folder names and parent folders of paths as labels show them, for "/" and "\" alike.

/** The last segment after trailing separators are removed; the whole path when that is empty. */
export function folderName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const at = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  const name = trimmed.slice(at + 1);
  return name === '' ? path : name;
}

/** Everything before the last separator, keeping it when what is left is empty or a drive. */
export function parentFolder(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (at < 0) return path;
  const before = path.slice(0, at);
  return before === '' || /^[A-Za-z]:$/.test(before) ? path.slice(0, at + 1) : before;
}
