#!/usr/bin/python3
"""Writes the CLIP pack of the engine bench into a folder: models with the real ones' shapes and
cost (a ViT-B/32-sized picture model, a CLIP-text-sized text model; weights shared between layers
to keep the files small, random values) and a byte-level BPE tokenizer for the bench's words.

  make_bench_models.py FOLDER WORD...
Run with Debian's /usr/bin/python3 (python3-onnx, python3-numpy).
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save

LAYERS = 12
rng = np.random.default_rng(7)


def weights(name, *shape):
    return numpy_helper.from_array((rng.standard_normal(shape) * 0.02).astype(np.float32), name)


def blocks(x, width, nodes):
    """LAYERS residual blocks of a 4x-wide MLP on [1, tokens, width], one set of weights."""
    for i in range(LAYERS):
        nodes += [
            helper.make_node("MatMul", [x, "up"], [f"u{i}"]),
            helper.make_node("Relu", [f"u{i}"], [f"r{i}"]),
            helper.make_node("MatMul", [f"r{i}", "down"], [f"d{i}"]),
            helper.make_node("Add", [x, f"d{i}"], [f"x{i}"]),
        ]
        x = f"x{i}"
    return x


def model(nodes, inputs, output, out_width, inits):
    graph = helper.make_graph(nodes, "bench", inputs,
                              [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, out_width])], inits)
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    made.ir_version = 8
    return made


def picture_model():
    width = 768
    nodes = [
        helper.make_node("Conv", ["pixel_values", "patch"], ["patches"], kernel_shape=[32, 32], strides=[32, 32]),
        helper.make_node("Reshape", ["patches", "flat_shape"], ["flat"]),
        helper.make_node("Transpose", ["flat"], ["tokens"], perm=[0, 2, 1]),
    ]
    x = blocks("tokens", width, nodes)
    nodes += [
        helper.make_node("ReduceMean", [x], ["pooled"], axes=[1], keepdims=0),
        helper.make_node("MatMul", ["pooled", "project"], ["image_embeds"]),
    ]
    inits = [weights("patch", width, 3, 32, 32), numpy_helper.from_array(np.array([1, width, 49], np.int64), "flat_shape"),
             weights("up", width, 4 * width), weights("down", 4 * width, width), weights("project", width, 512)]
    inputs = [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224])]
    return model(nodes, inputs, "image_embeds", 512, inits)


def text_model(vocab_size):
    width = 512
    nodes = [helper.make_node("Gather", ["embedding", "input_ids"], ["tokens"], axis=0)]
    x = blocks("tokens", width, nodes)
    nodes += [
        helper.make_node("ReduceMean", [x], ["pooled"], axes=[1], keepdims=0),
        helper.make_node("MatMul", ["pooled", "project"], ["text_embeds"]),
    ]
    inits = [weights("embedding", vocab_size, width), weights("up", width, 4 * width), weights("down", 4 * width, width),
             weights("project", width, 512)]
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "ids"])]
    return model(nodes, inputs, "text_embeds", 512, inits)


def byte_characters():
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    table, n = {}, 256
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(n)
            n += 1
    return table


def tokenizer(words):
    """CLIP's shape: NFC, white space, lower case, the letter/digit/punctuation split, byte level,
    BPE with "</w>"; each word is merged from its characters one by one."""
    chars = byte_characters()
    vocab, merges = {}, []

    def token(t):
        if t not in vocab:
            vocab[t] = len(vocab)

    for c in chars.values():
        token(c)
        token(c + "</w>")
    for word in sorted(set(words)):
        symbols = [chars[b] for b in word.encode()]
        symbols[-1] += "</w>"
        left = symbols[0]
        for right in symbols[1:]:
            if left + right not in vocab:
                merges.append(f"{left} {right}")
                token(left + right)
            left = left + right
    token("<|startoftext|>")
    token("<|endoftext|>")
    start, end = vocab["<|startoftext|>"], vocab["<|endoftext|>"]
    return {
        "added_tokens": [{"id": start, "content": "<|startoftext|>", "special": True, "normalized": True},
                         {"id": end, "content": "<|endoftext|>", "special": True, "normalized": True}],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "NFC"}, {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "}, {"type": "Lowercase"}]},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": "<\\|startoftext\\|>|<\\|endoftext\\|>|'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"},
             "behavior": "Removed", "invert": True},
            {"type": "ByteLevel", "add_prefix_space": False, "use_regex": False}]},
        "model": {"type": "BPE", "unk_token": "<|endoftext|>", "end_of_word_suffix": "</w>", "vocab": vocab, "merges": merges},
        "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", end], "cls": ["<|startoftext|>", start]},
    }


def main():
    folder, words = sys.argv[1], sys.argv[2:]
    os.makedirs(folder, exist_ok=True)
    definition = tokenizer(words)
    with open(os.path.join(folder, "clip-tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(definition, f, ensure_ascii=False)
    save(picture_model(), os.path.join(folder, "clip-vision.onnx"))
    save(text_model(len(definition["model"]["vocab"])), os.path.join(folder, "clip-text.onnx"))


if __name__ == "__main__":
    main()
