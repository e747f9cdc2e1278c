#!/usr/bin/env python3
"""Checks that a memory migration delivered every byte exactly once.

    check_uploads.py MANIFEST BODY_DIR

MANIFEST (from bench-datasets) names each agent and its files in reading
order; BODY_DIR holds the request bodies the Mem0 stand-in received. An
agent's expected text is its files, trimmed, joined by the file separator.
Its uploaded chunks must tile that text in order, with nothing left over:
only the line feeds at which the text was cut may lie between two chunks.
Prints one line, PASS or FAIL with the reason; exit status 1 on FAIL.
"""
import json
import os
import sys

SEPARATOR = b"\n\n---\n\n"
SPACE = b" \t\n\v\f\r"


def expected_texts(manifest):
    texts = {}
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            agent, *paths = line.rstrip("\n").split("\t")
            parts = []
            for p in paths:
                with open(p, "rb") as g:
                    part = g.read().strip(SPACE)
                if part:
                    parts.append(part)
            texts[agent] = SEPARATOR.join(parts)
    return texts


def received_chunks(body_dir):
    chunks = {}
    for name in sorted(os.listdir(body_dir)):
        with open(os.path.join(body_dir, name), "rb") as f:
            body = json.loads(f.read())
        messages = body["messages"]
        if len(messages) != 1 or messages[0].get("role") != "user":
            raise ValueError(f"{name}: messages are not one user message")
        chunks.setdefault(body["agent_id"], []).append(messages[0]["content"].encode("utf-8"))
    return chunks


def tile(text, chunks):
    """None when the chunks cover text exactly once, else what is wrong."""
    pos = 0
    left = list(chunks)
    while left:
        match = next((c for c in left if c and text.startswith(c, pos)), None)
        if match is None and pos == len(text):
            return f"{len(left)} upload(s) more than the text holds"
        if match is None:
            return f"no chunk continues the text at byte {pos} of {len(text)}"
        left.remove(match)
        pos += len(match)
        while left and pos < len(text) and text[pos] == ord("\n"):
            pos += 1
    return None if pos == len(text) else f"bytes {pos}..{len(text)} never arrived"


def main():
    manifest, body_dir = sys.argv[1], sys.argv[2]
    expected = expected_texts(manifest)
    try:
        got = received_chunks(body_dir)
    except (ValueError, KeyError, TypeError, json.JSONDecodeError) as e:
        print(f"FAIL unreadable upload: {e}")
        return 1
    problems = []
    for agent in sorted(set(expected) | set(got)):
        if agent not in got:
            problems.append(f"{agent}: nothing arrived")
        elif agent not in expected:
            problems.append(f"{agent}: not an agent of the workspace")
        elif (why := tile(expected[agent], got[agent])) is not None:
            problems.append(f"{agent}: {why}")
    if problems:
        print("FAIL " + "; ".join(problems))
        return 1
    total = sum(len(t) for t in expected.values())
    print(f"PASS agents={len(got)} uploads={sum(map(len, got.values()))} bytes={total}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
