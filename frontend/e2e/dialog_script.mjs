// Writes the answers of the scripted dialog provider (TOBRIN_DIALOG_SCRIPT).
import fs from 'node:fs';

export function writeDialogScript(file, answers) {
  fs.writeFileSync(file, answers.map((a) => `${a.kind} ${a.answer}`).join('\n') + '\n');
}
