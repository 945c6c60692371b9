// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

// Runs a WASI command module under node's WASI, with the arguments and
// environment given to node and its standard streams, and exits with the
// module's status.
//
//     node --no-warnings wasi-run.mjs MODULE [ARG...]

import { readFile } from "node:fs/promises";
import { argv, env, exit } from "node:process";
import { WASI } from "node:wasi";

const [module, ...args] = argv.slice(2);
// Node 20 and later demand the version, which node 18 ignores.  Node 18 has
// no getImportObject(), so the module gets the preview1 imports by the name
// that it imports them from, which every version has as wasiImport.
const wasi = new WASI({ version: "preview1", args: [module, ...args], env, returnOnExit: true });
const imports = { wasi_snapshot_preview1: wasi.wasiImport };
const { instance } = await WebAssembly.instantiate(await readFile(module), imports);
exit(wasi.start(instance));
