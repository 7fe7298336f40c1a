# Seeds of the template fuzzer: a small quadratic-discriminant template and a multi-template one.
import struct, sys, os
d = sys.argv[1]
def block(rows, cols, typ, payload=b""):
    return struct.pack("<iii", rows, cols, typ) + payload
def tag(t):
    t = t.encode()
    return block(1, len(t), 1, t)
def doubles(rows, cols, vals):
    return block(rows, cols, 5, struct.pack("<%dd" % len(vals), *vals))
mqdf = tag("NEW:RLDA_PLUS_MQDF") + tag("-N") + tag("LN") + tag("-F") + tag("GRA") + tag("-S") + tag("Cos")
mqdf += tag("-TRS") + doubles(2, 512, [((i * 7) % 13) / 13.0 for i in range(1024)])
for label, m in (("ab", [0.6, 0.8]), ("cd", [0.8, -0.6])):
    mqdf += tag("+" + label) + doubles(2, 1, m) + doubles(1, 2, [1, 0]) + doubles(1, 1, [-0.5])
    mqdf += doubles(1, 1, [1]) + doubles(1, 1, [0])
open(os.path.join(d, "mqdf"), "wb").write(mqdf)
multi = tag("NEW") + tag("BI") + tag("PPF") + tag("City") + tag("ab") + block(2, 32, 2, bytes(256))
multi += tag("NEW") + tag("B2") + tag("HVH") + tag("L2") + tag("cd") + block(2, 128, 4, bytes(1024))
open(os.path.join(d, "multi"), "wb").write(multi)
