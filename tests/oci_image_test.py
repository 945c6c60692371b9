# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the release's OCI image archive, NAME-VERSION-oci.tar: its
layout, its index, and for each platform a case of its own: the manifest
and config, valid against the OCI image schemas and naming their blobs by
digest and size, their annotations and labels, and the layer, which must
hold exactly the program and its notices, with their modes, and whose
program must print the golden listing with status 1, natively or under
the build's own qemu-user.

    python3 tests/oci_image_test.py --archive TAR --schemas DIR --golden FILE
        --oci tools/oci.sh BUILD...

Each BUILD is a build folder that the image was made from, whose
facts.json says what the image must hold: its platform (a build with none
has no image), its date, and its .tar.gz archive, whose program and
notices the layer must hold byte for byte, and what runs its program here
(a cross build's qemu-user).  Its annotations and labels must be those
that tools/oci.sh --labels makes of the build's facts.
"""

import argparse
import datetime
import gzip
import hashlib
import io
import json
import os
import pathlib
import posixpath
import subprocess
import sys
import tarfile
import tempfile
import urllib.parse

import jsonschema

# CTest keeps the tests' Python from writing byte-code into the source
# tree; tests/oci-image.sh runs this outside CTest, so it keeps the modules
# that it imports from writing theirs itself.
sys.dont_write_bytecode = True
import listing_test  # noqa: E402
import package_test  # noqa: E402

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"


class Failure(Exception):
    pass


def ids(node):
    """Every id that a schema gives itself or a part of itself."""
    if isinstance(node, dict):
        if isinstance(node.get("id"), str):
            yield node["id"]
        node = list(node.values())
    if isinstance(node, list):
        for item in node:
            yield from ids(item)


def offline(uri):
    raise Failure(f"a schema names {uri}, which is not among the schemas here")


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Layout:
    def __init__(self, root, schemas):
        self.root = pathlib.Path(root)
        # The schemas name one another by file names relative to their
        # ids; each is found here by every such name, and none elsewhere.
        schemas = {path.name: json.loads(path.read_text())
                   for path in pathlib.Path(schemas).glob("*.json")}
        self.schemas = dict(schemas)
        for base in set(ids(list(schemas.values()))):
            for name, other in schemas.items():
                self.schemas[urllib.parse.urljoin(base, name)] = other

    def validate(self, document, schema_name, what):
        schema = self.schemas[schema_name]
        resolver = jsonschema.RefResolver(base_uri=schema.get("id", ""), referrer=schema,
                                          store=self.schemas, handlers={"http": offline, "https": offline})
        errors = list(jsonschema.Draft4Validator(schema, resolver=resolver).iter_errors(document))
        expect(not errors, f"{what} is not valid against {schema_name}: "
               + "; ".join(f"{'/'.join(map(str, e.path))}: {e.message}" for e in errors))

    def blob(self, descriptor, media_type, what):
        """The bytes of the blob that the descriptor names, checked against
        its media type, digest and size."""
        expect(descriptor.get("mediaType") == media_type,
               f"{what} has media type {descriptor.get('mediaType')!r}, not {media_type!r}")
        algorithm, _, digest = descriptor["digest"].partition(":")
        expect(algorithm == "sha256", f"{what} has digest {descriptor['digest']!r}, not sha256")
        path = self.root / "blobs" / "sha256" / digest
        expect(path.is_file(), f"{what}'s blob {digest} is not in the layout")
        data = path.read_bytes()
        expect(hashlib.sha256(data).hexdigest() == digest,
               f"{what}'s blob {digest} holds other bytes")
        expect(len(data) == descriptor["size"],
               f"{what} says {descriptor['size']} bytes, its blob holds {len(data)}")
        return data


class Build:
    """What a build's facts.json says its image must be."""

    def __init__(self, folder, oci):
        self.folder = pathlib.Path(folder)
        self.facts = json.loads((self.folder / "facts.json").read_text())
        self.platform = self.facts["oci_platform"]
        if self.platform is None:
            return
        parts = self.platform.split("/")
        expect(len(parts) in (2, 3), f"{folder}/facts.json names the platform {self.platform!r}")
        self.os, self.architecture = parts[:2]
        self.variant = parts[2] if len(parts) == 3 else None
        created = datetime.datetime.fromtimestamp(self.facts["source_date_epoch"], datetime.timezone.utc)
        self.created = created.strftime("%Y-%m-%dT%H:%M:%SZ")
        # Both the manifest's annotations and the config's labels.
        run = subprocess.run([oci, "--labels", str(self.folder)], capture_output=True, text=True,
                             env=dict(os.environ, LC_ALL="C.UTF-8"), check=False)
        expect(run.returncode == 0, f"{oci} --labels {folder} failed: {run.stderr.strip()}")
        self.names = json.loads(run.stdout)
        expect(isinstance(self.names, dict) and self.names,
               f"{oci} --labels {folder} gave no names: {run.stdout!r}")
        # What the layer holds: a name at its top, a mode, and where the
        # bytes lie in the archive's top folder.
        program = self.facts["program"]
        self.files = {posixpath.basename(program): (0o755, program)}
        for notice in self.facts["notices"]:
            self.files[posixpath.basename(notice)] = (0o644, notice)
        (self.archive,) = self.facts["packages"]["TGZ"]
        self.entrypoint = ["/" + posixpath.basename(program)]

    def runner(self):
        """What runs the build's programs here, as its facts name it: the
        qemu-user that its configure found, or nothing for a native build."""
        return self.facts["emulator"]


def no_empty(document, what):
    """Every annotation and label in a document has a value."""
    maps = [("annotations", document.get("annotations", {}))]
    maps += [("annotations", m.get("annotations", {})) for m in document.get("manifests", [])]
    maps.append(("labels", (document.get("config") or {}).get("Labels") or {}))
    empty = sorted(key for _, found in maps for key, value in found.items() if value == "")
    expect(not empty, f"{what} has empty annotations or labels: {empty}")


def check_layout(layout, builds):
    """The layout as a whole: oci-layout, index.json, the image index, and
    no blob that nothing names or whose name is not its digest."""
    marker = json.loads((layout.root / "oci-layout").read_text())
    layout.validate(marker, "image-layout-schema.json", "oci-layout")
    top = json.loads((layout.root / "index.json").read_text())
    layout.validate(top, "image-index-schema.json", "index.json")
    no_empty(top, "index.json")
    expect(len(top["manifests"]) == 1, f"index.json names {len(top['manifests'])} entries, not 1")
    entry = top["manifests"][0]
    ref = entry.get("annotations", {}).get("org.opencontainers.image.ref.name")
    facts = builds[0].facts
    wanted = f"{facts['name']}:{facts['version']}"
    expect(ref == wanted, f"index.json names the image {ref!r}, not {wanted!r}")
    index = json.loads(layout.blob(entry, INDEX, "index.json's entry"))
    layout.validate(index, "image-index-schema.json", "the image index")
    no_empty(index, "the image index")
    expect(index.get("mediaType") == INDEX, f"the image index says media type {index.get('mediaType')!r}")
    platforms = ["/".join(filter(None, (m.get("platform", {}).get("os"), m.get("platform", {}).get("architecture"),
                                        m.get("platform", {}).get("variant")))) for m in index["manifests"]]
    wanted = sorted(build.platform for build in builds if build.platform is not None)
    expect(platforms == wanted, f"the image index has the platforms {platforms}, not {wanted} in C's order")
    named = {entry["digest"], *(m["digest"] for m in index["manifests"])}
    for m in index["manifests"]:
        manifest = json.loads(layout.blob(m, MANIFEST, "a manifest"))
        named.add(manifest["config"]["digest"])
        named.update(layer["digest"] for layer in manifest["layers"])
    present = {"sha256:" + p.name for p in (layout.root / "blobs" / "sha256").iterdir()}
    expect(present == named, f"blobs that nothing names: {sorted(present - named)}; "
           f"named and missing: {sorted(named - present)}")
    return index


def check_platform(layout, index, build, golden, work):
    entries = [m for m in index["manifests"]
               if m.get("platform", {}).get("os") == build.os
               and m.get("platform", {}).get("architecture") == build.architecture
               and m.get("platform", {}).get("variant") == build.variant]
    expect(len(entries) == 1, f"the image index has {len(entries)} manifests for it")
    manifest = json.loads(layout.blob(entries[0], MANIFEST, "its manifest"))
    layout.validate(manifest, "image-manifest-schema.json", "its manifest")
    no_empty(manifest, "its manifest")
    expect(manifest.get("mediaType") == MANIFEST, f"its manifest says media type {manifest.get('mediaType')!r}")
    annotations = manifest.get("annotations", {})
    expect(annotations == build.names, f"its manifest's annotations are {annotations}, not {build.names}")

    config = json.loads(layout.blob(manifest["config"], CONFIG, "its config"))
    layout.validate(config, "config-schema.json", "its config")
    no_empty(config, "its config")
    for key, value in (("os", build.os), ("architecture", build.architecture), ("variant", build.variant)):
        expect(config.get(key) == value, f"its config says {key} {config.get(key)!r}, not {value!r}")
    expect(config.get("created") == build.created, f"its config says created {config.get('created')!r}")
    settings = config.get("config", {})
    expect(settings.get("Labels") == build.names, f"its config's labels are {settings.get('Labels')}, "
           f"not {build.names}")
    expect(settings.get("Entrypoint") == build.entrypoint,
           f"its entrypoint is {settings.get('Entrypoint')!r}, not {build.entrypoint!r}")
    expect(len(manifest["layers"]) == 1, f"it has {len(manifest['layers'])} layers, not 1")
    compressed = layout.blob(manifest["layers"][0], LAYER, "its layer")

    layer = gzip.decompress(compressed)
    diff_id = "sha256:" + hashlib.sha256(layer).hexdigest()
    expect(config["rootfs"] == {"type": "layers", "diff_ids": [diff_id]},
           f"its config's rootfs {config['rootfs']} does not name its layer {diff_id}")

    # The layer's files, against those in the archive's one top folder.
    with tarfile.open(build.archive) as source:
        tops = {member.name.split("/")[0] for member in source.getmembers()}
        expect(len(tops) == 1, f"{build.archive} has {len(tops)} folders at its top, not 1")
        (top,) = tops
        sources = {file: source.extractfile(f"{top}/{path}").read()
                   for file, (_, path) in build.files.items()}
    epoch = build.facts["source_date_epoch"]
    with tarfile.open(fileobj=io.BytesIO(layer)) as tar:
        members = tar.getmembers()
        names = sorted(m.name for m in members)
        expect(names == sorted(build.files), f"its layer holds {names}, not {sorted(build.files)}")
        for member in members:
            mode = build.files[member.name][0]
            expect(member.isreg(), f"{member.name} in its layer is no plain file")
            # buildah's tar headers carry the file's type in the mode too.
            expect(member.mode & 0o7777 == mode,
                   f"{member.name} in its layer has mode {member.mode & 0o7777:o}, not {mode:o}")
            expect((member.uid, member.gid) == (0, 0),
                   f"{member.name} in its layer is owned by {member.uid}:{member.gid}, not 0:0")
            expect(member.mtime == epoch, f"{member.name} in its layer is dated {member.mtime}, not {epoch}")
            expect(tar.extractfile(member).read() == sources[member.name],
                   f"{member.name} in its layer differs from the one in {build.archive}")

    program = sources[build.entrypoint[0][1:]]
    expect(program[:4] == b"\x7fELF", "its program is no ELF file")
    path = pathlib.Path(work) / f"program-{build.platform.replace('/', '-')}"
    path.write_bytes(program)
    path.chmod(0o755)
    runner = build.runner()
    faults = listing_test.golden_faults("its program", runner + [str(path)], golden,
                                        files=f"oci-image.{build.platform}")
    expect(not faults, "\n".join(faults))
    return f"under {' '.join(runner)}" if runner else "natively"


def main():
    parser = argparse.ArgumentParser()
    for option in ("archive", "schemas", "golden", "oci"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("builds", nargs="+", metavar="BUILD")
    args = parser.parse_args()
    try:
        builds = [Build(folder, args.oci) for folder in args.builds]
    except (Failure, KeyError, ValueError, OSError) as error:
        print(f"oci_image_test: the builds' facts do not say what the image holds: {error!r}")
        return 1
    results = []
    with tempfile.TemporaryDirectory() as work:
        with tarfile.open(args.archive) as tar:
            # An image layout is files and folders alone, with no link.
            bad = [m.name for m in tar.getmembers() if not (m.isreg() or m.isdir())]
            if bad:
                print(f"oci_image_test: {args.archive} holds entries it should not: {bad}")
                return 1
            try:
                package_test.extract_tar(tar, os.path.join(work, "layout"))
            except package_test.UnsafeMember as error:
                print(f"oci_image_test: {args.archive} holds an entry it should not: {error}")
                return 1
        layout = Layout(os.path.join(work, "layout"), args.schemas)
        index = None
        try:
            index = check_layout(layout, builds)
            results.append(("layout", True, "oci-layout, index.json and the image index"))
        except (Failure, KeyError, ValueError) as error:
            results.append(("layout", False, str(error)))
        for build in builds:
            if build.platform is None:
                print(f"oci_image_test: {build.folder} has no OCI platform, and no image")
                continue
            if index is None:
                results.append((build.platform, False, "not checked: the layout failed"))
                continue
            try:
                how = check_platform(layout, index, build, args.golden, work)
                results.append((build.platform, True, "manifest and its annotations, config and its labels, "
                                f"layer; the listing {how}"))
            except (Failure, KeyError, ValueError, OSError) as error:
                results.append((build.platform, False, str(error)))
    for label, passed, detail in results:
        print(f"oci_image_test: {label} {'passed' if passed else 'FAILED'}: {detail}")
    failed = sum(not passed for _, passed, _ in results)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
