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
// a path that is no regular file, such as a FIFO, a directory or a device,
// a file it cannot read, one that is no module or does not instantiate
// with WASI's imports, a module that traps or exports no _start, or any
// other error of node's), it says why on standard error and exits with
// status 2, so that its own failure never passes for the module's status.
// Only the module's own exit status is passed on, whether the module exits
// in _start or in its start function, as it instantiates.  A status above
// 255 is one that no process can carry: its low byte would pass for
// another status, 256 for a success, so the runner says so and exits with
// 2 instead.

import { constants, writeSync } from "node:fs";
import { open } from "node:fs/promises";
import process, { argv, env, exit } from "node:process";
import { fileURLToPath } from "node:url";

const FAILED = 2;
const LARGEST = 255;
const USAGE = "usage: node sequence-listing.mjs [--module MODULE] [ARG...]";

function fail(why) {
  try {
    writeSync(2, `sequence-listing.mjs: ${why}\n`);
  } catch {
    // With standard error closed the status alone says it.
  }
  exit(FAILED);
}

// String() rather than a template, which throws on a symbol, which is
// what node's own proc_exit throws.
process.on("uncaughtException", (error) => fail(`node failed: ${String(error)}`));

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
  const bytes = await read(module);
  const { WASI } = await import("node:wasi");
  // Node 20 and later demand the version, which node 18 ignores.  Node 18
  // has no getImportObject(), so the module gets the preview1 imports by
  // the name that it imports them from, which every version has as
  // wasiImport.
  const wasi = new WASI({ version: "preview1", args: [module, ...args], env, returnOnExit: true });
  // The module's proc_exit is the runner's own, which throws an Exit that
  // the runner knows.  Node's throws a symbol of its own and keeps the
  // status where only its wasi.start() looks, which a module that exits
  // in its start function, as it instantiates, never reaches.
  const proc_exit = (status) => {
    throw new Exit(status >>> 0);
  };
  const imports = { wasi_snapshot_preview1: { ...wasi.wasiImport, proc_exit } };
  let instance;
  try {
    ({ instance } = await WebAssembly.instantiate(bytes, imports));
  } catch (error) {
    if (error instanceof Exit) {
      exited(module, error.status);
    }
    fail(`${module} is not a module that instantiates with WASI's imports: ${String(error)}`);
  }
  try {
    wasi.start(instance);
  } catch (error) {
    if (error instanceof Exit) {
      exited(module, error.status);
    }
    fail(`${module} did not run to its exit: ${String(error)}`);
  }
  // A _start that returns is an exit with status 0.
  exited(module, 0);
}

// What the runner's proc_exit throws, to leave the module's code at once.
class Exit {
  constructor(status) {
    this.status = status;
  }
}

// The module's bytes.  A FIFO would keep the runner waiting for a writer,
// and a device may never end, so the path is opened without waiting and
// refused unless it is a regular file, before anything is read.
async function read(module) {
  let file;
  try {
    file = await open(module, constants.O_RDONLY | (constants.O_NONBLOCK ?? 0));
  } catch (error) {
    fail(`cannot read ${module}: ${error.message}`);
  }
  try {
    const stat = await file.stat();
    if (!stat.isFile()) {
      fail(`${module} is ${kind(stat)}; the runner reads a module only from a regular file`);
    }
    return await file.readFile();
  } catch (error) {
    fail(`cannot read ${module}: ${error.message}`);
  } finally {
    await file.close();
  }
}

function kind(stat) {
  const kinds = [["FIFO", stat.isFIFO()], ["directory", stat.isDirectory()],
    ["character device", stat.isCharacterDevice()], ["block device", stat.isBlockDevice()],
    ["socket", stat.isSocket()]];
  const found = kinds.find(([, is]) => is);
  return found ? `a ${found[0]}, not a regular file` : "not a regular file";
}

// Exits with the module's status, or says that no process can carry it.
function exited(module, status) {
  if (status > LARGEST) {
    fail(`${module} exited with status ${status}, which no process status can carry`);
  }
  exit(status);
}

run(argv.slice(2)).catch((error) => fail(`node failed: ${String(error)}`));
