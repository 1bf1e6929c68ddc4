// Prints, as JSON, what the Idefics3 processor of @huggingface/transformers makes of the
// generated pictures named on standard input: the tile grid, the pixel values (tiles,
// then rows, columns and channels) and the prompt with its image tokens expanded.
//
// Input: {"config": preprocessor settings, "image_seq_len": n, "prompt": text with one
//         "<image>", "cases": [{"width", "height", "pixels": false to leave them out}]}.
// Usage: node idefics3-reference.mjs <folder holding node_modules> < input.json
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(join(process.argv[2], 'package.json'));
const { Idefics3ImageProcessor, Idefics3Processor, RawImage } = require('@huggingface/transformers');

const input = JSON.parse(readFileSync(0, 'utf8'));

function gradient(width, height) {
    const data = new Uint8ClampedArray(width * height * 3);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const at = (y * width + x) * 3;
            data[at] = Math.floor((x * 255) / Math.max(width - 1, 1));
            data[at + 1] = Math.floor((y * 255) / Math.max(height - 1, 1));
            data[at + 2] = Math.floor(((x + y) * 255) / Math.max(width + height - 2, 1));
        }
    }
    return new RawImage(data, width, height, 3);
}

// The processor expands "<image>" in the text and hands the result to its tokenizer;
// this one gives the text back.
const tokenizer = (texts) => ({ prompt: texts[0] });
const imageProcessor = new Idefics3ImageProcessor(input.config);
const processor = new Idefics3Processor({ image_seq_len: input.image_seq_len },
    { image_processor: imageProcessor, tokenizer });
const out = [];
for (const c of input.cases) {
    const result = await processor(input.prompt, gradient(c.width, c.height));
    const [, tiles, channels, height, width] = result.pixel_values.dims;
    const planar = result.pixel_values.data;
    // Grey levels back from the normalised values (mean and std 0.5), interleaved.
    const pixels = c.pixels === false ? [] : new Array(tiles * height * width * channels);
    for (let t = 0; t < tiles && pixels.length; ++t)
        for (let ch = 0; ch < channels; ++ch)
            for (let i = 0; i < height * width; ++i)
                pixels[(t * height * width + i) * channels + ch] =
                    Math.round((planar[(t * channels + ch) * height * width + i] * 0.5 + 0.5) * 255);
    out.push({ tiles, height, width, rows: result.rows[0][0], cols: result.cols[0][0], pixels, prompt: result.prompt });
}
process.stdout.write(JSON.stringify(out));
