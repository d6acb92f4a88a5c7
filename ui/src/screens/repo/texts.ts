// The repository screen's own texts; its panels' texts sit with their features.

export const REPO_TEXTS = { noCommit: 'No commit selected' };
