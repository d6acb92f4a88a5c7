// AI tool runner and commit-message composition: the provider choice per repository,
// commit messages written by the AI tool, and commits composed and planned from change
// units.

import type { AiProvider } from '../lib/errorTexts';
import { command, type Caller } from './command';
import type { Sha } from './common';
import type { RepoStatus } from './workingTree';

// ---- Records ---------------------------------------------------------------------------

export type AiChoice = 'none' | 'claude' | 'copilot';

export interface RepoAi {
  choice: AiChoice;
  source: { kind: 'override' } | { kind: 'config'; file: string } | { kind: 'default' };
  login: string | null;
  profile: string | null;
  unknown: string | null;
}

export interface AiMessageRequest {
  amend: boolean;
  refine: 'shorter' | 'addWhy' | 'conventional' | null;
  draft: { summary: string; body: string } | null;
}

export interface MessageDraft {
  summary: string;
  body: string;
  notes: { path: string; line: number | null; text: string }[];
}

export interface AiSquashMessageRequest {
  shas: Sha[];
  squashed: Sha;
}

export interface PlanUnit {
  id: string;
  path: string;
  oldPath: string | null;
  hunk: number | null;
  hunks: number;
  key: string;
}

export interface PlannedCommit {
  summary: string;
  body: string;
  units: string[];
}

export interface CommitPlan {
  fingerprint: string;
  units: PlanUnit[];
  commits: PlannedCommit[];
  leftOut: string[];
}

export interface RekeyRequest {
  commits: { summary: string; body: string; keys: string[] }[];
}

export interface RekeyResult {
  plan: CommitPlan;
  stale: number[];
}

export interface StagePlanCommitRequest {
  fingerprint: string;
  units: string[];
}

export interface CommitPlanRequest {
  fingerprint: string;
  commits: PlannedCommit[];
  profile?: { file: string; commit: number } | null;
}

export interface CommitPlanResult {
  shas: Sha[];
  failure: { at: number; kind: string; detail: string | null } | null;
}

// ---- Commands ----------------------------------------------------------------------------

export const AI_COMMANDS = {
  aiSquashMessage: command('ai_squash_message', 'path', 'req'),
  setAiAllowed: command('set_ai_allowed', 'path', 'provider', 'allowed'),
  repoAi: command('repo_ai', 'path'),
  setAiOverride: command('set_ai_override', 'path', 'choice'),
  cancelAi: command('cancel_ai', 'path'),
  aiMessage: command('ai_message', 'path', 'req'),
  aiCompose: command('ai_compose', 'path'),
  commitPlan: command('commit_plan', 'path', 'req'),
  stagePlanCommit: command('stage_plan_commit', 'path', 'req'),
  rekeyPlan: command('rekey_plan', 'path', 'req'),
};

export function aiApi(c: Caller) {
  const C = AI_COMMANDS;
  return {
    aiSquashMessage: (path: string, req: AiSquashMessageRequest): Promise<MessageDraft> => c.call(C.aiSquashMessage, path, req),
    setAiAllowed: (path: string, provider: AiProvider, allowed: boolean): Promise<null> =>
      c.call(C.setAiAllowed, path, provider, allowed),
    repoAi: (path: string): Promise<RepoAi> => c.call(C.repoAi, path),
    setAiOverride: (path: string, choice: AiChoice | null): Promise<null> => c.call(C.setAiOverride, path, choice),
    cancelAi: (path: string): Promise<boolean> => c.call(C.cancelAi, path),
    aiMessage: (path: string, req: AiMessageRequest): Promise<MessageDraft> => c.call(C.aiMessage, path, req),
    aiCompose: (path: string): Promise<CommitPlan> => c.call(C.aiCompose, path),
    commitPlan: (path: string, req: CommitPlanRequest): Promise<CommitPlanResult> => c.call(C.commitPlan, path, req),
    stagePlanCommit: (path: string, req: StagePlanCommitRequest): Promise<RepoStatus> => c.call(C.stagePlanCommit, path, req),
    rekeyPlan: (path: string, req: RekeyRequest): Promise<RekeyResult> => c.call(C.rekeyPlan, path, req),
  };
}
