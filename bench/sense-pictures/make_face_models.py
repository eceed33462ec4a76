#!/usr/bin/python3
"""Writes the face models of the pictures bench into a folder: a detector with YuNet's input and
outputs and about its cost (three stride-2 convolutions down to stride 8, two more to 16 and 32,
a head per stride; random weights), and a small print model with SFace's input and output.

  make_face_models.py FOLDER
Run with Debian's /usr/bin/python3 (python3-onnx, python3-numpy).
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save

rng = np.random.default_rng(11)
WIDTH = 16


def weights(name, *shape):
    return numpy_helper.from_array((rng.standard_normal(shape) * 0.1).astype(np.float32), name)


def conv(nodes, inits, x, out, cin, cout, stride, relu=True):
    inits.append(weights(out + "_w", cout, cin, 3, 3))
    nodes.append(helper.make_node("Conv", [x, out + "_w"], [out + "_c" if relu else out], kernel_shape=[3, 3],
                                  strides=[stride, stride], pads=[1, 1, 1, 1]))
    if relu:
        nodes.append(helper.make_node("Relu", [out + "_c"], [out]))
    return out


def head(nodes, inits, x, name, channels, anchors, squash):
    """[1, C, g, g] -> [1, g*g, C], through a sigmoid for the scores."""
    conv(nodes, inits, x, name + "_map", WIDTH, channels, 1, relu=False)
    inits.append(numpy_helper.from_array(np.array([1, channels, anchors], np.int64), name + "_shape"))
    nodes.append(helper.make_node("Reshape", [name + "_map", name + "_shape"], [name + "_flat"]))
    nodes.append(helper.make_node("Transpose", [name + "_flat"], [name + "_t" if squash else name], perm=[0, 2, 1]))
    if squash:
        nodes.append(helper.make_node("Sigmoid", [name + "_t"], [name]))


def detector():
    nodes, inits, outputs = [], [], []
    x = conv(nodes, inits, "input", "s2", 3, WIDTH, 2)
    x = conv(nodes, inits, x, "s4", WIDTH, WIDTH, 2)
    x = conv(nodes, inits, x, "s8", WIDTH, WIDTH, 2)
    for stride in (8, 16, 32):
        if stride > 8:
            x = conv(nodes, inits, x, f"s{stride}", WIDTH, WIDTH, 2)
        x = conv(nodes, inits, x, f"f{stride}", WIDTH, WIDTH, 1)
        anchors = (640 // stride) ** 2
        for kind, channels in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
            name = f"{kind}_{stride}"
            head(nodes, inits, x, name, channels, anchors, kind in ("cls", "obj"))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, anchors, channels]))
    graph = helper.make_graph(nodes, "bench-detector",
                              [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])], outputs, inits)
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    made.ir_version = 8
    return made


def printer():
    nodes = [helper.make_node("GlobalAveragePool", ["data"], ["pooled"]),
             helper.make_node("Flatten", ["pooled"], ["flat"]),
             helper.make_node("MatMul", ["flat", "project"], ["fc1"])]
    graph = helper.make_graph(nodes, "bench-printer",
                              [helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])],
                              [helper.make_tensor_value_info("fc1", TensorProto.FLOAT, [1, 128])], [weights("project", 3, 128)])
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    made.ir_version = 8
    return made


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    save(detector(), os.path.join(folder, "face-find.onnx"))
    save(printer(), os.path.join(folder, "face-print.onnx"))


if __name__ == "__main__":
    main()
