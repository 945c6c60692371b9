#!/usr/bin/env node

// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

// Runs the program's WASI command module, sequence-listing.wasm beside this
// file, under node's WASI (node 18 and later), with the arguments and
// environment given to node and its standard streams, and exits with the
// module's status.  npm installs it as the command sequence-listing.
//
//     node sequence-listing.mjs [ARG...]
//     node sequence-listing.mjs --module MODULE [ARG...]
//
// The second runs another module, as the build's tests run the one that
// they built.  The program takes no options, so the first word is free
// for this one.
//
// Where it cannot run the module to its exit (--module without a module,
// a file it cannot read, one that is no module or does not instantiate
// with WASI's imports, a module that traps or exports no _start, or any
// other error of node's), it says why on standard error and exits with
// status 2, so that its own failure never passes for the module's status.
// Only the module's own exit status is passed on.

import { writeSync } from "node:fs";
import { readFile } from "node:fs/promises";
import process, { argv, env, exit } from "node:process";
import { fileURLToPath } from "node:url";

const FAILED = 2;
const USAGE = "usage: node sequence-listing.mjs [--module MODULE] [ARG...]";

function fail(why) {
  try {
    writeSync(2, `sequence-listing.mjs: ${why}\n`);
  } catch {
    // With standard error closed the status alone says it.
  }
  exit(FAILED);
}

process.on("uncaughtException", (error) => fail(`node failed: ${error}`));

// Node warns on standard error, as it loads node:wasi, that its WASI is
// experimental, which would put a line of node's among the program's
// output.  That warning alone is dropped: every other goes to the
// listeners that node had set, which print it as node does, or not at all
// under --no-warnings.  So node:wasi is imported only once this listener
// is in place.
const listeners = process.listeners("warning");
process.removeAllListeners("warning");
process.on("warning", (warning) => {
  if (warning.name === "ExperimentalWarning" && String(warning.message).startsWith("WASI ")) {
    return;
  }
  for (const listener of listeners) {
    listener.call(process, warning);
  }
});

async function run(words) {
  let module = fileURLToPath(new URL("sequence-listing.wasm", import.meta.url));
  let args = words;
  if (words[0] === "--module") {
    if (words.length < 2) {
      fail(`--module names no module; ${USAGE}`);
    }
    [, module, ...args] = words;
  }
  let bytes;
  try {
    bytes = await readFile(module);
  } catch (error) {
    fail(`cannot read ${module}: ${error.message}`);
  }
  const { WASI } = await import("node:wasi");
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

run(argv.slice(2)).catch((error) => fail(`node failed: ${error}`));
