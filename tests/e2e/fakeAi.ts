// The fake AI tools for end-to-end runs: the test build's stand-in (tests/programs/fake_ai.cpp)
// linked as "claude", "copilot" and "gh" into a folder put first on the program's PATH. It
// never reaches the network: it answers from a scenario folder (per tool, and per start when
// a file names the start) and records each start's arguments, folder, environment and exact
// input there.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './support';

export const FAKE_AI_PROGRAM = join(process.env.VORN_BUILD_DIR ?? join(ROOT, 'build'), 'tests/fake-ai');

/** One start of a fake tool as it recorded itself. */
export interface FakeStart {
  argv: string[];
  cwd: string;
  env: Record<string, string>;
}

export class FakeAi {
  /** The folder holding the tools. */
  readonly bin: string;
  /** The folder the tools answer from and record into. */
  readonly scenario: string;
  private readonly root: string;

  constructor() {
    if (!existsSync(FAKE_AI_PROGRAM)) throw new Error(`the fake AI tool is not built: ${FAKE_AI_PROGRAM} (build with VORN_BUILD_TESTS=ON)`);
    this.root = mkdtempSync(join(tmpdir(), 'vorn-e2e-fake-ai-'));
    this.bin = join(this.root, 'bin');
    this.scenario = join(this.root, 'scenario');
    mkdirSync(this.bin);
    mkdirSync(this.scenario);
    for (const name of ['claude', 'copilot', 'gh']) symlinkSync(FAKE_AI_PROGRAM, join(this.bin, name));
  }

  /**
   * The variables that put the tools (then the folders in `first`, such as a newer git's)
   * first on the program's PATH; for `startHeadless`'s `env`.
   */
  env(first: string[] = []): NodeJS.ProcessEnv {
    return { PATH: [this.bin, ...first, process.env.PATH ?? '/usr/bin:/bin'].join(':'), VORN_FAKE_AI: this.scenario, SHELL: '/bin/sh' };
  }

  /**
   * Puts the same folders first in the login shell's PATH of a test's HOME, which the program
   * reads at start; for `startHeadless`'s `prepare`.
   */
  prepare(home: string, first: string[] = []): void {
    for (const profile of ['.profile', '.bash_profile']) writeFileSync(join(home, profile), `PATH="${[this.bin, ...first].join(':')}:$PATH"\nexport PATH\n`);
  }

  /**
   * What a tool gives: "out", "err", "code", "errticks", "outticks", "grandchild", "hang" or
   * "wait" (see `slow`);
   * for one start only (counting from 1) when `start` is given.
   */
  set(tool: string, what: string, bytes: string, start = 0): void {
    writeFileSync(join(this.scenario, `${tool}${start ? `.${start}` : ''}.${what}`), bytes);
  }

  /** Takes back what `set` gave. */
  unset(tool: string, what: string, start = 0): void {
    rmSync(join(this.scenario, `${tool}${start ? `.${start}` : ''}.${what}`), { force: true });
  }

  /**
   * Makes the tool slow: each start (or only the given one) waits before answering until
   * `release` is called or it is killed; it never sleeps for a set time.
   */
  slow(tool: string, start = 0): void {
    this.set(tool, 'wait', '', start);
  }

  /** Lets the slow starts of the tool answer (only the given one when `start` is given). */
  release(tool: string, start = 0): void {
    this.set(tool, 'go', '', start);
  }

  /** Claude Code's answer carrying the value as its structured output. */
  claudeAnswers(value: unknown, start = 0): void {
    this.set('claude', 'out', JSON.stringify({ type: 'result', subtype: 'success', is_error: false, structured_output: value }), start);
  }

  /** Copilot CLI's answer: its reply text with the value in a JSON block. */
  copilotAnswers(value: unknown, start = 0): void {
    this.set('copilot', 'out', `Here it is.\n\n\`\`\`json\n${JSON.stringify(value)}\n\`\`\`\n`, start);
  }

  /** Each start of the tool so far. */
  starts(tool: string): FakeStart[] {
    const log = join(this.scenario, `${tool}.log`);
    if (!existsSync(log)) return [];
    return readFileSync(log, 'utf8')
      .split('\n')
      .filter((l) => l !== '')
      .map((l) => JSON.parse(l) as FakeStart);
  }

  /** The exact standard input of one start (counting from 1). */
  input(tool: string, start = 1): string {
    return readFileSync(join(this.scenario, `${tool}.${start}.stdin`), 'utf8');
  }

  /** Whether that start got as far as its answer (where a hanging one sleeps). */
  started(tool: string, start = 1): boolean {
    return existsSync(join(this.scenario, `${tool}.${start}.started`));
  }

  /** The ids of the tool's processes still running (zombies not counted). */
  running(tool: string): number[] {
    const mine = join(this.bin, tool);
    const pids: number[] = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const exe = readlinkSync(`/proc/${entry}/exe`);
        if (!exe.startsWith(FAKE_AI_PROGRAM)) continue;
        const argv0 = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0] ?? '';
        const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
        if (!environ.includes(`VORN_FAKE_AI=${this.scenario}`)) continue;
        if (argv0 !== mine && !argv0.endsWith(`/${tool}`) && argv0 !== tool) continue;
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        if (stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z') continue;
        pids.push(Number(entry));
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    return pids;
  }

  dispose(): void {
    rmSync(this.root, { recursive: true, force: true });
  }
}
