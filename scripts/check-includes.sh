#!/usr/bin/env bash
# Checks that the include graph of the project's own code (support/,
# common/, src/) runs one way: no two files include each other, directly or
# through others. A header and its source file (x.h, x.cpp) count as one
# node, so a source that includes a header whose own header includes it back
# is a cycle too. Prints each cycle found; exit status 1 when there is one.
#   scripts/check-includes.sh [root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

python3 - <<'EOF'
import os, re, sys

roots = ["support", "common", "src"]
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def node(path):
    return os.path.splitext(path)[0]

def resolve(name, here):
    for base in [os.path.dirname(here)] + roots:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None

edges = {}
for root in roots:
    for dirpath, _, files in os.walk(root):
        for f in files:
            if not f.endswith((".h", ".cpp", ".inc")):
                continue
            path = os.path.join(dirpath, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for name in include.findall(text):
                target = resolve(name, path)
                if target is None or node(target) == node(path):
                    continue
                edges.setdefault(node(path), set()).add(node(target))

# Depth-first search; a back edge closes a cycle.
cycles = []
state = {}
stack = []
def visit(n):
    state[n] = "open"
    stack.append(n)
    for m in sorted(edges.get(n, ())):
        if state.get(m) == "open":
            cycles.append(stack[stack.index(m):] + [m])
        elif m not in state:
            visit(m)
    stack.pop()
    state[n] = "done"

sys.setrecursionlimit(10000)
for n in sorted(edges):
    if n not in state:
        visit(n)

for c in cycles:
    print("include cycle: " + " -> ".join(c))
sys.exit(1 if cycles else 0)
EOF
