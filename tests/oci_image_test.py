# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

"""Checks the release's OCI image archive, sequence-listing-VERSION-oci.tar:
its layout, its index, and for each platform a case of its own: the
manifest and config, valid against the OCI image schemas and naming
their blobs by digest and size, and the layer, which must hold exactly
the program and its notices, with their modes, and whose program must
print the golden listing with status 1, natively or under qemu-user.

    python3 tests/oci_image_test.py --archive TAR --packages FOLDER
        --schemas DIR --golden FILE --version V --revision R --epoch E --url U

FOLDER holds the Linux .tar.gz archives that the image was made from, whose
notices the layers must hold byte for byte.
"""

import argparse
import datetime
import gzip
import hashlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import urllib.parse

import jsonschema

# The platform of each image, the archive it comes from, the ELF machine
# of its program and how it runs here.
PLATFORMS = [
    # (architecture, variant, archive's architecture, e_machine, runner)
    ("amd64", None, "x86_64", 62, None),
    ("386", None, "i686", 3, "qemu-i386-static"),
    ("arm", "v7", "armhf", 40, "qemu-arm-static"),
    ("arm64", None, "aarch64", 183, "qemu-aarch64-static"),
    ("s390x", None, "s390x", 22, "qemu-s390x-static"),
    ("ppc64le", None, "ppc64le", 21, "qemu-ppc64le-static"),
]

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"

# What each layer holds: name, mode, and where its bytes come from.
LAYER_FILES = {
    "sequence-listing": (0o755, "bin/sequence-listing"),
    "LICENSE": (0o644, "share/doc/sequence-listing/LICENSE"),
    "COPYRIGHT.musl": (0o644, "share/doc/sequence-listing/COPYRIGHT.musl"),
}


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


def check_layout(layout, args):
    """The layout as a whole: oci-layout, index.json, the image index, and
    no blob that nothing names or whose name is not its digest."""
    marker = json.loads((layout.root / "oci-layout").read_text())
    layout.validate(marker, "image-layout-schema.json", "oci-layout")
    top = json.loads((layout.root / "index.json").read_text())
    layout.validate(top, "image-index-schema.json", "index.json")
    expect(len(top["manifests"]) == 1, f"index.json names {len(top['manifests'])} entries, not 1")
    entry = top["manifests"][0]
    ref = entry.get("annotations", {}).get("org.opencontainers.image.ref.name")
    expect(ref == f"sequence-listing:{args.version}",
           f"index.json names the image {ref!r}, not 'sequence-listing:{args.version}'")
    index = json.loads(layout.blob(entry, INDEX, "index.json's entry"))
    layout.validate(index, "image-index-schema.json", "the image index")
    expect(index.get("mediaType") == INDEX, f"the image index says media type {index.get('mediaType')!r}")
    platforms = [(m.get("platform", {}).get("os"), m.get("platform", {}).get("architecture"),
                  m.get("platform", {}).get("variant")) for m in index["manifests"]]
    wanted = [("linux", arch, variant) for arch, variant, *_ in PLATFORMS]
    expect(sorted(platforms, key=str) == sorted(wanted, key=str),
           f"the image index has the platforms {platforms}, not {wanted}")
    named = {entry["digest"], *(m["digest"] for m in index["manifests"])}
    for m in index["manifests"]:
        manifest = json.loads(layout.blob(m, MANIFEST, "a manifest"))
        named.add(manifest["config"]["digest"])
        named.update(layer["digest"] for layer in manifest["layers"])
    present = {"sha256:" + p.name for p in (layout.root / "blobs" / "sha256").iterdir()}
    expect(present == named, f"blobs that nothing names: {sorted(present - named)}; "
           f"named and missing: {sorted(named - present)}")
    return index


def check_platform(layout, index, platform, args, work):
    arch, variant, archive_arch, machine, runner = platform
    entries = [m for m in index["manifests"]
               if m.get("platform", {}).get("architecture") == arch
               and m.get("platform", {}).get("variant") == variant]
    expect(len(entries) == 1, f"the image index has {len(entries)} manifests for it")
    manifest = json.loads(layout.blob(entries[0], MANIFEST, "its manifest"))
    layout.validate(manifest, "image-manifest-schema.json", "its manifest")
    expect(manifest.get("mediaType") == MANIFEST, f"its manifest says media type {manifest.get('mediaType')!r}")
    created = datetime.datetime.fromtimestamp(int(args.epoch), datetime.timezone.utc)
    wanted = {
        "org.opencontainers.image.title": "sequence-listing",
        "org.opencontainers.image.version": args.version,
        "org.opencontainers.image.revision": args.revision,
        "org.opencontainers.image.created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "org.opencontainers.image.url": args.url,
        "org.opencontainers.image.source": args.url,
    }
    annotations = manifest.get("annotations", {})
    for key, value in wanted.items():
        expect(annotations.get(key) == value, f"its {key} is {annotations.get(key)!r}, not {value!r}")
    licenses = annotations.get("org.opencontainers.image.licenses", "")
    expect(licenses.split(" AND ")[0] == "MIT", f"its licenses, {licenses!r}, do not start with MIT")

    config = json.loads(layout.blob(manifest["config"], CONFIG, "its config"))
    layout.validate(config, "config-schema.json", "its config")
    for key, value in (("os", "linux"), ("architecture", arch), ("variant", variant)):
        expect(config.get(key) == value, f"its config says {key} {config.get(key)!r}, not {value!r}")
    expect(config.get("created") == wanted["org.opencontainers.image.created"],
           f"its config says created {config.get('created')!r}")
    expect(config.get("config", {}).get("Entrypoint") == ["/sequence-listing"],
           f"its entrypoint is {config.get('config', {}).get('Entrypoint')!r}")
    expect(len(manifest["layers"]) == 1, f"it has {len(manifest['layers'])} layers, not 1")
    compressed = layout.blob(manifest["layers"][0], LAYER, "its layer")

    layer = gzip.decompress(compressed)
    diff_id = "sha256:" + hashlib.sha256(layer).hexdigest()
    expect(config["rootfs"] == {"type": "layers", "diff_ids": [diff_id]},
           f"its config's rootfs {config['rootfs']} does not name its layer {diff_id}")

    # The layer's files, against the archive's.
    name = f"sequence-listing-{args.version}-Linux-{archive_arch}"
    with tarfile.open(pathlib.Path(args.packages) / f"{name}.tar.gz") as source:
        sources = {file: source.extractfile(f"{name}/{path}").read()
                   for file, (_, path) in LAYER_FILES.items()}
    with tarfile.open(fileobj=io.BytesIO(layer)) as tar:
        members = tar.getmembers()
        names = sorted(m.name for m in members)
        expect(names == sorted(LAYER_FILES), f"its layer holds {names}, not {sorted(LAYER_FILES)}")
        for member in members:
            mode = LAYER_FILES[member.name][0]
            expect(member.isreg(), f"{member.name} in its layer is no plain file")
            expect(member.mode == mode, f"{member.name} in its layer has mode {member.mode:o}, not {mode:o}")
            expect((member.uid, member.gid) == (0, 0),
                   f"{member.name} in its layer is owned by {member.uid}:{member.gid}, not 0:0")
            expect(member.mtime == int(args.epoch), f"{member.name} in its layer is dated {member.mtime}")
            expect(tar.extractfile(member).read() == sources[member.name],
                   f"{member.name} in its layer differs from the one in {name}.tar.gz")

    program = sources["sequence-listing"]
    expect(program[:4] == b"\x7fELF", "its program is no ELF file")
    order = "big" if program[5] == 2 else "little"
    found = int.from_bytes(program[18:20], order)
    expect(found == machine, f"its program is for ELF machine {found}, not {machine}")
    path = pathlib.Path(work) / f"sequence-listing-{arch}"
    path.write_bytes(program)
    path.chmod(0o755)
    command = [str(path)] if runner is None else [shutil.which(runner) or runner, str(path)]
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    golden = pathlib.Path(args.golden).read_bytes()
    expect(run.returncode == 1, f"its program exited with {run.returncode}, not 1")
    expect(run.stderr == b"", f"its program wrote to standard error: {run.stderr!r}")
    expect(run.stdout == golden, f"its program printed {len(run.stdout)} bytes that are not the "
           f"{len(golden)} of {args.golden}")
    return "natively" if runner is None else f"under {runner}"


def main():
    parser = argparse.ArgumentParser()
    for option in ("archive", "packages", "schemas", "golden", "version", "revision", "epoch", "url"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    results = []
    with tempfile.TemporaryDirectory() as work:
        with tarfile.open(args.archive) as tar:
            bad = [m.name for m in tar.getmembers()
                   if not (m.isreg() or m.isdir()) or m.name.startswith("/") or ".." in m.name.split("/")]
            if bad:
                print(f"oci_image_test: {args.archive} holds entries it should not: {bad}")
                return 1
            tar.extractall(os.path.join(work, "layout"))
        layout = Layout(os.path.join(work, "layout"), args.schemas)
        index = None
        try:
            index = check_layout(layout, args)
            results.append(("layout", True, "oci-layout, index.json and the image index"))
        except (Failure, KeyError, ValueError) as error:
            results.append(("layout", False, str(error)))
        for platform in PLATFORMS:
            label = "linux/" + platform[0] + (f"/{platform[1]}" if platform[1] else "")
            if index is None:
                results.append((label, False, "not checked: the layout failed"))
                continue
            try:
                how = check_platform(layout, index, platform, args, work)
                results.append((label, True, f"manifest, config and layer; the listing {how}"))
            except (Failure, KeyError, ValueError, OSError, subprocess.TimeoutExpired) as error:
                results.append((label, False, str(error)))
    for label, passed, detail in results:
        print(f"oci_image_test: {label} {'passed' if passed else 'FAILED'}: {detail}")
    failed = sum(not passed for _, passed, _ in results)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
