// Makes the package's CommonJS entry from the ES modules, when the package is packed (npm's
// "prepack"): kelvane-client.cjs and verify-summary.cjs with their declarations (.d.cts), so
// that a CommonJS project (require, or TypeScript compiling to CommonJS) uses the very same
// code. The modules are written in a form this can turn over line by line: top-level
// "export const|function|class NAME" and "import { names } from "module";" only; anything
// else stops the packing rather than give a package whose two entries differ.
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const MODULES = ["kelvane-client", "verify-summary"];

function commonJs(name) {
  const exported = [];
  const lines = readFileSync(path.join(here, `${name}.js`), "utf8").split("\n").map((line, i) => {
    const declaration = line.match(/^export (const|let|function|async function|class) ([A-Za-z_$][\w$]*)/);
    if (declaration) {
      exported.push(declaration[2]);
      return line.slice("export ".length);
    }
    const imported = line.match(/^import \{([^}]*)\} from "([^"]+)";$/);
    if (imported) return `const {${imported[1]}} = require("${imported[2]}");`;
    if (/^\s*(export|import)\b/.test(line) || /\bimport\.meta\b/.test(line)) {
      throw new Error(`${name}.js line ${i + 1}: a form the CommonJS entry cannot take: ${line}`);
    }
    return line;
  });
  return `"use strict";\n// Made from ${name}.js when the package was packed: edit that file, not this one.\n` +
    `${lines.join("\n")}\nmodule.exports = { ${exported.join(", ")} };\n`;
}

for (const name of MODULES) {
  writeFileSync(path.join(here, `${name}.cjs`), commonJs(name));
  // The same declarations describe the CommonJS entry's exports; they refer to each other
  // by their CommonJS names.
  const declarations = readFileSync(path.join(here, `${name}.d.ts`), "utf8")
    .replace(/from "\.\/([\w-]+)\.js"/g, 'from "./$1.cjs"');
  writeFileSync(path.join(here, `${name}.d.cts`), declarations);
}
