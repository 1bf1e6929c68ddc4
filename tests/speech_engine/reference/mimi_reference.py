"""The Mimi decoder written with torch's functional ops: random weights under the real
tensor names and shapes, the one-pass decode, and whole-sequence forms of the streamed
decode (causal convolutions, transposed convolutions cut to T·stride columns, and the
transformer with a block-causal or no mask)."""
import math

import torch
import torch.nn.functional as F

from reference_layers import apply_rotary, causal_conv1d, rotary_tables

STAGES = [(512, 256, 12, 6, "model.2.convtr", "model.3.block"), (256, 128, 10, 5, "model.5.convtr", "model.6.block"),
          (128, 64, 8, 4, "model.8.convtr", "model.9.block")]
WIDTH = 512
HEADS = 8
LAYERS = 2


def random_mimi_weights(generator, absent_biases=("decoder.model.11.conv.bias",)):
    def rnd(*shape, fan_in=None, scale=1.0):
        fan = fan_in if fan_in is not None else (shape[-1] if len(shape) > 1 else 1)
        return torch.randn(*shape, generator=generator) * scale / math.sqrt(fan)

    w = {"quantizer.output_proj.weight": rnd(512, 32, 1, fan_in=32),
         "upsample.convtr.convtr.weight": rnd(512, 1, 32, fan_in=2)}
    for i in range(LAYERS):
        p = f"decoder_transformer.transformer.layers.{i}."
        for norm in ("norm1", "norm2"):
            w[p + norm + ".weight"] = 1.0 + rnd(WIDTH, scale=0.1)
            w[p + norm + ".bias"] = rnd(WIDTH, scale=0.1)
        w[p + "self_attn.in_proj.weight"] = rnd(3 * WIDTH, WIDTH)
        w[p + "self_attn.out_proj.weight"] = rnd(WIDTH, WIDTH)
        w[p + "linear1.weight"] = rnd(4 * WIDTH, WIDTH)
        w[p + "linear2.weight"] = rnd(WIDTH, 4 * WIDTH)
        w[p + "layer_scale_1.scale"] = rnd(WIDTH, scale=0.5)
        w[p + "layer_scale_2.scale"] = rnd(WIDTH, scale=0.5)

    def conv(name, cin, cout, k):
        w[f"decoder.{name}.weight"] = rnd(cout, cin, k, fan_in=cin * k)
        w[f"decoder.{name}.bias"] = rnd(cout, scale=0.1)

    conv("model.0.conv", 512, 512, 7)
    for cin, cout, k, s, convtr, block in STAGES:
        w[f"decoder.{convtr}.weight"] = rnd(cin, cout, k, fan_in=cin * k / s)
        w[f"decoder.{convtr}.bias"] = rnd(cout, scale=0.1)
        conv(block + ".1.conv", cout, cout // 2, 3)
        conv(block + ".3.conv", cout // 2, cout, 1)
    conv("model.11.conv", 64, 1, 3)
    for name in absent_biases:
        del w[name]
    return {"mimi." + name: t.float().contiguous() for name, t in w.items()}


class MimiReference:
    def __init__(self, weights):
        self.w = {name[len("mimi."):]: t for name, t in weights.items() if name.startswith("mimi.")}
        self.cos, self.sin = rotary_tables(WIDTH // HEADS, 8192)

    def bias(self, name):
        return self.w.get(name + ".bias")

    def transformer(self, x, mask):
        b, t, _ = x.shape
        for i in range(LAYERS):
            p = f"decoder_transformer.transformer.layers.{i}."
            h = F.layer_norm(x, (WIDTH,), self.w[p + "norm1.weight"], self.w[p + "norm1.bias"], 1e-5)
            qkv = F.linear(h, self.w[p + "self_attn.in_proj.weight"]).reshape(b, t, 3, HEADS, WIDTH // HEADS)
            q = apply_rotary(qkv[:, :, 0], self.cos[:t], self.sin[:t])
            k = apply_rotary(qkv[:, :, 1], self.cos[:t], self.sin[:t])
            v = qkv[:, :, 2]
            q, k, v = q.transpose(1, 2), k.transpose(1, 2), v.transpose(1, 2)
            scores = torch.matmul(q, k.transpose(-1, -2)) / 8.0
            if mask is not None:
                scores = scores.masked_fill(mask, float("-inf"))
            a = torch.matmul(torch.softmax(scores, dim=-1), v).transpose(1, 2).reshape(b, t, WIDTH)
            x1 = x + F.linear(a, self.w[p + "self_attn.out_proj.weight"]) * self.w[p + "layer_scale_1.scale"]
            n2 = F.layer_norm(x1, (WIDTH,), self.w[p + "norm2.weight"], self.w[p + "norm2.bias"], 1e-5)
            m = F.linear(F.gelu(F.linear(n2, self.w[p + "linear1.weight"]), approximate="none"),
                         self.w[p + "linear2.weight"])
            x = x1 + m * self.w[p + "layer_scale_2.scale"]
        return x

    def convtr_one_pass(self, name, x, stride, groups=1):
        weight = self.w[name + ".weight"]
        k = weight.shape[-1]
        return F.conv_transpose1d(x, weight, self.bias(name), stride=stride, padding=(k - stride) // 2,
                                  output_padding=(k - stride) % 2, groups=groups)

    def convtr_streamed(self, name, x, stride, groups=1):
        y = F.conv_transpose1d(x, self.w[name + ".weight"], self.bias(name), stride=stride, groups=groups)
        return y[..., :x.shape[-1] * stride]

    def seanet(self, x, streamed):
        conv = lambda name, h: causal_conv1d(h, self.w[f"decoder.{name}.weight"], self.bias(f"decoder.{name}"))
        x = F.elu(conv("model.0.conv", x))
        for cin, cout, k, s, convtr, block in STAGES:
            name = f"decoder.{convtr}"
            x = self.convtr_streamed(name, x, s) if streamed else self.convtr_one_pass(name, x, s)
            h = conv(block + ".3.conv", F.elu(conv(block + ".1.conv", F.elu(x))))
            x = F.elu(x + h)
        return conv("model.11.conv", x)

    def one_pass(self, latents):
        x = F.conv1d(latents.transpose(1, 2), self.w["quantizer.output_proj.weight"])
        x = self.convtr_one_pass("upsample.convtr.convtr", x, 16, groups=WIDTH)
        x = self.transformer(x.transpose(1, 2), None).transpose(1, 2)
        return self.seanet(x, streamed=False)[:, 0]

    def streamed(self, latents, block_causal):
        frames = latents.shape[1]
        x = F.conv1d(latents.transpose(1, 2), self.w["quantizer.output_proj.weight"])
        x = self.convtr_streamed("upsample.convtr.convtr", x, 16, groups=WIDTH)
        mask = None
        if block_causal:
            frame_of = torch.arange(16 * frames) // 16
            mask = frame_of.unsqueeze(0) > frame_of.unsqueeze(1)
        x = self.transformer(x.transpose(1, 2), mask).transpose(1, 2)
        return self.seanet(x, streamed=True)[:, 0]
