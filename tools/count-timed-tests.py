#!/usr/bin/env python3
"""Counts the test cases that sleep or poll on real time.

Usage: tools/count-timed-tests.py [--list] [--rev REV] [DIR]

A test case is a GoogleTest TEST / TEST_F / TEST_P body in a *_test.cpp file,
or a shell check that tools/test.sh runs (tools/check-*.sh). It counts when
its body
  - uses a real-time primitive (a sleep, a clock read, a wait with a time
    limit on a socket, pipe, condition or signal), or
  - calls a helper, defined in its own file or in a test-support file (a
    file under testing/ or whose name holds "test" or "harness"), that does,
    directly or through other such helpers (matched by name, the test's own
    file first), or
  - calls a library function that waits on real time with a limit: a real
    socket's receive or join with a timeout, WaitForPacket, a child process,
    a server run on a thread of its own.
Library code is not followed further (a function of the tree that may sleep
only in production, say a frame pacer set to 0 by the tests, does not count).
--rev REV counts the tree of that git revision instead of the working tree
(DIR, default the repository's top). --list names each counted case.
"""
import os
import re
import subprocess
import sys

PRIMITIVES = re.compile(
    r"\bsleep_for\b|\bsleep_until\b|\busleep\b|\bnanosleep\b|\bSleepMs\b|\bsteady_clock\b|\bsystem_clock\b"
    r"|\bClock::now\b|\bMonotonicMicros\b|\bpoll\s*\(|\bselect\s*\(|\bsigtimedwait\b|\benet_host_service\b"
    r"|\bwait_for\s*\(|\bwait_until\s*\(|\bWaitForSingleObject\b")
SHELL_PRIMITIVES = re.compile(r"^\s*[^#]*\b(sleep|timeout)\b", re.M)
DEFINITION = re.compile(r"(?:^|\n)[ \t]*(?:[\w:<>,*&~ \t]+?[ \t*&])?(~?\w+)\s*\([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*\)"
                        r"\s*(?:const)?\s*(?:override)?\s*(?:noexcept)?\s*(?::[^{;]*)?\{")
TEST_START = re.compile(r"\bTEST(?:_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)\s*\{")
CALL = re.compile(r"\b(\w+)\s*\(")
LIBRARY_WAITS = re.compile(r"\.Receive\(\s*(?!0\s*\))[\w:]|\bWaitForPacket\s*\(|\.Join\(\s*\"|\bChildProcess\b|\bGameProcess\b"
                           r"|\bRunInBackground\s*\(|\bNextPacket\s*\(|\bConnectedPair\s*\(|\bConnectClient\s*\(")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "TEST", "TEST_F", "TEST_P"}


def body_at(text, brace):
    """The text from the brace at `brace` to its match."""
    depth = 0
    for i in range(brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[brace:i + 1]
    return text[brace:]


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read_tree(top, rev):
    """{path: text} of the C++ sources and shell scripts."""
    files = {}
    if rev:
        names = subprocess.run(["git", "-C", top, "ls-tree", "-r", "--name-only", rev], check=True,
                               capture_output=True, text=True).stdout.split()
    else:
        names = subprocess.run(["git", "-C", top, "ls-files", "--cached", "--others", "--exclude-standard"],
                               check=True, capture_output=True, text=True).stdout.split()
    for name in names:
        if not name.endswith((".cpp", ".h", ".sh")) or name.startswith("build/"):
            continue
        if rev:
            text = subprocess.run(["git", "-C", top, "show", f"{rev}:{name}"], capture_output=True,
                                  text=True, errors="replace").stdout
        else:
            path = os.path.join(top, name)
            if not os.path.isfile(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        files[name] = text
    return files


def definitions(texts):
    """{name: [body, ...]} of the functions defined in the texts."""
    bodies = {}
    for text in texts:
        for m in DEFINITION.finditer(text):
            name = m.group(1)
            if name not in NOT_FUNCTIONS:
                bodies.setdefault(name, []).append(body_at(text, m.end() - 1))
    return bodies


def is_support(name):
    return not name.endswith("_test.cpp") and (name.startswith("testing/") or "test" in os.path.basename(name)
                                                or "harness" in name)


def waits(body):
    return bool(PRIMITIVES.search(body) or LIBRARY_WAITS.search(body))


def waiting(scopes):
    """Names that wait, of the definitions in `scopes` (nearest scope first)."""
    known = {}
    for scope in scopes:
        for name, bodies in scope.items():
            known.setdefault(name, bodies)
    result = {n for n, bs in known.items() if any(waits(b) for b in bs)}
    while True:
        more = {n for n, bs in known.items() if n not in result
                and any(c in result for b in bs for c in CALL.findall(b))}
        if not more:
            return result
        result |= more


def main(argv):
    if "-h" in argv or "--help" in argv:
        print(__doc__.strip())
        return 0
    listing = "--list" in argv
    args = [a for a in argv if a != "--list"]
    rev = None
    if "--rev" in args:
        at = args.index("--rev")
        rev = args[at + 1]
        del args[at:at + 2]
    top = args[0] if args else subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True,
                                              text=True).stdout.strip()
    files = read_tree(top, rev)
    sources = {n: strip_comments(t) for n, t in files.items() if n.endswith((".cpp", ".h"))}
    support = definitions(t for n, t in sources.items() if is_support(n))
    total, timed, named = 0, 0, []
    for name, text in sorted(sources.items()):
        if not name.endswith("_test.cpp"):
            continue
        helpers = waiting([definitions([text]), support])
        for m in TEST_START.finditer(text):
            total += 1
            body = body_at(text, m.end() - 1)
            if waits(body) or any(c in helpers for c in CALL.findall(body)):
                timed += 1
                named.append(f"{name}: {m.group(1)}.{m.group(2)}")
    scripts = [n for n in files if re.match(r"tools/check-[\w-]+\.sh$", n)]
    for name in sorted(scripts):
        total += 1
        if SHELL_PRIMITIVES.search(files[name]):
            timed += 1
            named.append(name)
    if listing:
        print("\n".join(named))
    print(f"{timed} of {total} test cases sleep or poll on real time")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
