// AI explanation, review and conflict resolution: commit and branch explanations and
// their cache, code review, and conflicted files merged by the AI tool.

import { command, type Caller } from './command';
import type { Sha } from './common';

// ---- Records ---------------------------------------------------------------------------

export interface CommitExplanation {
  summary: string;
  files: { path: string; note: string }[];
}

export interface BranchExplanation {
  range: { mergeBase: Sha; tip: Sha };
  explanation: CommitExplanation;
}

export type ReviewTarget = { kind: 'changes' } | { kind: 'branch'; branch: string; base: string } | { kind: 'commit'; sha: Sha };

export interface CodeReview {
  summary: string;
  findings: { kind: 'bug' | 'risk' | 'test'; path: string; line: number | null; text: string }[];
  range: { mergeBase: Sha; tip: Sha } | null;
}

export interface AiResolveRequest {
  file: string;
  regions: number[] | null;
}

export interface AiResolveResult {
  file: string;
  fingerprint: string;
  suggestions: { index: number; text: string; explanation: string }[];
}

// ---- Commands ----------------------------------------------------------------------------

export const AI_REVIEW_COMMANDS = {
  aiExplain: command('ai_explain', 'path', 'sha'),
  cachedExplanation: command('cached_explanation', 'path', 'sha'),
  aiReview: command('ai_review', 'path', 'target', 'fresh'),
  cachedReview: command('cached_review', 'path', 'target'),
  aiExplainBranch: command('ai_explain_branch', 'path', 'branch', 'base'),
  cachedBranchExplanation: command('cached_branch_explanation', 'path', 'branch', 'base'),
  aiResolve: command('ai_resolve', 'path', 'req'),
};

export function aiReviewApi(c: Caller) {
  const C = AI_REVIEW_COMMANDS;
  return {
    aiExplain: (path: string, sha: string): Promise<CommitExplanation> => c.call(C.aiExplain, path, sha),
    cachedExplanation: (path: string, sha: string): Promise<CommitExplanation | null> => c.call(C.cachedExplanation, path, sha),
    aiReview: (path: string, target: ReviewTarget, fresh: boolean): Promise<CodeReview> => c.call(C.aiReview, path, target, fresh),
    cachedReview: (path: string, target: ReviewTarget): Promise<CodeReview | null> => c.call(C.cachedReview, path, target),
    aiExplainBranch: (path: string, branch: string, base: string): Promise<BranchExplanation> =>
      c.call(C.aiExplainBranch, path, branch, base),
    cachedBranchExplanation: (path: string, branch: string, base: string): Promise<BranchExplanation | null> =>
      c.call(C.cachedBranchExplanation, path, branch, base),
    aiResolve: (path: string, req: AiResolveRequest): Promise<AiResolveResult> => c.call(C.aiResolve, path, req),
  };
}
