#!/usr/bin/env python3

# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Reads the configure presets, which are the one list of targets: their
names, what they set, and which of them the release ships, marked in the
preset itself by a vendor field {"sequence-listing": {"package": KIND}},
where KIND is the package it ships, tar.gz, zip or rpm, or a list of
them.  The Debian packages are tools/debian.sh's, of no preset.

    presets.py list PATTERN...      visible presets matching shell patterns
    presets.py shipped              the presets whose packages the release ships
    presets.py workflows            the workflow presets, each a preset's tests
    presets.py untested             shipped presets that no workflow tests, itself
                                    or through a preset that inherits it
    presets.py variable PRESET NAME a cache variable, as the preset sets it
    presets.py package PRESET VERSION
                                    the file names of the packages it ships

A pattern that matches no preset is an error that names it, so that a
renamed preset cannot make a script skip a target without a word.
"""

import fnmatch
import json
import os
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MARK = "sequence-listing"


def read_files(path, seen, kind="configurePresets"):
    """The presets of one kind in a file and in those it includes, includes
    first, as CMake reads them; each file once."""
    path = os.path.normpath(path)
    if path in seen:
        return []
    seen.add(path)
    with open(path, encoding="utf-8") as file:
        data = json.load(file)
    presets = []
    for included in data.get("include", []):
        presets += read_files(os.path.join(os.path.dirname(path), included), seen, kind)
    return presets + data.get(kind, [])


def every_name(top=TOP):
    """The names of the visible presets of every kind: configure, build,
    test and workflow."""
    return {preset["name"]
            for kind in ("configurePresets", "buildPresets", "testPresets", "workflowPresets")
            for preset in read_files(os.path.join(top, "CMakePresets.json"), set(), kind)
            if not preset.get("hidden")}


def configure_presets(top=TOP):
    """Every configure preset by name, hidden ones too, in the order in which
    CMake lists them: CMakePresets.json's own first, then the included."""
    own = read_files(os.path.join(top, "CMakePresets.json"), set())
    with open(os.path.join(top, "CMakePresets.json"), encoding="utf-8") as file:
        first = [preset["name"] for preset in json.load(file).get("configurePresets", [])]
    presets = {preset["name"]: preset for preset in own}
    order = first + [name for name in presets if name not in first]
    return {name: presets[name] for name in order}


def workflows(top=TOP):
    """The workflow presets' names, CMakePresets.json's own first."""
    path = os.path.join(top, "CMakePresets.json")
    with open(path, encoding="utf-8") as file:
        first = [preset["name"] for preset in json.load(file).get("workflowPresets", [])]
    every = [preset["name"] for preset in read_files(path, set(), "workflowPresets")]
    return first + [name for name in every if name not in first]


def bases(presets, name):
    """A preset's name and those of all it inherits from."""
    inherits = presets[name].get("inherits", [])
    inherits = [inherits] if isinstance(inherits, str) else inherits
    return {name}.union(*(bases(presets, base) for base in inherits))


def untested(presets):
    tested = set().union(*(bases(presets, name) for name in workflows() if name in presets))
    return [name for name in shipped(presets) if name not in tested]


def resolved(presets, name):
    """A preset's fields with those it inherits, as CMake merges them: its
    own first, then each base in order; cache variables merge by name.  The
    vendor field is never inherited."""
    preset = presets[name]
    bases = preset.get("inherits", [])
    bases = [bases] if isinstance(bases, str) else bases
    merged = {}
    variables = {}
    for base in reversed(bases):
        inherited = resolved(presets, base)
        variables.update(inherited.pop("cacheVariables"))
        inherited.pop("vendor", None)
        inherited.pop("hidden", None)
        merged.update(inherited)
    own = dict(preset)
    own.pop("inherits", None)
    variables.update(own.pop("cacheVariables", {}))
    merged.update(own)
    merged["cacheVariables"] = {
        key: value["value"] if isinstance(value, dict) else value
        for key, value in variables.items()}
    return merged


def visible(presets):
    return [name for name, preset in presets.items() if not preset.get("hidden")]


def matching(presets, patterns):
    """The visible presets that match any pattern, in the presets' order;
    raises LookupError naming a pattern that matches none."""
    names = visible(presets)
    for pattern in patterns:
        if not fnmatch.filter(names, pattern):
            raise LookupError(f"no preset matches '{pattern}'")
    return [name for name in names
            if any(fnmatch.fnmatchcase(name, pattern) for pattern in patterns)]


def shipped(presets):
    return [name for name in visible(presets) if kinds(presets, name)]


def kinds(presets, name):
    kind = presets[name].get("vendor", {}).get(MARK, {}).get("package", [])
    return [kind] if isinstance(kind, str) else kind


def package(presets, name, kind, version):
    """The file name of a package of that kind that a preset makes: CPack's
    name for it, from CPACK_SYSTEM_NAME, or the name that RPM gives it."""
    variables = resolved(presets, name)["cacheVariables"]
    if kind == "rpm":
        return (f"sequence-listing-{version}-1."
                f"{variables['CPACK_RPM_PACKAGE_ARCHITECTURE']}.rpm")
    if kind in ("tar.gz", "zip"):
        return f"sequence-listing-{version}-{variables['CPACK_SYSTEM_NAME']}.{kind}"
    raise LookupError(f"preset '{name}' ships a package of no known kind: {kind}")


def packages(presets, name, version):
    """The file names of the packages that a shipped preset makes."""
    names = [package(presets, name, kind, version) for kind in kinds(presets, name)]
    if not names:
        raise LookupError(f"preset '{name}' ships no package")
    return names


def main(arguments):
    presets = configure_presets()
    command, arguments = (arguments[0], arguments[1:]) if arguments else ("", [])
    try:
        if command == "list" and arguments:
            names = matching(presets, arguments)
        elif command == "shipped" and not arguments:
            names = shipped(presets)
        elif command == "workflows" and not arguments:
            names = workflows()
        elif command == "untested" and not arguments:
            names = untested(presets)
        elif command == "variable" and len(arguments) == 2:
            name, variable = arguments
            if name not in presets:
                raise LookupError(f"no preset '{name}'")
            names = [resolved(presets, name)["cacheVariables"].get(variable, "")]
        elif command == "package" and len(arguments) == 2:
            if arguments[0] not in presets:
                raise LookupError(f"no preset '{arguments[0]}'")
            names = packages(presets, *arguments)
        else:
            print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
            return 2
    except LookupError as error:
        print(f"presets.py: {error.args[0]}", file=sys.stderr)
        return 1
    for name in names:
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
