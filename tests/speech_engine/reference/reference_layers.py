"""Reference forms of the speech layers written with torch's own functional ops."""
import math

import torch
import torch.nn.functional as F


def rotary_tables(dim, length, base=10000.0):
    exponent = torch.arange(0, dim, 2, dtype=torch.float32) / dim
    inv_freq = 1.0 / torch.pow(torch.tensor(base, dtype=torch.float32), exponent)
    positions = torch.arange(length, dtype=torch.float32).unsqueeze(1)
    freqs = positions * inv_freq.unsqueeze(0)
    return torch.cos(freqs), torch.sin(freqs)


def apply_rotary(x, cos, sin):
    """x [b, t, h, d]; cos, sin [t, d/2]; adjacent pairs rotate together."""
    b, t, h, d = x.shape
    pairs = x.reshape(b, t, h, d // 2, 2)
    even, odd = pairs[..., 0], pairs[..., 1]
    c = cos.reshape(1, t, 1, d // 2)
    s = sin.reshape(1, t, 1, d // 2)
    return torch.stack([even * c - odd * s, even * s + odd * c], dim=-1).reshape(b, t, h, d)


def attention(x, in_proj, out_proj, heads, causal, rope_tables=None, offset=0, past_k=None, past_v=None):
    """Fused-projection self-attention; returns (output, keys, values) with keys and values
    [b, heads, positions, head_dim] including the past ones."""
    b, t, width = x.shape
    head_dim = width // heads
    qkv = F.linear(x, in_proj)
    q, k, v = qkv.split(width, dim=-1)
    q = q.reshape(b, t, heads, head_dim)
    k = k.reshape(b, t, heads, head_dim)
    v = v.reshape(b, t, heads, head_dim)
    if rope_tables is not None:
        cos, sin = rope_tables
        q = apply_rotary(q, cos[offset:offset + t], sin[offset:offset + t])
        k = apply_rotary(k, cos[offset:offset + t], sin[offset:offset + t])
    q, k, v = q.transpose(1, 2), k.transpose(1, 2), v.transpose(1, 2)
    if past_k is not None:
        k = torch.cat([past_k, k], dim=2)
        v = torch.cat([past_v, v], dim=2)
    scale = 1.0 / math.sqrt(head_dim)
    scores = torch.matmul(q, k.transpose(-1, -2)) * scale
    if causal:
        kv = k.shape[2]
        rows = torch.arange(t).unsqueeze(1)
        cols = torch.arange(kv).unsqueeze(0)
        scores = scores.masked_fill(cols > rows + kv - t, float("-inf"))
    weights = torch.softmax(scores, dim=-1)
    out = torch.matmul(weights, v).transpose(1, 2).reshape(b, t, width)
    return F.linear(out, out_proj), k, v


def causal_conv1d(x, weight, bias, stride=1):
    """Zero left padding of kernel − stride columns, then an unpadded convolution."""
    kernel = weight.shape[-1]
    if kernel != stride:
        x = F.pad(x, (kernel - stride, 0))
    return F.conv1d(x, weight, bias, stride=stride)
