#!/usr/bin/env python3
"""The arrows between the tool's rooms (its folders) run one way: a room that
includes another's header depends on it, and no room may come back to itself
through them. The shared vocabulary includes no other room. Prints the order
of the rooms, lowest first, or the cycle found, and exits 1 on a cycle."""
import os
import re
import sys

VOCABULARY = "vocabulary"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def arrows(root):
    rooms = sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)))
    found = {room: {} for room in rooms}
    for room in rooms:
        for folder, _, files in os.walk(os.path.join(root, room)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if match and match.group(1) in found and match.group(1) != room:
                            where = "%s:%d" % (os.path.relpath(path, root), number)
                            found[room].setdefault(match.group(1), where)
    return found


def find_cycle(found):
    state = {}  # room -> 1 while on the path, 2 when done
    path = []

    def visit(room):
        state[room] = 1
        path.append(room)
        for other in sorted(found[room]):
            if state.get(other) == 1:
                return path[path.index(other):] + [other]
            if other not in state:
                cycle = visit(other)
                if cycle:
                    return cycle
        path.pop()
        state[room] = 2
        order.append(room)
        return None

    order = []
    for room in sorted(found):
        if room not in state:
            cycle = visit(room)
            if cycle:
                return cycle, order
    return None, order


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tools", "tundrel-host")
    found = arrows(root)
    failed = False
    for other, where in sorted(found.get(VOCABULARY, {}).items()):
        print("%s includes %s/: the vocabulary includes no other room" % (where, other), file=sys.stderr)
        failed = True
    cycle, order = find_cycle(found)
    if cycle:
        steps = ["%s -> %s (%s)" % (a, b, found[a][b]) for a, b in zip(cycle, cycle[1:])]
        print("rooms include each other in a cycle:\n  " + "\n  ".join(steps), file=sys.stderr)
        failed = True
    if failed:
        return 1
    print("rooms, each including only those before it: " + " ".join(order))
    return 0


if __name__ == "__main__":
    sys.exit(main())
