// Reads one SILK voice from standard input and writes it to standard output
// as 16-bit little-endian mono PCM at 24000 Hz. A failed decode exits 1.
import { decode } from 'silk-wasm';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
try {
  const pcm = await decode(Buffer.concat(chunks), 24000);
  process.stdout.write(Buffer.from(pcm.data.buffer, pcm.data.byteOffset, pcm.data.byteLength), () => process.exit(0));
} catch (e) {
  process.stderr.write(`silk decode: ${e}\n`);
  process.exit(1);
}
