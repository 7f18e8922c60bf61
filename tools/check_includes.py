#!/usr/bin/env python3
"""Checks that every #include "..." of our own sources runs the allowed way.

Each source belongs to a layer by its folder; a file may include headers of
its own layer and of the layers listed for it, nothing else of ours:

  common/                      nothing of ours but common/
  daemon/link/                 common
  daemon/daemon.h              common (the process globals every part uses)
  daemon/device/               common, daemon/link, daemon/daemon.h
  daemon/peer/                 ... and daemon/device
  daemon/engine/               ... and daemon/peer
  daemon/channels/             ... and daemon/engine
  daemon/*.cpp, variants/      every part of the daemon (the program itself)
  confconsole/console/         common
  confconsole/                 common, confconsole/console
  statusconsole/               common, daemon/link, confconsole/console

Prints each include against the rule and exits 1 when there is one.
Usage: tools/check_includes.py [source root]
"""
import os
import re
import sys

DAEMON_BASE = ["common", "daemon/link", "daemon/daemon.h"]
RULES = [
    # (layer, its path prefix, the layers it may include besides itself)
    ("common", "common/", []),
    ("daemon/link", "daemon/link/", ["common"]),
    ("daemon/daemon.h", "daemon/daemon.h", ["common"]),
    ("daemon/device", "daemon/device/", DAEMON_BASE),
    ("daemon/peer", "daemon/peer/", DAEMON_BASE + ["daemon/device"]),
    ("daemon/engine", "daemon/engine/", DAEMON_BASE + ["daemon/device", "daemon/peer"]),
    ("daemon/channels", "daemon/channels/",
     DAEMON_BASE + ["daemon/device", "daemon/peer", "daemon/engine"]),
    ("daemon/variants", "daemon/variants/",
     DAEMON_BASE + ["daemon/device", "daemon/peer", "daemon/engine", "daemon/channels"]),
    ("daemon", "daemon/",
     DAEMON_BASE + ["daemon/device", "daemon/peer", "daemon/engine", "daemon/channels"]),
    ("confconsole/console", "confconsole/console/", ["common"]),
    ("confconsole", "confconsole/", ["common", "confconsole/console"]),
    ("statusconsole", "statusconsole/", ["common", "daemon/link", "confconsole/console"]),
]
CHECKED = ("common/", "daemon/", "confconsole/", "statusconsole/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The first rule whose prefix the path has, or None."""
    for name, prefix, allowed in RULES:
        if path == prefix or (prefix.endswith("/") and path.startswith(prefix)):
            return name, allowed
    return None, None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    bad = 0
    for top in CHECKED:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(folder, f), root)
                layer, allowed = layer_of(path)
                with open(os.path.join(root, path), encoding="utf-8") as src:
                    for number, line in enumerate(src, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if not target.startswith(CHECKED):
                            bad += 1
                            print(f"{path}:{number}: includes \"{target}\", which is none of our folders")
                            continue
                        target_layer, _ = layer_of(target)
                        if target_layer == layer or target_layer in allowed:
                            continue
                        bad += 1
                        print(f"{path}:{number}: {layer} may not include {target} ({target_layer})")
    if bad:
        print(f"{bad} include(s) against the rule")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
