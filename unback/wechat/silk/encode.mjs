// Test fixtures: reads 16-bit little-endian mono PCM at 24000 Hz from
// standard input and writes it to standard output as a SILK voice.
import { encode } from 'silk-wasm';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const silk = await encode(Buffer.concat(chunks), 24000);
process.stdout.write(Buffer.from(silk.data.buffer, silk.data.byteOffset, silk.data.byteLength), () => process.exit(0));
