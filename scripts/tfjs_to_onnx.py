#!/usr/bin/python3
"""Converts a TensorFlow.js graph model (model.json + weight files) into an ONNX file that
OpenCV's DNN module (4.6) reads.

  tfjs_to_onnx.py MODEL.json OUT.onnx        convert
  tfjs_to_onnx.py --ops MODEL.json           print the graph's operations and their counts

Constants are folded first (shape arithmetic such as SparseToDense over empty indices), then
every remaining operation is written in ONNX's channels-first layout: the graph's own
Transpose nodes are followed as a layout of each tensor rather than written out, so that a
convolution written by the TensorFlow exporter as transpose, pad, convolution, bias, transpose
becomes one ONNX Conv with its padding and bias. Only the operations below are known; any
other stops the conversion with its name.
"""

import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11

NP_TYPES = {
    "float32": np.float32,
    "int32": np.int32,
    "bool": np.bool_,
    "uint8": np.uint8,
    "int64": np.int64,
}


def read_weights(model_dir, manifest):
    """The weights of every group, dequantized, by name."""
    out = {}
    for group in manifest:
        data = b"".join(open(os.path.join(model_dir, p), "rb").read() for p in group["paths"])
        offset = 0
        for w in group["weights"]:
            shape = [int(s) for s in w["shape"]]
            count = int(np.prod(shape)) if shape else 1
            quant = w.get("quantization")
            if quant:
                qtype = quant["dtype"]
                qnp = {"float16": np.float16, "uint8": np.uint8, "uint16": np.uint16}[qtype]
                size = count * np.dtype(qnp).itemsize
                raw = np.frombuffer(data, qnp, count, offset)
                if qtype == "float16":
                    value = raw.astype(np.float32)
                else:
                    value = raw.astype(np.float32) * quant["scale"] + quant["min"]
                orig = quant.get("original_dtype", w["dtype"])
                value = value.astype(NP_TYPES[orig])
            else:
                npt = NP_TYPES[w["dtype"]]
                size = count * np.dtype(npt).itemsize
                value = np.frombuffer(data, npt, count, offset).copy()
            out[w["name"]] = value.reshape(shape)
            offset += size
        if offset != len(data):
            raise SystemExit(f"weights: {len(data) - offset} bytes left over in {group['paths']}")
    return out


def attr_of(node, key, default=None):
    a = node.get("attr", {}).get(key)
    if a is None:
        return default
    if "i" in a:
        return int(a["i"])
    if "f" in a:
        return float(a["f"])
    if "b" in a:
        return bool(a["b"])
    if "s" in a:
        import base64

        return base64.b64decode(a["s"]).decode()
    if "list" in a:
        lst = a["list"]
        if "i" in lst:
            return [int(v) for v in lst["i"]]
        return []
    return default


def inverse(perm):
    inv = [0] * len(perm)
    for i, p in enumerate(perm):
        inv[p] = i
    return inv


class Tensor:
    """A value the graph computes at run time: the ONNX tensor `name` holds it with its axes
    reordered, the graph's value being transpose(onnx value, perm). A pad not yet written
    (pads in the ONNX tensor's axes, begin and end per axis, and its fill) waits for the
    operation that reads it, which may take it as its own padding."""

    def __init__(self, name, perm, pads=None, fill=0.0):
        self.name = name
        self.perm = list(perm)
        self.pads = pads
        self.fill = fill


class Converter:
    def __init__(self, model_path):
        with open(model_path) as f:
            self.model = json.load(f)
        self.nodes = {n["name"]: n for n in self.model["modelTopology"]["node"]}
        self.weights = read_weights(os.path.dirname(os.path.abspath(model_path)),
                                    self.model["weightsManifest"])
        self.consts = {}
        self.values = {}
        self.onnx_nodes = []
        self.inits = []
        self.counter = 0
        self.producer = {}  # onnx output name -> onnx node, for fusing a bias into a Conv

    def shape_of(self, name):
        """The ONNX tensor's shape, from ONNX's shape inference over the nodes written so far."""
        if name == self.graph_input.name:
            return [d.dim_value for d in self.graph_input.type.tensor_type.shape.dim]
        probe = helper.make_tensor_value_info(name, TensorProto.FLOAT, None)
        graph = helper.make_graph(self.onnx_nodes, "probe", [self.graph_input], [probe], self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        inferred = onnx.shape_inference.infer_shapes(model)
        for v in list(inferred.graph.value_info) + list(inferred.graph.output):
            if v.name == name and v.type.tensor_type.HasField("shape"):
                return [d.dim_value for d in v.type.tensor_type.shape.dim]
        raise SystemExit(f"the shape of {name} is not known")

    def fresh(self, base):
        self.counter += 1
        return f"{base.replace('/', '_')}_{self.counter}"

    def const_input(self, value, base):
        name = self.fresh(base)
        self.inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def weight_of(self, name):
        return next(numpy_helper.to_array(i) for i in self.inits if i.name == name)

    def emit(self, op, inputs, base, **attrs):
        out = self.fresh(base)
        node = helper.make_node(op, inputs, [out], **attrs)
        self.onnx_nodes.append(node)
        self.producer[out] = node
        return out

    # Values --------------------------------------------------------------------------------

    def ref(self, name):
        """The value of an input reference "node", "node:1" or "^node" (control: None)."""
        if name.startswith("^"):
            return None
        base, _, index = name.partition(":")
        index = int(index) if index else 0
        if (base, index) not in self.values:
            self.evaluate(base)
        return self.values[(base, index)]

    def materialize(self, t, perm=None):
        """The tensor written out with its pad and, when perm is given, in that layout
        (transpose(graph value, inverse...) such that graph value = transpose(onnx, perm))."""
        name = t.name
        if t.pads is not None:
            pads = [p[0] for p in t.pads] + [p[1] for p in t.pads]
            name = self.emit("Pad", [name, self.const_input(np.array(pads, np.int64), "pads"),
                                     self.const_input(np.array(t.fill, np.float32), "fill")],
                             "pad", mode="constant")
        cur = t.perm
        if perm is not None and list(perm) != list(cur):
            # graph = transpose(onnx_cur, cur) = transpose(onnx_new, perm)
            # onnx_new = transpose(graph, inv(perm)) = transpose(onnx_cur, cur[inv(perm)])
            inv = inverse(perm)
            name = self.emit("Transpose", [name], "transpose", perm=[cur[i] for i in inv])
            cur = list(perm)
        return Tensor(name, cur)

    def evaluate(self, name):
        node = self.nodes[name]
        op = node["op"]
        inputs = [self.ref(i) for i in node.get("input", []) if not i.startswith("^")]
        handler = getattr(self, "op_" + op, None)
        if all(not isinstance(v, Tensor) for v in inputs) and op not in ("Placeholder",):
            result = self.fold(node, inputs)
        elif handler is None:
            raise SystemExit(f"operation {op} ({name}) is not known to the converter")
        else:
            result = handler(node, inputs)
        if not isinstance(result, list):
            result = [result]
        for i, r in enumerate(result):
            self.values[(name, i)] = r

    # Folding of constants ------------------------------------------------------------------

    def fold(self, node, a):
        op = node["op"]
        if op == "Const":
            if node["name"] in self.weights:
                return self.weights[node["name"]]
            tensor = node["attr"]["value"]["tensor"]
            raise SystemExit(f"constant {node['name']} has no weights ({tensor})")
        if op == "Identity":
            return a[0]
        if op in ("Add", "AddV2"):
            return a[0] + a[1]
        if op == "Sub":
            return a[0] - a[1]
        if op == "Mul":
            return a[0] * a[1]
        if op == "SparseToDense":
            indices, shape, values, default = a
            out = np.full([int(s) for s in np.atleast_1d(shape)], default, dtype=np.asarray(default).dtype)
            idx = np.asarray(indices)
            idx = idx.reshape(idx.shape[0], idx.shape[1] if idx.ndim > 1 else 1) if idx.ndim \
                else idx.reshape(1, 1)
            vals = np.broadcast_to(values, (idx.shape[0],))
            for i, v in zip(idx, vals):
                out[tuple(i)] = v
            return out
        if op == "Cast":
            return a[0]
        raise SystemExit(f"operation {op} ({node['name']}) on constants is not known")

    # Operations on run-time values ---------------------------------------------------------

    def op_Placeholder(self, node, a):
        dims = [int(d.get("size", -1)) for d in node["attr"]["shape"]["shape"]["dim"]]
        self.graph_input = helper.make_tensor_value_info(node["name"], TensorProto.FLOAT, dims)
        return Tensor(node["name"], range(len(dims)))

    def op_Identity(self, node, a):
        return a[0]

    def op_Transpose(self, node, a):
        t, perm = a[0], [int(p) for p in a[1]]
        return Tensor(t.name, [t.perm[p] for p in perm], t.pads, t.fill)

    def unary(self, op, node, a, **attrs):
        t = self.materialize(a[0])
        return Tensor(self.emit(op, [t.name], node["name"], **attrs), t.perm)

    def op_LeakyRelu(self, node, a):
        return self.unary("LeakyRelu", node, a, alpha=attr_of(node, "alpha", 0.2))

    def op_Relu(self, node, a):
        return self.unary("Relu", node, a)

    def op_Relu6(self, node, a):
        return self.clip6(node, a)

    def clip6(self, node, a):
        t = self.materialize(a[0])
        out = self.emit("Clip", [t.name, self.const_input(np.array(0, np.float32), "lo"),
                                 self.const_input(np.array(6, np.float32), "hi")], node["name"])
        return Tensor(out, t.perm)

    def op_Sigmoid(self, node, a):
        return self.unary("Sigmoid", node, a)

    def op_Pad(self, node, a):
        return self.pad(node, a[0], a[1], 0.0)

    def op_PadV2(self, node, a):
        return self.pad(node, a[0], a[1], float(a[2]))

    def pad(self, node, t, paddings, fill):
        t = self.materialize(t) if t.pads is not None else t
        paddings = np.asarray(paddings).reshape(-1, 2)
        pads = [[0, 0] for _ in t.perm]
        for graph_axis, onnx_axis in enumerate(t.perm):
            pads[onnx_axis] = [int(paddings[graph_axis][0]), int(paddings[graph_axis][1])]
        return Tensor(t.name, t.perm, pads, fill)

    def spatial_input(self, t, node, fill_ok):
        """An NHWC input as an NCHW ONNX tensor, with the pads the operation can take."""
        nchw = [0, 2, 3, 1]  # graph (NHWC) = transpose(onnx NCHW, [0, 2, 3, 1])
        pads = [0, 0, 0, 0]
        if t.pads is not None and t.perm == nchw and fill_ok(t.fill) and \
                t.pads[0] == [0, 0] and t.pads[1] == [0, 0]:
            pads = [t.pads[2][0], t.pads[3][0], t.pads[2][1], t.pads[3][1]]
            t = Tensor(t.name, t.perm)
        return self.materialize(t, nchw), pads

    def check_nhwc(self, node):
        fmt = attr_of(node, "data_format", "NHWC")
        if fmt != "NHWC":
            raise SystemExit(f"{node['name']}: data format {fmt} is not known")

    def conv(self, node, a, depthwise):
        self.check_nhwc(node)
        t, pads = self.spatial_input(a[0], node, lambda f: f == 0.0)
        kernel = np.asarray(a[1], np.float32)  # HWIO (depthwise: H W C multiplier)
        strides = attr_of(node, "strides", [1, 1, 1, 1])
        dilations = attr_of(node, "dilations", [1, 1, 1, 1])
        padding = attr_of(node, "padding", "VALID")
        kh, kw = kernel.shape[0], kernel.shape[1]
        if depthwise:
            c, m = kernel.shape[2], kernel.shape[3]
            weights = kernel.reshape(kh, kw, 1, c * m).transpose(3, 2, 0, 1)
            group = c
        else:
            weights = kernel.transpose(3, 2, 0, 1)
            group = 1
            in_channels = self.shape_of(t.name)[1]
            if in_channels != kernel.shape[2]:
                group = in_channels // kernel.shape[2]
        attrs = dict(kernel_shape=[kh, kw], strides=[strides[1], strides[2]],
                     dilations=[dilations[1], dilations[2]], group=group)
        if padding == "SAME":
            if any(pads):
                raise SystemExit(f"{node['name']}: SAME padding after an explicit pad")
            attrs["auto_pad"] = "SAME_UPPER"
        elif padding == "EXPLICIT":
            ep = attr_of(node, "explicit_paddings", [])
            pads = [pads[0] + ep[2], pads[1] + ep[4], pads[2] + ep[3], pads[3] + ep[5]]
            attrs["pads"] = pads
        else:
            attrs["pads"] = pads
        inputs = [t.name, self.const_input(weights, node["name"] + "_w")]
        bias_inputs = [self.ref(i) for i in node.get("input", [])[2:]]
        if bias_inputs:  # _FusedConv2D / FusedDepthwiseConv2dNative: BiasAdd then activation
            inputs.append(self.const_input(np.asarray(bias_inputs[0], np.float32), node["name"] + "_b"))
        out = self.emit("Conv", inputs, node["name"], **attrs)
        result = Tensor(out, [0, 2, 3, 1])
        if bias_inputs or node["op"].startswith("Fused") or node["op"].startswith("_Fused"):
            ops = [o.decode() if isinstance(o, bytes) else o for o in self.fused_ops(node)]
            result = self.activation(node, result, ops[1:] if ops and ops[0] == "BiasAdd" else ops)
        return result

    def fused_ops(self, node):
        a = node.get("attr", {}).get("fused_ops", {}).get("list", {}).get("s", [])
        import base64

        return [base64.b64decode(s).decode() for s in a]

    def activation(self, node, t, ops):
        for op in ops:
            if op == "Relu":
                t = Tensor(self.emit("Relu", [t.name], node["name"] + "_relu"), t.perm)
            elif op == "Relu6":
                t = self.clip6(node, [t])
            elif op == "LeakyRelu":
                t = Tensor(self.emit("LeakyRelu", [t.name], node["name"] + "_leaky",
                                     alpha=attr_of(node, "leakyrelu_alpha", 0.2)), t.perm)
            elif op == "Sigmoid":
                t = Tensor(self.emit("Sigmoid", [t.name], node["name"] + "_sigmoid"), t.perm)
            else:
                raise SystemExit(f"{node['name']}: fused operation {op} is not known")
        return t

    def op_Conv2D(self, node, a):
        return self.conv(node, a, False)

    def op__FusedConv2D(self, node, a):
        return self.conv(node, a, False)

    def op_DepthwiseConv2dNative(self, node, a):
        return self.conv(node, a, True)

    def op_FusedDepthwiseConv2dNative(self, node, a):
        return self.conv(node, a, True)

    def op_MaxPool(self, node, a):
        self.check_nhwc(node)
        t, pads = self.spatial_input(a[0], node, lambda f: f <= -1e30 or f == float("-inf"))
        ksize = attr_of(node, "ksize")
        strides = attr_of(node, "strides")
        attrs = dict(kernel_shape=[ksize[1], ksize[2]], strides=[strides[1], strides[2]])
        if attr_of(node, "padding") == "SAME":
            attrs["auto_pad"] = "SAME_UPPER"
        else:
            attrs["pads"] = pads
        out = self.emit("MaxPool", [t.name], node["name"], **attrs)
        return Tensor(out, [0, 2, 3, 1])

    def binary(self, op, node, a):
        x, y = a
        if not isinstance(x, Tensor):
            x, y = y, x
            if op == "Sub":
                raise SystemExit(f"{node['name']}: constant minus tensor is not known")
        x = self.materialize(x)
        if isinstance(y, Tensor):
            y = self.materialize(y, x.perm)
            out = self.emit(op, [x.name, y.name], node["name"])
            return Tensor(out, x.perm)
        c = np.asarray(y, np.float32)
        producer = self.producer.get(x.name)
        rank = len(x.perm)
        # A per-channel bias right after a Conv without one becomes the Conv's bias.
        if op == "Add" and c.ndim == 1 and producer is not None and producer.op_type == "Conv" \
                and len(producer.input) == 2 and x.perm == [0, 2, 3, 1] and \
                c.shape[0] == self.weight_of(producer.input[1]).shape[0] and \
                sum(1 for n in self.onnx_nodes if x.name in n.input) == 0:
            producer.input.append(self.const_input(c, node["name"] + "_b"))
            return x
        full = c.reshape([1] * (rank - c.ndim) + list(c.shape))
        # graph = transpose(onnx, perm) so onnx-layout constant = transpose(graph const, inv(perm))
        full = full.transpose(inverse(x.perm))
        out = self.emit(op, [x.name, self.const_input(full, node["name"] + "_c")], node["name"])
        return Tensor(out, x.perm)

    def op_Add(self, node, a):
        return self.binary("Add", node, a)

    def op_AddV2(self, node, a):
        return self.binary("Add", node, a)

    def op_BiasAdd(self, node, a):
        return self.binary("Add", node, a)

    def op_Mul(self, node, a):
        return self.binary("Mul", node, a)

    def op_Sub(self, node, a):
        return self.binary("Sub", node, a)

    def op_ConcatV2(self, node, a):
        axis = int(a[-1])
        parts = a[:-1]
        first = self.materialize(parts[0])
        names = [first.name] + [self.materialize(p, first.perm).name for p in parts[1:]]
        rank = len(first.perm)
        axis = axis % rank
        out = self.emit("Concat", names, node["name"], axis=first.perm[axis])
        return Tensor(out, first.perm)

    def resize(self, node, a, mode):
        t = self.materialize(a[0], [0, 2, 3, 1])
        size = [int(s) for s in a[1]]
        half = attr_of(node, "half_pixel_centers", False)
        align = attr_of(node, "align_corners", False)
        ctm = "align_corners" if align else ("half_pixel" if half else "asymmetric")
        if mode == "nearest":
            ctm = "asymmetric" if not half else "tf_half_pixel_for_nn"
        sizes = np.array([1, self.shape_of(t.name)[1], size[0], size[1]], np.int64)
        out = self.emit("Resize", [t.name, self.const_input(np.zeros(0, np.float32), "roi"),
                                   self.const_input(np.zeros(0, np.float32), "scales"),
                                   self.const_input(sizes, "sizes")], node["name"],
                        mode=mode, coordinate_transformation_mode=ctm,
                        nearest_mode="floor")
        return Tensor(out, [0, 2, 3, 1])

    def op_ResizeBilinear(self, node, a):
        return self.resize(node, a, "linear")

    def op_ResizeNearestNeighbor(self, node, a):
        return self.resize(node, a, "nearest")

    def op_SplitV(self, node, a):
        t = self.materialize(a[0])
        sizes = [int(s) for s in a[1]]
        axis = int(a[2]) % len(t.perm)
        outs = [self.fresh(node["name"]) for _ in sizes]
        self.onnx_nodes.append(helper.make_node("Split", [t.name], outs, axis=t.perm[axis],
                                                split=sizes))
        return [Tensor(o, t.perm) for o in outs]

    def op_Reshape(self, node, a):
        t = self.materialize(a[0], range(len(a[0].perm)))
        shape = np.asarray(a[1], np.int64)
        out = self.emit("Reshape", [t.name, self.const_input(shape, "shape")], node["name"])
        return Tensor(out, range(len(shape)))

    # The graph -----------------------------------------------------------------------------

    def convert(self, out_path):
        signature = self.model.get("signature", {}).get("outputs", {})
        outputs = sorted(signature) if signature else []
        if not outputs:
            raise SystemExit("the model names no outputs")
        graph_outputs = []
        for key in outputs:
            value = self.ref(signature[key]["name"])
            t = self.materialize(value, range(len(value.perm)))
            shape = [int(d.get("size", -1)) for d in signature[key]["tensorShape"]["dim"]]
            name = key.split(":")[0]
            self.onnx_nodes.append(helper.make_node("Identity", [t.name], [name]))
            graph_outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))
        graph = helper.make_graph(self.onnx_nodes, "converted", [self.graph_input],
                                  graph_outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                  producer_name="movarix tfjs_to_onnx")
        model.ir_version = 7
        onnx.checker.check_model(model)
        onnx.save(model, out_path)
        ops = {}
        for n in self.onnx_nodes:
            ops[n.op_type] = ops.get(n.op_type, 0) + 1
        print(f"{out_path}: {len(self.onnx_nodes)} operations {ops}, outputs {[o.name for o in graph_outputs]}")


def main(argv):
    if len(argv) == 3 and argv[1] == "--ops":
        model = json.load(open(argv[2]))
        counts = {}
        for n in model["modelTopology"]["node"]:
            counts[n["op"]] = counts.get(n["op"], 0) + 1
        for op, count in sorted(counts.items(), key=lambda kv: -kv[1]):
            print(f"{count:5d} {op}")
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    Converter(argv[1]).convert(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
