// Prints, as JSON, the token ids that @huggingface/tokenizers gives the texts on standard
// input (a JSON list) with the tokenizer files of a model folder, without special tokens.
// Usage: node tokenizer-reference.mjs <folder holding node_modules> <model folder> < texts.json
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(join(process.argv[2], 'package.json'));
const { Tokenizer } = require('@huggingface/tokenizers');
const folder = process.argv[3];
const tokenizer = new Tokenizer(JSON.parse(readFileSync(join(folder, 'tokenizer.json'), 'utf8')),
    JSON.parse(readFileSync(join(folder, 'tokenizer_config.json'), 'utf8')));
const texts = JSON.parse(readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify(texts.map((text) => tokenizer.encode(text, { add_special_tokens: false }).ids)));
