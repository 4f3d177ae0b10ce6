#!/usr/bin/env python3
"""Checks that the tree's layers point down.

  check-layers.py includes <source root>
      every #include "..." of a shipped source file names a folder its own
      layer may include (tests, benchmarks and fuzz targets are free);
  check-layers.py needed <bin folder> <device-library list>
      no shipped program or library, and not the web-process module, needs
      the simulators (libQvSim.so); the web-process module and the graph
      launcher need no device library. The device libraries are those the
      list names (one file name a line: what the build's family lines name,
      build/device-libraries.txt) and every library of the bin folder they
      need in turn, but the platform layer's own.

Exits 1 and lists every breach when one is found.
"""
import os
import re
import subprocess
import sys

# Layer of a folder (longest prefix wins) and the folders it may include.
# Every layer may include itself.
LOWER = {
    "platform": [],
    "base": ["platform"],
    "bridge": ["platform", "base"],
    "file": ["platform", "base"],
    "lib": ["platform", "base", "file"],
    "com/records": ["platform", "base", "file", "lib"],
    "file/save": ["platform", "base", "file", "lib", "com/records"],
    "com": ["platform", "base", "bridge", "file", "lib", "com/records"],
    "com/jobs": ["platform", "base", "bridge", "file", "lib", "com/records", "file/save", "com"],
    "app": ["platform", "base", "bridge", "file", "lib", "com/records", "file/save", "com", "com/jobs"],
    "launcher": ["platform", "base"],
    "sim": ["platform", "base"],
}
# Sub-folders that are layers of their own (checked before their parents).
LAYERS = sorted(LOWER, key=len, reverse=True)
# Folders whose files are not shipped: free to include anything.
FREE_PARTS = {"tests", "bench", "fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    for layer in LAYERS:
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def check_includes(root):
    breaches = []
    for top in sorted(LOWER):
        if "/" in top:
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            rel_dir = os.path.relpath(dirpath, root)
            if FREE_PARTS.intersection(rel_dir.split(os.sep)):
                dirnames[:] = []
                continue
            for name in filenames:
                if not name.endswith((".h", ".hpp", ".cpp", ".c")):
                    continue
                rel = os.path.join(rel_dir, name)
                own = layer_of(rel)
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    if "/" not in target:
                        continue  # a header beside the file
                    other = layer_of(target)
                    if other is None or other == own:
                        continue
                    if other not in LOWER[own]:
                        breaches.append(f"{rel}: includes {target} ({own} may not include {other})")
    return breaches


SHIPPED_PROGRAMS = ["QuorvelDesk", "RecordFetcher", "PlotLauncher"]
# The platform layer every program and library needs.
PLATFORM_CORE = "libQvPlatform.so"


def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def device_libraries(bindir, listed):
    """The listed libraries and, in turn, the libraries of bindir they need."""
    found = set()
    todo = list(listed)
    while todo:
        name = todo.pop()
        if name in found or name == PLATFORM_CORE:
            continue
        found.add(name)
        path = os.path.join(bindir, name)
        if os.path.isfile(path):
            todo += [lib for lib in needed(path) if os.path.isfile(os.path.join(bindir, lib))]
    return found


def check_needed(bindir, listfile):
    with open(listfile, encoding="utf-8") as f:
        device = device_libraries(bindir, [line.strip() for line in f if line.strip()])
    breaches = []
    files = [os.path.join(bindir, p) for p in SHIPPED_PROGRAMS]
    files += [os.path.join(bindir, n) for n in sorted(os.listdir(bindir)) if n.endswith(".so") and n != "libQvSim.so"]
    webext = os.path.join(bindir, "webext")
    modules = [os.path.join(webext, n) for n in sorted(os.listdir(webext))] if os.path.isdir(webext) else []
    if not modules:
        breaches.append("webext: no web-process module to check")
    for path in files + modules:
        if not os.path.isfile(path):
            continue
        libs = needed(path)
        name = os.path.relpath(path, bindir)
        if "libQvSim.so" in libs:
            breaches.append(f"{name}: needs libQvSim.so")
        if path in modules or name == "PlotLauncher":
            for lib in libs:
                if lib in device:
                    breaches.append(f"{name}: needs the device library {lib}")
    return breaches


def main():
    if not (len(sys.argv) == 3 and sys.argv[1] == "includes" or len(sys.argv) == 4 and sys.argv[1] == "needed"):
        print(__doc__, file=sys.stderr)
        return 2
    breaches = check_includes(sys.argv[2]) if sys.argv[1] == "includes" else check_needed(*sys.argv[2:])
    for b in breaches:
        print(b)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
