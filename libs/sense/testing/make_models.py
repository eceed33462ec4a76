#!/usr/bin/python3
"""Writes tiny ONNX models for the model-pack tests, as a JSON list of models asks.

Run with Debian's /usr/bin/python3 (python3-onnx, python3-numpy). Each entry of the list:
  {"file": path, "kind": kind, "output": name, ...}
kinds:
  picture        pixel_values [1,3,S,S] -> GlobalAveragePool -> Flatten -> MatMul(weights 3xD)
                 "weights": 3 rows of D numbers; "input" names the input in place of pixel_values
                 (a face print model: "data" in, "fc1" out)
  picture-probe  pixel_values -> Flatten: the print is the input tensor itself, normalised
  text           input_ids [1,n] -> Gather(table VxD) -> ReduceMean over the ids
                 "table": V rows of D numbers
  text-probe     input_ids -> Cast to float: the print is the ids themselves, normalised
  face-find      input [1,3,640,640] -> for each stride s of 8, 16, 32 the outputs cls_s, obj_s
                 [1,N,1], bbox_s [1,N,4], kps_s [1,N,10] (N = (640/s)^2), constant, plus 0 x the
                 input's sum so that the input is read. All 0 but "anchors": a list of
                 {"stride", "index", "cls", "obj", "bbox": 4 numbers, "kps": 10 numbers};
                 "leave_out": output names not made; "lengths": {output name: element count}
                 for outputs cut short (made flat, [1,count])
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


def picture_input(name="pixel_values"):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 3, "height", "width"])


def face_find(entry):
    sides = {"cls": 1, "obj": 1, "bbox": 4, "kps": 10}
    values = {}
    for s in (8, 16, 32):
        n = (640 // s) ** 2
        for kind, width in sides.items():
            values[f"{kind}_{s}"] = np.zeros((1, n, width), dtype=np.float32)
    for anchor in entry.get("anchors", []):
        s, i = anchor["stride"], anchor["index"]
        values[f"cls_{s}"][0, i, 0] = anchor["cls"]
        values[f"obj_{s}"][0, i, 0] = anchor["obj"]
        values[f"bbox_{s}"][0, i, :] = anchor["bbox"]
        values[f"kps_{s}"][0, i, :] = anchor["kps"]
    for name, count in entry.get("lengths", {}).items():
        values[name] = values[name].reshape(1, -1)[:, :count]
    nodes = [
        helper.make_node("ReduceSum", ["input"], ["sum"], keepdims=0),
        helper.make_node("Constant", [], ["zero"], value=numpy_helper.from_array(np.array(0, dtype=np.float32))),
        helper.make_node("Mul", ["sum", "zero"], ["nothing"]),
    ]
    outputs = []
    for name, value in values.items():
        if name in entry.get("leave_out", []):
            continue
        nodes += [
            helper.make_node("Constant", [], [name + "_value"], value=numpy_helper.from_array(value)),
            helper.make_node("Add", [name + "_value", "nothing"], [name]),
        ]
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, list(value.shape)))
    return model(nodes, [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])], outputs)


def text_input():
    return helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "ids"])


def make(entry):
    kind, output = entry["kind"], entry.get("output")
    if kind == "picture":
        weights = np.array(entry["weights"], dtype=np.float32)
        name = entry.get("input", "pixel_values")
        return model(
            [
                helper.make_node("GlobalAveragePool", [name], ["pooled"]),
                helper.make_node("Flatten", ["pooled"], ["flat"]),
                helper.make_node("MatMul", ["flat", "weights"], [output]),
            ],
            [picture_input(name)],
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
    if kind == "face-find":
        return face_find(entry)
    raise SystemExit(f"unknown kind {kind}")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        entries = json.load(f)
    for entry in entries:
        onnx.save(make(entry), entry["file"])


if __name__ == "__main__":
    main()
