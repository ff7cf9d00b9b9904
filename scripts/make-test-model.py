#!/usr/bin/env python3
"""Writes a tiny whisper.cpp model (ggml format) with random weights.

The real whisper-cli loads it and transcribes with it, producing nonsense
words in well-formed output, which is all the tests need: real models are
hundreds of megabytes and cannot be fetched here.

The layout is the ggml whisper file: magic, eleven hyper-parameters, the mel
filter bank, the vocabulary, then every tensor (dimensions, name, data) with
the shapes the hyper-parameters imply. English-only vocabulary size (51864),
state 64, 2 heads, 1 encoder and 1 decoder layer, big matrices in f16:
about 8 MB.

With --shape base the model has the shape of whisper.cpp's "base" model
(state 512, 8 heads, 6 layers; about 148 MB), which makes processing time
realistic for benchmarks.

Usage: make-test-model.py OUTPUT [--seed N] [--shape tiny|base]
"""

import argparse
import random
import struct
import sys

GGML_MAGIC = 0x67676D6C
F32, F16 = 0, 1

N_VOCAB = 51864          # English-only: below 51865, so no language tokens
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_STATE = 64
N_HEAD = 2               # one head crashes some whisper.cpp versions
N_LAYER = 1
# (state, heads, layers) of each shape; "tiny" is the test model above.
SHAPES = {"tiny": (64, 2, 1), "base": (512, 8, 6)}
N_MELS = 80
N_FFT = 201              # 400-point FFT, 201 bins
TEXT_TOKENS = 50256      # tokens before end-of-text; the loader adds the special ones


class RandomPool:
    """A pool of packed random values, sliced at random offsets, so that
    megabytes of weights are written without packing each value in Python.
    The pool size is prime so rows of a matrix do not repeat each other."""

    SIZE = 100003

    def __init__(self, rng, code, scale):
        self.rng = rng
        self.width = struct.calcsize("<" + code)
        values = [rng.gauss(0.0, scale) for _ in range(self.SIZE)]
        self.data = struct.pack("<%d%s" % (self.SIZE, code), *values)

    def take(self, count):
        out = bytearray()
        while count > 0:
            start = self.rng.randrange(self.SIZE)
            n = min(count, self.SIZE - start)
            out += self.data[start * self.width:(start + n) * self.width]
            count -= n
        return bytes(out)


def make_vocabulary(rng):
    """Single printable characters and the space first (the decoder looks
    the space up by text), then made-up syllable words, half of them with
    the leading space that marks a word start."""
    consonants = "bcdfghjklmnprstvwz"
    vowels = "aeiou"
    words = [chr(c) for c in range(0x21, 0x7F)] + [" "]
    while len(words) < TEXT_TOKENS:
        i = len(words)
        syllables = rng.randint(1, 3)
        word = "".join(rng.choice(consonants) + rng.choice(vowels) for _ in range(syllables))
        words.append((" " + word) if i % 2 else word)
    return words


def tensor_specs():
    """(name, ggml dimensions innermost first, type) in the loader's terms."""
    s = N_STATE
    specs = [
        ("encoder.positional_embedding", (s, N_AUDIO_CTX), F32),
        ("encoder.conv1.weight", (3, N_MELS, s), F16),
        ("encoder.conv1.bias", (1, s), F32),
        ("encoder.conv2.weight", (3, s, s), F16),
        ("encoder.conv2.bias", (1, s), F32),
        ("encoder.ln_post.weight", (s,), F32),
        ("encoder.ln_post.bias", (s,), F32),
    ]
    for i in range(N_LAYER):
        p = "encoder.blocks.%d." % i
        specs += attention_block(p, "attn")
        specs += mlp_block(p)
    specs += [
        ("decoder.positional_embedding", (s, N_TEXT_CTX), F32),
        ("decoder.token_embedding.weight", (s, N_VOCAB), F16),
        ("decoder.ln.weight", (s,), F32),
        ("decoder.ln.bias", (s,), F32),
    ]
    for i in range(N_LAYER):
        p = "decoder.blocks.%d." % i
        specs += attention_block(p, "attn")
        specs += attention_block(p, "cross_attn")
        specs += mlp_block(p)
    return specs


def attention_block(prefix, kind):
    s = N_STATE
    return [
        (prefix + kind + "_ln.weight", (s,), F32),
        (prefix + kind + "_ln.bias", (s,), F32),
        (prefix + kind + ".query.weight", (s, s), F16),
        (prefix + kind + ".query.bias", (s,), F32),
        (prefix + kind + ".key.weight", (s, s), F16),
        (prefix + kind + ".value.weight", (s, s), F16),
        (prefix + kind + ".value.bias", (s,), F32),
        (prefix + kind + ".out.weight", (s, s), F16),
        (prefix + kind + ".out.bias", (s,), F32),
    ]


def mlp_block(prefix):
    s = N_STATE
    return [
        (prefix + "mlp_ln.weight", (s,), F32),
        (prefix + "mlp_ln.bias", (s,), F32),
        (prefix + "mlp.0.weight", (s, 4 * s), F16),
        (prefix + "mlp.0.bias", (4 * s,), F32),
        (prefix + "mlp.2.weight", (4 * s, s), F16),
        (prefix + "mlp.2.bias", (s,), F32),
    ]


def tensor_data(name, count, kind, pools):
    if name.endswith("ln.weight") or name.endswith("ln_post.weight"):
        return struct.pack("<%df" % count, *([1.0] * count))
    return pools[kind].take(count)


def write_model(path, seed):
    rng = random.Random(seed)
    pools = {F32: RandomPool(rng, "f", 0.02), F16: RandomPool(rng, "e", 0.2)}
    with open(path, "wb") as out:
        out.write(struct.pack("<I", GGML_MAGIC))
        out.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, N_STATE, N_HEAD, N_LAYER,
                              N_TEXT_CTX, N_STATE, N_HEAD, N_LAYER, N_MELS, F16))
        out.write(struct.pack("<2i", N_MELS, N_FFT))
        out.write(struct.pack("<%df" % (N_MELS * N_FFT),
                              *[rng.uniform(0.0, 0.02) for _ in range(N_MELS * N_FFT)]))
        words = make_vocabulary(rng)
        out.write(struct.pack("<i", len(words)))
        for word in words:
            data = word.encode("ascii")
            out.write(struct.pack("<I", len(data)) + data)
        for name, dims, kind in tensor_specs():
            encoded = name.encode("ascii")
            out.write(struct.pack("<3i", len(dims), len(encoded), kind))
            out.write(struct.pack("<%di" % len(dims), *dims))
            out.write(encoded)
            count = 1
            for dim in dims:
                count *= dim
            out.write(tensor_data(name, count, kind, pools))


def main():
    parser = argparse.ArgumentParser(description="Write a tiny random whisper.cpp model.")
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--shape", choices=sorted(SHAPES), default="tiny")
    args = parser.parse_args()
    global N_STATE, N_HEAD, N_LAYER
    N_STATE, N_HEAD, N_LAYER = SHAPES[args.shape]
    write_model(args.output, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
