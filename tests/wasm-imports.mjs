// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

// Prints what a WebAssembly module imports, as the runtime that runs the
// WASI tests reads the module, a JSON object a line: {"module", "name",
// "kind"}.  JSON, because a module's names may hold any character.
//
//     node wasm-imports.mjs MODULE

import { readFileSync } from "node:fs";
import { argv } from "node:process";

const module = new WebAssembly.Module(readFileSync(argv[2]));
for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
  console.log(JSON.stringify({ module: from, name, kind }));
}
