"""A FlowLM with its flow-matching head written with torch's functional ops: random
weights under the real tensor names, and the generation loop at a given temperature."""
import math

import torch
import torch.nn.functional as F

from reference_layers import attention, rotary_tables

EOS_THRESHOLD = -4.0


def random_flowlm_weights(config, generator):
    """Tensors named as in the model file, "flow_lm." prefix included."""
    d, h, v, lat = config["d_model"], config["hidden_dim"], config["vocab_size"], config["latent_dim"]
    fw = config["flow_width"]

    def rnd(*shape, scale=None):
        fan_in = shape[-1] if len(shape) > 1 else 1
        return torch.randn(*shape, generator=generator) * (scale if scale is not None else 1.0 / math.sqrt(fan_in))

    w = {"conditioner.embed.weight": rnd(v, d, scale=1.0)}
    for i in range(config["num_layers"]):
        p = f"transformer.layers.{i}."
        w[p + "self_attn.in_proj.weight"] = rnd(3 * d, d)
        w[p + "self_attn.out_proj.weight"] = rnd(d, d)
        w[p + "linear1.weight"] = rnd(h, d)
        w[p + "linear2.weight"] = rnd(d, h)
        for norm in ("norm1", "norm2"):
            w[p + norm + ".weight"] = 1.0 + 0.1 * rnd(d, scale=1.0)
            w[p + norm + ".bias"] = 0.1 * rnd(d, scale=1.0)
    w["out_norm.weight"] = 1.0 + 0.1 * rnd(d, scale=1.0)
    w["out_norm.bias"] = 0.1 * rnd(d, scale=1.0)
    w["input_linear.weight"] = rnd(d, lat)
    w["out_eos.weight"] = rnd(1, d, scale=0.3)
    w["out_eos.bias"] = torch.zeros(1)
    w["emb_mean"] = rnd(lat, scale=0.5)
    w["emb_std"] = 1.0 + 0.2 * rnd(lat, scale=1.0).abs()
    w["bos_emb"] = rnd(lat, scale=1.0)
    f = "flow_net."
    w[f + "cond_embed.weight"] = rnd(fw, d)
    w[f + "cond_embed.bias"] = 0.1 * rnd(fw, scale=1.0)
    w[f + "input_proj.weight"] = rnd(fw, lat)
    w[f + "input_proj.bias"] = 0.1 * rnd(fw, scale=1.0)
    for t in range(2):
        p = f + f"time_embed.{t}."
        w[p + "freqs"] = torch.exp(-math.log(10000.0) * torch.arange(128, dtype=torch.float32) / 128)
        w[p + "mlp.0.weight"] = rnd(fw, 256)
        w[p + "mlp.0.bias"] = 0.1 * rnd(fw, scale=1.0)
        w[p + "mlp.2.weight"] = rnd(fw, fw)
        w[p + "mlp.2.bias"] = 0.1 * rnd(fw, scale=1.0)
        w[p + "mlp.3.alpha"] = 1.0 + 0.1 * rnd(fw, scale=1.0)
    for b in range(config["flow_res_blocks"]):
        p = f + f"res_blocks.{b}."
        w[p + "in_ln.weight"] = 1.0 + 0.1 * rnd(fw, scale=1.0)
        w[p + "in_ln.bias"] = 0.1 * rnd(fw, scale=1.0)
        w[p + "mlp.0.weight"] = rnd(fw, fw)
        w[p + "mlp.0.bias"] = 0.1 * rnd(fw, scale=1.0)
        w[p + "mlp.2.weight"] = rnd(fw, fw)
        w[p + "mlp.2.bias"] = 0.1 * rnd(fw, scale=1.0)
        w[p + "adaLN_modulation.1.weight"] = rnd(3 * fw, fw, scale=0.3 / math.sqrt(fw))
        w[p + "adaLN_modulation.1.bias"] = 0.1 * rnd(3 * fw, scale=1.0)
    w[f + "final_layer.adaLN_modulation.1.weight"] = rnd(2 * fw, fw, scale=0.3 / math.sqrt(fw))
    w[f + "final_layer.adaLN_modulation.1.bias"] = 0.1 * rnd(2 * fw, scale=1.0)
    w[f + "final_layer.linear.weight"] = rnd(lat, fw)
    w[f + "final_layer.linear.bias"] = 0.1 * rnd(lat, scale=1.0)
    return {"flow_lm." + name: tensor.float().contiguous() for name, tensor in w.items()}


class FlowLMReference:
    def __init__(self, config, weights):
        self.c = config
        self.w = {name[len("flow_lm."):]: t for name, t in weights.items() if name.startswith("flow_lm.")}
        self.tables = rotary_tables(config["d_model"] // config["num_heads"], config["max_seq_len"])

    def linear(self, name, x, bias=True):
        return F.linear(x, self.w[name + ".weight"], self.w.get(name + ".bias") if bias else None)

    def layer(self, i, x, cache):
        p = f"transformer.layers.{i}."
        d = self.c["d_model"]
        h = F.layer_norm(x, (d,), self.w[p + "norm1.weight"], self.w[p + "norm1.bias"], self.c["norm_eps"])
        past_k, past_v = cache[i]
        offset = 0 if past_k is None else past_k.shape[2]
        a, k, v = attention(h, self.w[p + "self_attn.in_proj.weight"], self.w[p + "self_attn.out_proj.weight"],
                            self.c["num_heads"], True, self.tables, offset, past_k, past_v)
        cache[i] = (k, v)
        x1 = x + a
        n2 = F.layer_norm(x1, (d,), self.w[p + "norm2.weight"], self.w[p + "norm2.bias"], self.c["norm_eps"])
        m = F.linear(F.gelu(F.linear(n2, self.w[p + "linear1.weight"]), approximate="none"),
                     self.w[p + "linear2.weight"])
        return x1 + m

    def layers(self, x, cache):
        for i in range(self.c["num_layers"]):
            x = self.layer(i, x, cache)
        return x

    def time_embed(self, index, t):
        p = f"flow_net.time_embed.{index}."
        angles = t.reshape(-1, 1) * self.w[p + "freqs"].reshape(1, -1)
        e = torch.cat([torch.cos(angles), torch.sin(angles)], dim=-1)
        h = self.linear(p + "mlp.2", F.silu(self.linear(p + "mlp.0", e)))
        var = h.var(dim=-1, keepdim=True, unbiased=True)
        return h / torch.sqrt(var + 1e-5) * self.w[p + "mlp.3.alpha"]

    def flow(self, cond, steps, temperature, noise=None):
        fw = self.c["flow_width"]
        c = self.linear("flow_net.cond_embed", cond)
        b, t, _ = cond.shape
        x = torch.zeros(b, t, self.c["latent_dim"]) if noise is None else noise
        if temperature > 0 and noise is None:
            x = torch.randn(b, t, self.c["latent_dim"]) * math.sqrt(temperature)
        n = float(steps)
        for i in range(steps):
            s = torch.tensor([i / n], dtype=torch.float32).repeat(b)
            tt = torch.tensor([(i + 1) / n], dtype=torch.float32).repeat(b)
            h = self.linear("flow_net.input_proj", x)
            a = (self.time_embed(0, s) + self.time_embed(1, tt)) * 0.5
            k = c + a.unsqueeze(1)
            for blk in range(self.c["flow_res_blocks"]):
                p = f"flow_net.res_blocks.{blk}."
                shift, scale, gate = self.linear(p + "adaLN_modulation.1", F.silu(k)).chunk(3, dim=-1)
                hh = F.layer_norm(h, (fw,), self.w[p + "in_ln.weight"], self.w[p + "in_ln.bias"], 1e-6)
                hh = hh * (1 + scale) + shift
                hh = self.linear(p + "mlp.2", F.silu(self.linear(p + "mlp.0", hh)))
                h = h + hh * gate
            shift, scale = self.linear("flow_net.final_layer.adaLN_modulation.1", F.silu(k)).chunk(2, dim=-1)
            hh = F.layer_norm(h, (fw,), None, None, 1e-6) * (1 + scale) + shift
            v = self.linear("flow_net.final_layer.linear", hh)
            x = x + v * float(torch.tensor(1.0 / n, dtype=torch.float32))
        return x

    def prefill(self, tokens, voice):
        cache = [(None, None)] * self.c["num_layers"]
        text = F.embedding(tokens, self.w["conditioner.embed.weight"])
        if voice is not None:
            self.layers(voice.unsqueeze(0), cache)
        self.layers(text, cache)
        return cache

    def generate(self, tokens, voice, steps, temperature, streaming):
        """(frames 1 × N × latent, logits, end step or None, end flags per frame)."""
        cache = self.prefill(tokens, voice)
        count = tokens.shape[1]
        max_len = int(float(count) * 5.0 + 30.0)
        extra = min((count + 3) // 4, 5)
        x = self.w["bos_emb"].reshape(1, 1, -1)
        frames, logits, flags = [], [], []
        self.hiddens = []
        end = None
        for s in range(max_len):
            h = self.layers(self.linear("input_linear", x, bias=False), cache)
            h = F.layer_norm(h, (self.c["d_model"],), self.w["out_norm.weight"], self.w["out_norm.bias"], 1e-5)
            self.hiddens.append(h.reshape(-1))
            logit = float(self.linear("out_eos", h).reshape(-1)[0])
            logits.append(logit)
            end_now = end is None and logit > EOS_THRESHOLD
            if end_now:
                end = s
            if not streaming and end is not None and s >= end + extra:
                break
            latent = self.flow(h, steps, temperature)
            frames.append(latent)
            flags.append(end_now)
            if streaming and end is not None and s >= end + extra:
                break
            x = latent
        return torch.cat(frames, dim=1), logits, end, flags
