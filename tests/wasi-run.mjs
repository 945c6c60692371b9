// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

// Runs a WASI command module under node's WASI, with the arguments and
// environment given to node and its standard streams, and exits with the
// module's status.
//
//     node --no-warnings wasi-run.mjs MODULE [ARG...]
//
// Where it cannot run the module to its exit (no module named, a file it
// cannot read, one that is no module or does not instantiate with WASI's
// imports, a module that traps or exports no _start, or any other error
// of node's), it says why on standard error and exits with status 2, so
// that its own failure never passes for the module's status.  Only the
// module's own exit status is passed on.

import { writeSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { argv, env, exit } from "node:process";
import { WASI } from "node:wasi";

const FAILED = 2;

function fail(why) {
  try {
    writeSync(2, `wasi-run.mjs: ${why}\n`);
  } catch {
    // With standard error closed the status alone says it.
  }
  exit(FAILED);
}

process.on("uncaughtException", (error) => fail(`node failed: ${error}`));

async function run(module, args) {
  if (module === undefined) {
    fail("no module given; usage: node --no-warnings wasi-run.mjs MODULE [ARG...]");
  }
  let bytes;
  try {
    bytes = await readFile(module);
  } catch (error) {
    fail(`cannot read ${module}: ${error.message}`);
  }
  // Node 20 and later demand the version, which node 18 ignores.  Node 18
  // has no getImportObject(), so the module gets the preview1 imports by
  // the name that it imports them from, which every version has as
  // wasiImport.
  const wasi = new WASI({ version: "preview1", args: [module, ...args], env, returnOnExit: true });
  const imports = { wasi_snapshot_preview1: wasi.wasiImport };
  let instance;
  try {
    ({ instance } = await WebAssembly.instantiate(bytes, imports));
  } catch (error) {
    fail(`${module} is not a module that instantiates with WASI's imports: ${error}`);
  }
  let status;
  try {
    status = wasi.start(instance);
  } catch (error) {
    fail(`${module} did not run to its exit: ${error}`);
  }
  exit(status);
}

run(argv[2], argv.slice(3)).catch((error) => fail(`node failed: ${error}`));
