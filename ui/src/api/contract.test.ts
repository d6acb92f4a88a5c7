// The client against the back end's own contract, as `vorn-contract` prints it from the
// build: the commands with their argument keys, and the error kinds and codes. The
// client's side is read from its declared command tables and the error texts, so a
// command or a code that one side adds alone fails here until the other follows.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { errorSentence } from '../lib/error';
import { CODE_SENTENCES, ERROR_KINDS, KIND_SENTENCES } from '../lib/errorTexts';
import { COMMANDS } from './client';
import { NOT_YET_IN_BACK_END } from './unbuilt';

interface ContractCommand {
  name: string;
  keys: string[];
  mode: string;
}
interface ContractError {
  name: string;
  number: number;
  descriptor: number;
}
interface Contract {
  commands: ContractCommand[];
  errors: { kinds: ContractError[]; codes: ContractError[] };
}

const ROOT = resolve(import.meta.dirname, '../../..');

function contractExecutable(): string {
  return process.env.VORN_CONTRACT ?? join(ROOT, 'build/vorn-contract');
}

function readContract(): Contract {
  const program = contractExecutable();
  if (!existsSync(program)) throw new Error(`${program} is missing: build the back end first`);
  return JSON.parse(execFileSync(program, { encoding: 'utf8' })) as Contract;
}

const contract = readContract();
const backEnd = new Map(contract.commands.map((c) => [c.name, c.keys]));
const client = new Map(Object.values(COMMANDS).map((c) => [c.name, [...c.keys]]));
const notYet = new Set(NOT_YET_IN_BACK_END);
const sorted = (names: Iterable<string>) => [...names].sort();

describe('the commands', () => {
  it('of the back end are all in the client, with the same argument keys in the same order', () => {
    const differing = contract.commands
      .filter((c) => JSON.stringify(client.get(c.name)) !== JSON.stringify(c.keys))
      .map((c) => ({ command: c.name, backEnd: c.keys, client: client.get(c.name) ?? 'missing' }));
    expect(differing).toEqual([]);
  });

  it('of the client are all in the back end, except those listed as not there yet', () => {
    expect(sorted([...client.keys()].filter((name) => !backEnd.has(name) && !notYet.has(name)))).toEqual([]);
  });

  it('listed as not in the back end yet are client commands the back end lacks, each listed once', () => {
    expect(sorted(NOT_YET_IN_BACK_END.filter((name) => backEnd.has(name)))).toEqual([]);
    expect(sorted(NOT_YET_IN_BACK_END.filter((name) => !client.has(name)))).toEqual([]);
    expect(notYet.size).toBe(NOT_YET_IN_BACK_END.length);
  });

  it('are declared once each in the client, by a unique name', () => {
    expect(client.size).toBe(Object.keys(COMMANDS).length);
  });

  it('run in one of the three modes', () => {
    for (const c of contract.commands) expect(['sync', 'quick', 'blocking'], c.name).toContain(c.mode);
  });
});

describe('the errors', () => {
  it('have the same kinds on both sides, each with its sentence', () => {
    const kinds = contract.errors.kinds.map((k) => k.name);
    expect(sorted(ERROR_KINDS)).toEqual(sorted(kinds));
    for (const kind of kinds) {
      const sentence = errorSentence(kind, { provider: 'copilot', login: 'octocat' });
      expect(sentence, kind).not.toBe('');
      if (kind !== 'io') expect(sentence, kind).not.toBe(KIND_SENTENCES.io);
    }
  });

  it('have the same refusal codes on both sides, each with its sentence', () => {
    const codes = contract.errors.codes.map((c) => c.name);
    expect(sorted(Object.keys(CODE_SENTENCES))).toEqual(sorted(codes));
    for (const code of codes) expect(errorSentence(code), code).toBe(CODE_SENTENCES[code as keyof typeof CODE_SENTENCES]);
  });

  it('are numbered in order, kinds after the codes in the one-byte descriptor', () => {
    const { kinds, codes } = contract.errors;
    expect(codes.map((c) => [c.number, c.descriptor])).toEqual(codes.map((_, i) => [i, i]));
    expect(kinds.map((k) => [k.number, k.descriptor])).toEqual(kinds.map((_, i) => [i, codes.length + i]));
  });
});
