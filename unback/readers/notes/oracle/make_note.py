#!/usr/bin/python3
"""Encodes a note body or a table document with python3-protobuf from a
small test schema (proto2, so explicit zeros are written), then compresses it.

usage: make_note.py body|table gzip|zlib|none JSON  -> hex on stdout
The JSON follows the schema below in protobuf's JSON mapping.
"""
import binascii
import gzip
import json
import sys
import zlib

from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory

F = descriptor_pb2.FieldDescriptorProto
SCHEMA = {
    "Root": [("document", 2, "Document")],
    "Document": [("text", 2, F.TYPE_STRING), ("note", 3, "Note")],
    "Note": [("text", 2, F.TYPE_STRING), ("runs", 5, "Run", True)],
    "Run": [("length", 1, F.TYPE_UINT32), ("style", 2, "ParagraphStyle"), ("font", 3, "Font"),
            ("underline", 6, F.TYPE_INT32), ("strike", 7, F.TYPE_INT32), ("superscript", 8, F.TYPE_INT32),
            ("link", 9, F.TYPE_STRING), ("color", 10, "Color"), ("attachment", 12, "AttachmentInfo")],
    "ParagraphStyle": [("style", 1, F.TYPE_UINT32), ("checklist", 5, "Checklist")],
    "Checklist": [("uuid", 1, F.TYPE_BYTES), ("done", 2, F.TYPE_UINT32)],
    "Font": [("name", 1, F.TYPE_STRING), ("hints", 3, F.TYPE_UINT32)],
    "Color": [("red", 1, F.TYPE_FLOAT), ("green", 2, F.TYPE_FLOAT), ("blue", 3, F.TYPE_FLOAT),
              ("alpha", 4, F.TYPE_FLOAT)],
    "AttachmentInfo": [("id", 1, F.TYPE_STRING), ("uti", 2, F.TYPE_STRING)],
    "TableRoot": [("wrapper", 2, "Wrapper")],
    "Wrapper": [("graph", 3, "Graph")],
    "Graph": [("objects", 3, "Object", True), ("keys", 4, F.TYPE_STRING, True),
              ("types", 5, F.TYPE_STRING, True)],
    "Object": [("dict", 6, "Dictionary"), ("note", 10, "Note"), ("map", 13, "CustomMap")],
    "CustomMap": [("type", 1, F.TYPE_UINT32), ("entries", 3, "MapEntry", True)],
    "MapEntry": [("key", 1, F.TYPE_UINT32), ("value", 2, "ObjectRef")],
    "ObjectRef": [("unsigned", 2, F.TYPE_UINT64), ("object", 6, F.TYPE_UINT32)],
    "Dictionary": [("elements", 1, "Element", True)],
    "Element": [("key", 1, "ObjectRef"), ("value", 2, "ObjectRef")],
}

fd = descriptor_pb2.FileDescriptorProto(name="note_test.proto", package="nt", syntax="proto2")
for name, fields in SCHEMA.items():
    m = fd.message_type.add(name=name)
    for field in fields:
        fname, number, kind = field[:3]
        repeated = len(field) > 3
        f = m.field.add(name=fname, number=number,
                        label=F.LABEL_REPEATED if repeated else F.LABEL_OPTIONAL)
        if isinstance(kind, str):
            f.type = F.TYPE_MESSAGE
            f.type_name = ".nt." + kind
        else:
            f.type = kind
pool = descriptor_pool.DescriptorPool()
pool.Add(fd)


def message_class(name):
    desc = pool.FindMessageTypeByName("nt." + name)
    if hasattr(message_factory, "GetMessageClass"):
        return message_factory.GetMessageClass(desc)
    return message_factory.MessageFactory(pool).GetPrototype(desc)


kind, packing, text = sys.argv[1:4]
msg = json_format.ParseDict(json.loads(text), message_class("Root" if kind == "body" else "TableRoot")())
raw = msg.SerializeToString()
if packing == "gzip":
    raw = gzip.compress(raw)
elif packing == "zlib":
    raw = zlib.compress(raw)
print(binascii.hexlify(raw).decode())
