// Checks the README's table of service settings against what `tavu-service --help` prints, both ways:
// every option of --help has a row that names the option and its environment variable, and every
// option and variable in the table is one that --help prints. Run by CTest:
//
//   node service/readme_settings_check.mjs <tavu-service> <README.md>
//
// Ends 0 when they agree, 1 with the differences on standard error.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

// --help: "  --name[ <value>]" then its text, then "      env VARIABLE[, default …]".
function helpOptions(help) {
  const options = [];
  let current = null;
  for (const line of help.split('\n')) {
    const opt = /^ {2}--([a-z0-9-]+)\b/.exec(line);
    if (opt) {
      current = opt[1] === 'help' ? null : { name: opt[1], env: '' };
      if (current) options.push(current);
      continue;
    }
    const env = /^ {6}env ([A-Z][A-Z0-9_]*)/.exec(line);
    if (env && current && !current.env) current.env = env[1];
  }
  return options;
}

// The rows of the README's table whose header begins "| Option | Variable": the options (`--name`)
// of the first cell and the variables (`TAVU_…`) of the second.
function readmeRows(readme) {
  const rows = [];
  let inTable = false;
  for (const line of readme.split('\n')) {
    if (/^\|\s*Option\s*\|\s*Variable\s*\|/.test(line)) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (!line.startsWith('|')) {
      if (rows.length) break;
      continue;
    }
    const cells = line.split('|').slice(1, -1);
    if (cells.every((c) => /^\s*:?-+:?\s*$/.test(c))) continue; // the rule under the header
    rows.push({
      options: [...(cells[0] ?? '').matchAll(/--([a-z0-9-]+)/g)].map((m) => m[1]),
      vars: [...(cells[1] ?? '').matchAll(/\b([A-Z][A-Z0-9]*_[A-Z0-9_]+)\b/g)].map((m) => m[1]),
    });
  }
  return rows;
}

// The differences between --help and the table, as lines of text; none when they agree.
function differences(options, rows) {
  const out = [];
  if (options.length === 0) out.push('--help printed no options');
  if (rows.length === 0) out.push('the README has no "| Option | Variable |" table');
  for (const o of options) {
    const row = rows.find((r) => r.options.includes(o.name));
    if (!row) out.push(`--${o.name} (${o.env}) is missing from the README's table`);
    else if (o.env && !row.vars.includes(o.env)) out.push(`--${o.name}: its row does not name ${o.env}`);
  }
  const names = new Set(options.map((o) => o.name));
  const envs = new Set(options.map((o) => o.env));
  for (const r of rows) {
    for (const n of r.options) if (!names.has(n)) out.push(`the README names --${n}, which --help does not print`);
    for (const v of r.vars) if (!envs.has(v)) out.push(`the README names ${v}, which --help does not print`);
  }
  return out;
}

const [exe, readmePath] = process.argv.slice(2);
if (!exe || !readmePath) {
  console.error('usage: node readme_settings_check.mjs <tavu-service> <README.md>');
  process.exit(2);
}
const help = execFileSync(exe, ['--help'], { encoding: 'utf8' });
const diff = differences(helpOptions(help), readmeRows(readFileSync(readmePath, 'utf8')));
if (diff.length) {
  console.error(`README.md and tavu-service --help disagree:\n  ${diff.join('\n  ')}`);
  process.exit(1);
}
console.log(`README.md names all ${helpOptions(help).length} options of tavu-service --help`);
