#!/usr/bin/env python3
"""Checks the dependency rule between the folders of the library and the command.

Each folder is a layer and may use only the layers RULES names for it, so that the
folders depend on one another in one direction only (CONTRIBUTING.md states the
rule). Two checks:

  includes  every #include "..." in src/, platform/ and cli/ names a header of an
            allowed layer (public headers, <seqtrace/...>, are for everyone);
  symbols   with --objects, every symbol an object of the library uses that another
            object of the library defines comes from an allowed layer, so that a
            call through a public header cannot go upwards either.

Exits 0 when both hold, 1 with one line per breach, 2 for a usage error.
"""
import argparse
import os
import re
import subprocess
import sys

# Each layer, and the layers its files may include or call, itself included. A
# format folder is "formats/NAME" and may use no other format.
RULES = {
    "src/support": {"src/support"},
    "src/core": {"src/core", "src/support"},
    "src/io": {"src/io", "src/core", "src/support"},
    "src/formats/*": {"src/formats/*", "src/io", "src/core", "src/support"},
    "src/analysis": {"src/analysis", "src/core", "src/support"},
    "src/api": {"src/api", "src/formats/", "src/analysis", "src/io", "src/core", "src/support"},
    # The stand-in codec and the allocation services, outside the modules.
    "platform": {"platform", "src/core", "src/support"},
    "cli/common": {"cli/common"},
    "cli/commands": {"cli/commands", "cli/common"},
    "cli": {"cli", "cli/commands", "cli/common"},
    # The Python package's module: a client of the public headers, as the command is.
    "python": {"python"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    """The layer of a path relative to the source tree: 'src/formats/abi', 'src/core',
    'cli/common', ...; None for files outside the layers."""
    parts = path.split("/")
    if parts[0] == "src" and len(parts) > 2:
        return "/".join(parts[:3]) if parts[1] == "formats" and len(parts) > 3 else "/".join(parts[:2])
    if parts[0] == "cli":
        return "/".join(parts[:2]) if len(parts) > 2 else "cli"
    if parts[0] == "platform":
        return "platform"
    if parts[0] == "python" and len(parts) > 1 and parts[1] == "src":
        return "python"
    return None


def rule_for(layer):
    if layer.startswith("src/formats/"):
        own = layer
        return {own if allowed == "src/formats/*" else allowed for allowed in RULES["src/formats/*"]}
    return RULES[layer]


def allowed(user, used):
    for permitted in rule_for(user):
        if used == permitted or (permitted == "src/formats/" and used.startswith("src/formats/")):
            return True
    return False


def header_layer(including, name, root):
    """The layer of the header an #include "name" in the file including finds: a
    path from src/ (the library's include folder), or a file of the command's."""
    if including.startswith("cli/"):
        return layer_of("cli/" + name)
    if including.startswith("python/src/"):
        return layer_of("python/src/" + name)
    if os.path.exists(os.path.join(root, "src", name)):
        return layer_of("src/" + name)
    return None


def check_includes(root):
    breaches = []
    for top in ("src", "platform", "cli", os.path.join("python", "src")):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".c", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                user = layer_of(path)
                if user is None:
                    continue
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        used = header_layer(path, match.group(1), root)
                        if used is None:
                            breaches.append("%s:%d: includes \"%s\", which is in no layer it may "
                                            "use" % (path, number, match.group(1)))
                        elif not allowed(user, used):
                            breaches.append("%s:%d: %s includes \"%s\" of %s, a layer above or "
                                            "beside it" % (path, number, user, match.group(1),
                                                           used))
    return breaches


def source_of(object_path):
    """The source an object was built from, by CMake's naming:
    .../NAME.dir/src/x/y.cpp.o (or .../NAME.dir/./src/...)."""
    match = re.search(r"\.dir/(?:\./)?((?:src|platform)/.+)\.o(?:bj)?$", object_path)
    return match.group(1) if match else None


def symbols(nm, object_path):
    output = subprocess.run([nm, "--defined-only", "--extern-only", object_path],
                            capture_output=True, text=True, check=True).stdout
    defined = {line.split()[-1] for line in output.splitlines() if len(line.split()) >= 3}
    output = subprocess.run([nm, "--undefined-only", object_path],
                            capture_output=True, text=True, check=True).stdout
    used = {line.split()[-1] for line in output.splitlines() if line.strip()}
    return defined, used


def check_symbols(nm, objects):
    layers, defined_by, used_by = {}, {}, {}
    for path in objects:
        source = source_of(path)
        layer = layer_of(source) if source else None
        if layer is None:
            continue
        layers[source] = layer
        defined, used = symbols(nm, path)
        used_by[source] = used
        for symbol in defined:
            defined_by[symbol] = source
    breaches = []
    for source, used in sorted(used_by.items()):
        for symbol in sorted(used):
            owner = defined_by.get(symbol)
            if owner is not None and not allowed(layers[source], layers[owner]):
                breaches.append("%s uses %s of %s (%s), a layer above or beside it" %
                                (source, symbol, owner, layers[owner]))
    return breaches


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--objects", help="a file naming the library's objects, one a line")
    parser.add_argument("--nm", default="nm", help="the nm to read the objects with")
    args = parser.parse_args()
    breaches = check_includes(args.root)
    if args.objects:
        with open(args.objects, encoding="utf-8") as listing:
            objects = [line.strip() for line in listing if line.strip()]
        breaches += check_symbols(args.nm, objects)
    for breach in breaches:
        print(breach)
    if breaches:
        print("%d breaches of the layers' rule (CONTRIBUTING.md, 'Layers')" % len(breaches))
        return 1
    print("layers: every include%s goes down or stays within its layer" %
          (" and every call" if args.objects else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
