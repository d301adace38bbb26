#!/usr/bin/env python3
"""Checks service/'s include graph against the layer list written in service/service.h: no
include points to a higher layer, every source file is in a layer, and the includes form no
cycle. Test files (*_test.cpp, test_support.*, test_relay.*) are left out. Exits 1 on a finding."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "service")
head = open(os.path.join(root, "service.h"), encoding="utf-8").read()

layers = []  # [(name, [entries])]
inside = False
for line in head.splitlines():
    if "The service's layers" in line:
        inside = True
        continue
    if not inside:
        continue
    m = re.match(r"//   ([a-z/ ]+):\s+(.*)", line)
    if m:
        layers.append((m.group(1), m.group(2).split()))
    elif re.match(r"//\s{10,}\S", line) and layers:
        layers[-1][1].extend(line[2:].split())
    elif layers:
        break

layer_of = {}
for i, (_, entries) in enumerate(layers):
    for e in entries:
        names = [e] if "." in e else [e + ".h", e + ".cpp"]
        for n in names:
            if os.path.exists(os.path.join(root, n)):
                layer_of[n] = i
            elif "." in e:
                print(f"listed but missing: {n}")

def is_test(f):
    return f.endswith("_test.cpp") or f.startswith(("test_support", "test_relay"))

files = sorted(f for f in os.listdir(root)
               if f.endswith((".h", ".cpp")) and not is_test(f))
graph = {}
findings = 0
for f in files:
    if f not in layer_of:
        print(f"not in any layer: {f}")
        findings += 1
        continue
    text = open(os.path.join(root, f), encoding="utf-8").read()
    deps = [d for d in re.findall(r'#include "([^"]+)"', text)
            if os.path.exists(os.path.join(root, d))]
    graph[f] = deps
    for d in deps:
        if d not in layer_of:
            continue
        if layer_of[d] < layer_of[f]:
            print(f"against the order: {f} ({layers[layer_of[f]][0]}) -> {d} ({layers[layer_of[d]][0]})")
            findings += 1

# Cycles, by depth-first search over the file graph.
state = {}
def visit(n, path):
    global findings
    state[n] = 1
    for d in graph.get(n, []):
        if state.get(d) == 1:
            print("cycle: " + " -> ".join(path[path.index(d):] + [d]))
            findings += 1
        elif d not in state:
            visit(d, path + [d])
    state[n] = 2
for f in graph:
    if f not in state:
        visit(f, [f])

arrows = sum(len(v) for v in graph.values())
print(f"{len(graph)} files in {len(layers)} layers, {arrows} includes, {findings} findings")
sys.exit(1 if findings else 0)
