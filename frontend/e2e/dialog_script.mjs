// Writes the answers of the scripted dialog provider (TOBRIN_DIALOG_SCRIPT):
// one JSON object per line, the n-th dialog takes the n-th answer.
import fs from 'node:fs';

export function writeDialogScript(file, answers) {
  fs.writeFileSync(file, answers.map((a) => JSON.stringify(a)).join('\n') + '\n');
}
