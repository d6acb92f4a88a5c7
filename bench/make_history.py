#!/usr/bin/env python3
"""Makes, once, the large history the graph and search benchmarks share.

    python3 bench/make_history.py [folder]

The folder defaults to $VORN_BENCH_HISTORY, else ~/.cache/vorn-bench/history-<commits>.
$VORN_BENCH_COMMITS sets the number of commits (default 1,000,000). The history has
20 long-lived branches that fork from and merge into main, octopus merges now and
then, commits dated before their parents, 200 authors, and 2,000 refs in all
(the 20 branches, 480 remote-tracking branches and 1,500 tags, a tenth of them
annotated). It is written by one git fast-import run, its refs are packed and a
commit-graph file is written. A finished folder is left alone; delete it to make a new
one.
"""

import os
import random
import subprocess
import sys
from pathlib import Path

BRANCHES = 20
REMOTE_REFS = 480
TAGS = 1500
WORDS = ("fix add remove update refactor parser graph lane search cache commit branch merge "
         "rebase index status diff hunk stage remote fetch push tag worktree stash config "
         "settings window terminal avatar review explain profile library clone").split()


def default_folder(commits):
    if os.environ.get("VORN_BENCH_HISTORY"):
        return Path(os.environ["VORN_BENCH_HISTORY"])
    return Path.home() / ".cache" / "vorn-bench" / f"history-{commits}"


def stream(out, commits, rng):
    def data(text):
        raw = text.encode()
        out.write(b"data %d\n" % len(raw))
        out.write(raw)
        out.write(b"\n")

    authors = [(f"Author {i:03d}", f"author{i:03d}@example.com") for i in range(200)]
    tips = [0] * BRANCHES
    time = 1_262_304_000  # 2010-01-01
    made = []
    mark = 0
    for n in range(commits):
        branch = 0 if rng.random() < 0.3 else rng.randrange(1, BRANCHES)
        ref = b"refs/heads/main" if branch == 0 else b"refs/heads/topic-%02d" % branch
        parents = []
        if tips[branch]:
            parents.append(tips[branch])
        elif made:
            parents.append(tips[0] or made[-1])
        roll = rng.random()
        if parents and roll < 0.03:  # a branch merged into main, or main into a branch
            other = tips[rng.randrange(BRANCHES)]
            if other and other not in parents:
                parents.append(other)
        elif parents and roll < 0.0305:  # an octopus
            for other in rng.sample(tips, 4):
                if other and other not in parents:
                    parents.append(other)
        time += rng.randrange(30, 600)
        stamp = time - rng.randrange(0, 86_400) if rng.random() < 0.02 else time
        name, email = authors[rng.randrange(len(authors))]
        mark += 1
        if not parents:
            out.write(b"reset %s\n" % ref)
        out.write(b"commit %s\nmark :%d\n" % (ref, mark))
        out.write(f"author {name} <{email}> {stamp} +0000\n".encode())
        out.write(f"committer {name} <{email}> {stamp} +0000\n".encode())
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 9)))
        data(f"{words} ({n})\n\nBody of commit {n}: {rng.choice(WORDS)} {rng.choice(WORDS)}.\n")
        for i, parent in enumerate(parents):
            out.write(b"%s :%d\n" % (b"from" if i == 0 else b"merge", parent))
        if n == 0:
            out.write(b"M 644 inline README\n")
            data("history for benchmarks\n")
        out.write(b"\n")
        tips[branch] = mark
        made.append(mark)

    for i in range(REMOTE_REFS):
        out.write(b"reset refs/remotes/origin/feature-%03d\nfrom :%d\n\n" % (i, rng.choice(made)))
    for i in range(TAGS):
        target = rng.choice(made)
        if i % 10 == 0:
            out.write(b"tag v%d.%d\nfrom :%d\n" % (i // 100, i % 100, target))
            out.write(f"tagger Release <release@example.com> {time} +0000\n".encode())
            data(f"release {i}\n")
        else:
            out.write(b"reset refs/tags/v%d.%d\nfrom :%d\n\n" % (i // 100, i % 100, target))


def main():
    commits = int(os.environ.get("VORN_BENCH_COMMITS", "1000000"))
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else default_folder(commits)
    done = folder / ".git" / "vorn-bench-done"
    if done.exists():
        print(folder)
        return
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["git", "init", "-q", "-b", "main", str(folder)], check=True)
    importer = subprocess.Popen(["git", "-C", str(folder), "fast-import", "--quiet", "--force"],
                                stdin=subprocess.PIPE)
    stream(importer.stdin, commits, random.Random(22))
    importer.stdin.close()
    if importer.wait() != 0:
        sys.exit("git fast-import failed")
    for args in (["pack-refs", "--all"], ["commit-graph", "write", "--reachable"]):
        subprocess.run(["git", "-C", str(folder)] + args, check=True)
    done.write_text("")
    print(folder)


if __name__ == "__main__":
    main()
