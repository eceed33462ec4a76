#!/usr/bin/python3
"""Writes tiny ONNX models for the model-pack tests, as a JSON list of models asks.

Run with Debian's /usr/bin/python3 (python3-onnx, python3-numpy). Each entry of the list:
  {"file": path, "kind": kind, "output": name, ...}
kinds:
  picture        pixel_values [1,3,S,S] -> GlobalAveragePool -> Flatten -> MatMul(weights 3xD)
                 "weights": 3 rows of D numbers
  picture-probe  pixel_values -> Flatten: the print is the input tensor itself, normalised
  text           input_ids [1,n] -> Gather(table VxD) -> ReduceMean over the ids
                 "table": V rows of D numbers
  text-probe     input_ids -> Cast to float: the print is the ids themselves, normalised
"""
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13


def model(nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, "tiny", inputs, outputs, list(initializers))
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    made.ir_version = 8
    onnx.checker.check_model(made)
    return made


def picture_input():
    return helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, "height", "width"])


def text_input():
    return helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "ids"])


def make(entry):
    kind, output = entry["kind"], entry["output"]
    if kind == "picture":
        weights = np.array(entry["weights"], dtype=np.float32)
        return model(
            [
                helper.make_node("GlobalAveragePool", ["pixel_values"], ["pooled"]),
                helper.make_node("Flatten", ["pooled"], ["flat"]),
                helper.make_node("MatMul", ["flat", "weights"], [output]),
            ],
            [picture_input()],
            [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, weights.shape[1]])],
            [numpy_helper.from_array(weights, "weights")],
        )
    if kind == "picture-probe":
        return model(
            [helper.make_node("Flatten", ["pixel_values"], [output])],
            [picture_input()],
            [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, "elements"])],
        )
    if kind == "text":
        table = np.array(entry["table"], dtype=np.float32)
        return model(
            [
                helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0),
                helper.make_node("ReduceMean", ["rows"], [output], axes=[1], keepdims=0),
            ],
            [text_input()],
            [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, table.shape[1]])],
            [numpy_helper.from_array(table, "table")],
        )
    if kind == "text-probe":
        return model(
            [helper.make_node("Cast", ["input_ids"], [output], to=TensorProto.FLOAT)],
            [text_input()],
            [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, "ids"])],
        )
    raise SystemExit(f"unknown kind {kind}")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        entries = json.load(f)
    for entry in entries:
        onnx.save(make(entry), entry["file"])


if __name__ == "__main__":
    main()
