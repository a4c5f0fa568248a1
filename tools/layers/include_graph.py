#!/usr/bin/env python3
"""Include (and call) graph of the product sources: circles and upward arrows.

Prints the number of files that sit in include circles (strongly connected
components of more than one file), the largest circle, and every include
that runs from a lower floor to a higher one. With --check it exits 1 when
any upward include exists outside the files listed in pending.txt (files
whose upward includes are still to be taken out; each line one path, `#`
starts a comment), and on a weak reference in the folders of WEAK_FREE; the
build runs it so. With --objects BUILD the calls
between files, read with nm from that build's objects, join the includes.

Floors, low to high: platform, core, screen, media and codecs, engine,
broadcast and docview, apps (with the viewers in docview/text and
docview/viewer), and the shell (start-up) on top.
"""
import argparse
import os
import re
import subprocess
import sys

FLOORS = [
    ("platform",),
    ("core",),
    ("screen",),
    ("media", "codecs"),
    ("engine",),
    ("broadcast", "docview"),
    ("apps",),
    ("shell",),
]
SOURCE_EXT = (".c", ".cc", ".cpp", ".h", ".hpp")
# Folders whose code joins others by strong references (or, upward, by hooks
# set at start-up) only: --check fails on a weak reference or definition there.
WEAK_FREE = ("platform", "core", "screen", "media", "codecs", "engine", "broadcast/ts")
WEAK = re.compile(r"__attribute__\s*\(\(\s*weak\s*\)\)|\[\[\s*gnu::weak\s*\]\]")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


PENDING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pending.txt")


def read_pending(path):
    pending = set()
    if os.path.exists(path):
        with open(path, encoding="utf-8") as fh:
            for line in fh:
                line = line.split("#", 1)[0].strip()
                if line:
                    pending.add(line)
    return pending


# Sub-folders that count to another floor than their top folder's: the
# viewers beside the document engine and the DMB application beside the
# broadcast code are applications.
SUB_FLOORS = {"broadcast/app": "apps", "docview/text": "apps", "docview/viewer": "apps"}


def floor_of(path):
    for sub, top in SUB_FLOORS.items():
        if path.startswith(sub + "/"):
            break
    else:
        top = path.split("/", 1)[0]
    for level, names in enumerate(FLOORS):
        if top in names:
            return level
    return None


def collect(root):
    files = {}
    for level_names in FLOORS:
        for top in level_names:
            base = os.path.join(root, top)
            for dirpath, _, names in os.walk(base):
                for name in names:
                    if name.endswith(SOURCE_EXT):
                        full = os.path.join(dirpath, name)
                        files[os.path.relpath(full, root)] = full
    return files


def resolve(root, files, src, inc):
    for cand in (inc, os.path.normpath(os.path.join(os.path.dirname(src), inc))):
        if cand in files:
            return cand
    return None


def edges_of(root, files):
    edges = {}
    for rel, full in files.items():
        with open(full, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        out = set()
        for inc in INCLUDE.findall(text):
            target = resolve(root, files, rel, inc)
            if target and target != rel:
                out.add(target)
        edges[rel] = out
    return edges


def call_edges(root, build, files):
    """Calls between files, from the symbols the objects of a build define and use."""
    defined, used = {}, {}
    for dirpath, _, names in os.walk(build):
        if "/tests/" in dirpath + "/" or "/tools/" in dirpath + "/":
            continue
        for name in names:
            if not name.endswith(".o"):
                continue
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, build)
            parts = rel.split("/")
            try:
                cut = parts.index("CMakeFiles")
            except ValueError:
                continue
            src = "/".join(parts[:cut] + parts[cut + 2:])[:-2]
            src = os.path.normpath(src.replace("__/", "../"))
            if src not in files:
                continue
            out = subprocess.run(["nm", "-P", full], capture_output=True, text=True).stdout
            for line in out.splitlines():
                fields = line.split()
                if len(fields) < 2:
                    continue
                sym, kind = fields[0], fields[1]
                if kind in ("U", "w", "v"):
                    used.setdefault(src, set()).add(sym)
                elif kind in ("T", "D", "B", "R", "W", "V"):
                    defined.setdefault(sym, set()).add(src)
    edges = {}
    for src, syms in used.items():
        for sym in syms:
            for dst in defined.get(sym, ()):
                if dst != src:
                    edges.setdefault(src, set()).add(dst)
    return edges


def circles(edges):
    """Tarjan's strongly connected components, iteratively."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in edges:
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    comp.append(top)
                    if top == node:
                        break
                if len(comp) > 1:
                    result.append(sorted(comp))
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    ap.add_argument("--check", action="store_true",
                    help="exit 1 on an upward include from a file not listed as pending")
    ap.add_argument("--pending", default=PENDING, metavar="FILE",
                    help="files whose upward includes are known (default: pending.txt beside this script)")
    ap.add_argument("--stamp", metavar="FILE", help="with --check: touch FILE when the check passes")
    ap.add_argument("--list", action="store_true", help="print every upward arrow")
    ap.add_argument("--objects", metavar="BUILD",
                    help="add the calls between files, read from the objects of this build")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    files = collect(root)
    edges = edges_of(root, files)
    if args.objects:
        for src, outs in call_edges(root, os.path.abspath(args.objects), files).items():
            edges.setdefault(src, set()).update(outs)
    comps = circles(edges)
    upward = sorted((src, dst) for src, outs in edges.items() for dst in outs
                    if floor_of(dst) > floor_of(src))
    in_circles = sum(len(c) for c in comps)
    largest = max((len(c) for c in comps), default=0)
    print(f"files {len(files)}")
    print(f"files in circles {in_circles} (circles {len(comps)}, largest {largest})")
    kind = "includes and calls" if args.objects else "includes"
    print(f"upward {kind} {len(upward)}")
    if args.list:
        for src, dst in upward:
            print(f"  {src} -> {dst}")
    if not args.check:
        return 0
    pending = read_pending(args.pending)
    # The check looks at the includes alone: it runs before anything is built.
    inc_upward = sorted((src, dst) for src, outs in edges_of(root, files).items() for dst in outs
                        if floor_of(dst) > floor_of(src))
    bad = [(src, dst) for src, dst in inc_upward if src not in pending]
    for src, dst in bad:
        print(f"error: {src} includes {dst} from a higher floor", file=sys.stderr)
    for rel, full in sorted(files.items()):
        if not any(rel.startswith(folder + "/") for folder in WEAK_FREE):
            continue
        with open(full, encoding="utf-8", errors="replace") as fh:
            for number, line in enumerate(fh, 1):
                if WEAK.search(line):
                    print(f"error: {rel}:{number}: a weak reference; include the defining module's header",
                          file=sys.stderr)
                    bad.append((rel, None))
    stale = sorted(pending - {src for src, _ in inc_upward})
    for src in stale:
        print(f"note: {src} no longer includes upward; take it out of {os.path.basename(args.pending)}")
    if bad:
        return 1
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as fh:
            fh.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
