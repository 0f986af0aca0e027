#!/usr/bin/env python3
"""Generates record classes and protocol families from JSON descriptions.

Usage: ksgen.py DESCRIPTION.json OUT_DIR [--include-prefix PREFIX]

Writes OUT_DIR/<name>.gen.h and OUT_DIR/<name>.gen.cpp. The generated code is
mechanical and never edited: the behaviour it relies on lives once in
kscore (SchemaBuilder.h, XtagHandler.h, ProtocolStorage.h, ProtocolFamily.h).
The description format is documented in tools/ksgen/README.md.
"""

import json
import os
import sys

KINDS = {
    # kind: (C++ type, builder method)
    "int32": ("std::int32_t", "i32"),
    "uint32": ("std::uint32_t", "u32"),
    "int64": ("std::int64_t", "i64"),
    "time": ("std::int64_t", "time"),
    "double": ("double", "f64"),
    "bool": ("bool", "boolean"),
    "string": ("std::string", "string"),
}

# Hand-written overrides a record may declare; their definitions live in a
# source file beside the description.
HOOKS = {
    "beginElement": "void beginElement(ParseContext& ctx) override;",
    "endElement": "void endElement(ParseContext& ctx) override;",
    "characters": "void characters(ParseContext& ctx, const char* text, std::size_t length) override;",
    "binaryData": "void binaryData(ParseContext& ctx, const char* data, std::size_t length) override;",
    "collectAttributes": "void collectAttributes(AttributeCollector& collector) override;",
    "composeChildren": "void composeChildren(QcfComposer& composer) override;",
    "checkRequired": "void checkRequired() override;",
    "setAttribute": "bool setAttribute(ParseContext& ctx, XtagAttrIterator& it) override;",
    "createChildHandler": "std::unique_ptr<XtagHandler> createChildHandler(ParseContext& ctx) override;",
    "endChild": "std::unique_ptr<XtagHandler> endChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) override;",
    "isEmptyElement": "bool isEmptyElement() const override;",
    "reset": "void reset() override;",
}

EMITS = {"interface", "dummy", "storage", "sender", "sync", "endpoint"}


class DescriptionError(Exception):
    pass


def sent_tag(op):
    """The tag a sender or forwarder writes for an operation: none (null) for
    a default operation that keeps the tag its record came with."""
    return "nullptr" if op["default"] and op["keepOwnTag"] else cstr(op["tag"])


def cstr(s):
    out = ['"']
    for ch in s:
        if ch in '\\"':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def ident(s, what):
    if not s or not (s[0].isalpha() or s[0] == "_") or not all(c.isalnum() or c == "_" for c in s):
        raise DescriptionError("%s is not a C++ identifier: %r" % (what, s))
    return s


def default_literal(kind, value):
    if kind == "string":
        return cstr("" if value is None else str(value))
    if kind == "bool":
        return "true" if value else "false"
    if kind == "double":
        return repr(float(value or 0.0))
    v = int(value or 0)
    if kind == "uint32":
        if not -2**31 <= v < 2**32:
            raise DescriptionError("uint32 default out of range: %r" % value)
        return "%du" % (v & 0xFFFFFFFF)
    if kind == "int32":
        if not -2**31 <= v < 2**31:
            raise DescriptionError("int32 default out of range: %r" % value)
        return "%d" % v if v != -2**31 else "(-2147483647 - 1)"
    if v == -2**63:
        return "(-9223372036854775807LL - 1)"
    return "%dLL" % v


class Record:
    def __init__(self, d, source):
        self.cls = ident(d["class"], "record class")
        self.impl = self.cls + "_Impl"
        cls = self.cls
        self.type = d.get("type", cls[:-3] if cls.endswith("Rec") else cls)
        self.body = d.get("body")
        if self.body not in (None, "binary", "xml"):
            raise DescriptionError("%s: body must be binary or xml" % cls)
        self.base = d.get("base", "body" if self.body == "xml" else "plain")
        if self.base not in ("plain", "body"):
            raise DescriptionError("%s: base must be plain or body" % cls)
        if self.body == "xml" and self.base != "body":
            raise DescriptionError("%s: an XML body needs the body-collecting base" % cls)
        self.body_field = d.get("bodyField", "body")
        # A binary body kept in a type of the description's own (with
        # append, clear, empty and an ADL composeBody) instead of a string.
        self.body_type = d.get("bodyType")
        if self.body_type is not None:
            ident(self.body_type, "%s body type" % cls)
            if self.body != "binary":
                raise DescriptionError("%s: a body type needs a binary body" % cls)
        self.source = d.get("source", source)
        self.form = d.get("form", "auto")
        if self.form not in ("auto", "empty", "open"):
            raise DescriptionError("%s: form must be auto, empty or open" % cls)
        self.write_all = bool(d.get("writeAll", False))
        self.attributes = []
        seen = set()
        for a in d.get("attributes", []):
            kind = a.get("kind")
            if kind not in KINDS:
                raise DescriptionError("%s.%s: unknown kind %r" % (cls, a.get("name"), kind))
            name = a["name"]
            field = ident(a.get("field", name), "%s field" % cls)
            if field in seen:
                raise DescriptionError("%s: field %s declared twice" % (cls, field))
            seen.add(field)
            if a.get("required") and kind != "string":
                raise DescriptionError("%s.%s: only string attributes can be required" % (cls, name))
            self.attributes.append({
                "name": name, "kind": kind, "field": field,
                "default": a.get("default"), "required": bool(a.get("required", False)),
                "secret": bool(a.get("secret", False)), "precision": int(a.get("precision", 0)),
            })
        self.bases = []
        for b in d.get("bases", []):
            if "record" in b:
                self.bases.append({"record": ident(b["record"], "base record"),
                                   "field": ident(b.get("field", b["record"][:-3] + "Part"), "base field")})
            elif "protocol" in b:
                self.bases.append({"protocol": ident(b["protocol"], "base protocol"),
                                   "field": ident(b.get("field", "Body"), "storage field")})
            else:
                raise DescriptionError("%s: a base names a record or a protocol" % cls)
        self.children = []
        for c in d.get("children", []):
            is_list = bool(c.get("list", False))
            elements = c.get("elements") or [c["element"]]
            if len(elements) > 1 and not is_list:
                raise DescriptionError("%s: only a list takes several element names" % cls)
            element = elements[0]
            child = {
                "element": element,
                "elements": elements,
                "class": ident(c["class"], "child class"),
                "field": ident(c.get("field", element if not is_list else element + "List"), "child field"),
                "list": is_list,
                "min": int(c.get("min", 0)),
                "max": int(c.get("max", -1)),
                "required": bool(c.get("required", False)),
                "create": bool(c.get("create", False)),
                "ownTags": bool(c.get("ownTags", False)),
            }
            if child["required"] and is_list:
                raise DescriptionError("%s: a list states min instead of required" % cls)
            if child["create"] and is_list:
                raise DescriptionError("%s: only a single child can be created with its parent" % cls)
            if child["ownTags"] and not is_list:
                raise DescriptionError("%s: only list items keep their own tags" % cls)
            child["listField"] = c.get("listField", child["field"])
            self.children.append(child)
        self.texts = {int(k): ident(v, "text field") for k, v in d.get("texts", {}).items()}
        self.hooks = d.get("hooks", [])
        for h in self.hooks:
            if h not in HOOKS:
                raise DescriptionError("%s: unknown hook %s" % (cls, h))
        self.members = d.get("members", [])
        self.static_create = bool(d.get("staticCreate", False))
        self.created = [c for c in self.children if c["create"]]
        generated = set()
        if self.body_type:
            generated |= {"binaryData", "composeChildren", "reset", "isEmptyElement"}
        if self.created:
            generated.add("reset")
        clash = generated & set(self.hooks)
        if clash:
            raise DescriptionError("%s: hooks %s are generated for this record" % (cls, ", ".join(sorted(clash))))

    def generated_overrides(self):
        """Declarations of the overrides the generator writes itself."""
        out = []
        if self.body_type:
            out += [HOOKS["binaryData"], HOOKS["composeChildren"], HOOKS["isEmptyElement"]]
        if self.body_type or self.created:
            out.append(HOOKS["reset"])
        return out


class Protocol:
    def __init__(self, d, source):
        self.name = ident(d["name"], "protocol")
        self.source = d.get("source", source)
        self.tags = []
        ops = set()
        for t in d.get("tags", []):
            op = ident(t.get("op", t["tag"]), "operation")
            if op in ops:
                raise DescriptionError("%s: operation %s declared twice" % (self.name, op))
            ops.add(op)
            self.tags.append({"tag": t["tag"], "record": ident(t["record"], "tag record"), "op": op})
        self.default = None
        if "default" in d:
            t = d["default"]
            op = ident(t.get("op", t["tag"]), "operation")
            if op in ops:
                raise DescriptionError("%s: operation %s declared twice" % (self.name, op))
            self.default = {"tag": t["tag"], "record": ident(t["record"], "tag record"), "op": op,
                            "keepOwnTag": bool(t.get("keepOwnTag", True))}
        self.emit = set(d.get("emit", ["interface"]))
        self.emit.add("interface")
        for e in self.emit:
            if e not in EMITS:
                raise DescriptionError("%s: unknown class family member %s" % (self.name, e))

    def all_ops(self):
        """The operations in order: the default entry first, then the tags."""
        ops = []
        if self.default:
            ops.append(dict(self.default, default=True))
        ops.extend(dict(t, default=False) for t in self.tags)
        return ops


class Service:
    def __init__(self, d):
        self.name = ident(d["name"], "service")
        self.endpoints = []
        for e in d.get("endpoints", []):
            self.endpoints.append({
                "type": ident(e["type"], "endpoint type"),
                "protocol": ident(e["protocol"], "endpoint protocol"),
                "prefix": e["prefix"],
                "finder": ident(e.get("finder", "find" + e["prefix"]), "finder"),
            })
        if not self.endpoints:
            raise DescriptionError("%s: a service has at least one endpoint type" % self.name)


class Generator:
    def __init__(self, desc, include_prefix):
        self.name = ident(desc["name"], "description name")
        self.source = desc.get("source", self.name)
        # Named after the file: generated sources are compiled in batches,
        # where every file's anonymous namespace is the same one.
        self.source_const = "k%sSource" % self.name
        self.namespace = desc.get("namespace", "ks")
        self.includes = desc.get("includes", [])
        self.cpp_includes = desc.get("cppIncludes", [])
        self.include_prefix = include_prefix
        self.records = [Record(r, self.source) for r in desc.get("records", [])]
        self.protocols = [Protocol(p, self.source) for p in desc.get("protocols", [])]
        self.services = [Service(sv) for sv in desc.get("services", [])]
        names = [r.cls for r in self.records]
        if len(names) != len(set(names)):
            raise DescriptionError("a record class is declared twice")

    # --- header -------------------------------------------------------------

    def header(self):
        o = []
        w = o.append
        w("// Generated by tools/ksgen from %s.json. Do not edit." % self.name)
        w("#pragma once")
        w("")
        w("#include <cstdint>")
        w("#include <memory>")
        w("#include <string>")
        w("")
        w('#include "kscore/ProtocolFamily.h"')
        if self.services:
            w('#include "kscore/services/QcfEndpointBase.h"')
        for inc in self.includes:
            w('#include "%s"' % inc)
        w("")
        w("namespace %s {" % self.namespace)
        w("")
        for r in self.records:
            w("class %s;" % r.cls)
            if r.static_create:
                w("class %s;" % r.impl)
        for p in self.protocols:
            w("class %s;" % p.name)
            if "storage" in p.emit:
                w("class %sStgImpl;" % p.name)
        w("")
        for r in self.records:
            self.record_header(r, w)
        for p in self.protocols:
            self.protocol_header(p, w)
        for sv in self.services:
            self.service_header(sv, w)
        w("// Tells the registrar of every record class and protocol above.")
        w("void register%s(XtagRegistrar& registrar);" % self.name)
        w("")
        w("}  // namespace %s" % self.namespace)
        w("")
        return "\n".join(o)

    def record_header(self, r, w):
        base = "BodyCollectingXtagHandler" if r.base == "body" else "XmlTagBase"
        w("class %s : public %s {" % (r.cls, base))
        w(" public:")
        # The typed clone is defined in the source: inline, it would
        # instantiate a unique_ptr of every record in each file including
        # the header.
        w("  %s* cloneRaw() const override = 0;" % r.cls)
        w("  std::unique_ptr<%s> clone() const;" % r.cls)
        for a in r.attributes:
            ctype = KINDS[a["kind"]][0]
            if a["kind"] == "string" and not a["default"]:
                w("  %s %s;" % (ctype, a["field"]))
            else:
                w("  %s %s = %s;" % (ctype, a["field"], default_literal(a["kind"], a["default"])))
        for b in r.bases:
            if "record" in b:
                w("  ChildPtr<%s> %s;" % (b["record"], b["field"]))
            else:
                w("  StoragePtr<%sStgImpl> %s;" % (b["protocol"], b["field"]))
        for c in r.children:
            if c["list"]:
                w("  RecordList<%s> %s;" % (c["class"], c["field"]))
            else:
                w("  ChildPtr<%s> %s;" % (c["class"], c["field"]))
        if r.body == "binary":
            w("  %s %s;" % (r.body_type or "std::string", r.body_field))
        for m in r.members:
            w("  %s" % m)
        if r.static_create:
            w("  static std::unique_ptr<%s> create();" % r.impl)
        w("")
        w(" protected:")
        w("  %s() = default;" % r.cls)
        w("  %s(const %s&) = default;" % (r.cls, r.cls))
        w("};")
        w("")
        w("class %s final : public RecordImpl<%s, %s> {" % (r.impl, r.impl, r.cls))
        w(" public:")
        if r.created:
            w("  %s() {" % r.impl)
            w("    initRecord();")
            w("    createChildren();")
            w("  }")
        else:
            w("  %s() { initRecord(); }" % r.impl)
        w("  static XtagSchema* getSchema();")
        for decl in r.generated_overrides():
            w("  " + decl)
        for h in r.hooks:
            w("  " + HOOKS[h])
        if r.created:
            w("")
            w(" private:")
            w("  // Children every record has from the start, also after reset.")
            w("  void createChildren();")
        w("};")
        w("")
        w("std::unique_ptr<%s> new%s();" % (r.impl, r.cls))
        w("")

    def protocol_header(self, p, w):
        ops = p.all_ops()
        w("class %s : public QcfProtocolBase {" % p.name)
        w(" public:")
        w("  static XtagSchema* tagSchema();")
        w("  virtual %s* delegate(const std::string& tag);" % p.name)
        w("  void collectDispatchTarget(ParseFrame& frame, DispatchEntry* entries, int& count,")
        w("                             bool useDelegate) override;")
        for op in ops:
            w("  virtual void %s(std::unique_ptr<%s> rec);" % (op["op"], op["record"]))
        w("};")
        w("")
        if "dummy" in p.emit:
            w("// Accepts every record of the protocol and drops it.")
            w("class %sDummy : public %s {" % (p.name, p.name))
            w(" public:")
            for op in ops:
                w("  void %s(std::unique_ptr<%s>) override;" % (op["op"], op["record"]))
            w("};")
            w("")
        if "sender" in p.emit:
            w("// Composes every record onto the shell's connection; what arrives on the")
            w("// shell goes to the owner.")
            w("class %sImpl final : public %s {" % (p.name, p.name))
            w(" public:")
            w("  class %s_XtagHandler final : public RootXtagHandlerBase {" % p.name)
            w("   public:")
            w("    explicit %s_XtagHandler(%sImpl* protocol)" % (p.name, p.name))
            w("        : RootXtagHandlerBase(protocol, &%s::tagSchema) {}" % p.name)
            w("  };")
            w("")
            w("  %sImpl(XmlShell* shell, %s* owner, std::string name)" % (p.name, p.name))
            w("      : shell_(shell), owner_(owner), name_(std::move(name)) {}")
            w("  // The shell and the owner are not owned; the owner receives what arrives.")
            w("  static std::unique_ptr<%sImpl> create(XmlShell* shell, %s* owner, std::string name);"
              % (p.name, p.name))
            w("  std::unique_ptr<XtagHandler> createRootXtagHandler() override;")
            w("  bool handleEvent(QcfShellEvent& event) override { return delegate(\"handleEvent\")->handleEvent(event); }")
            w("  %s* delegate(const std::string&) override { return owner_; }" % p.name)
            for op in ops:
                w("  void %s(std::unique_ptr<%s> rec) override;" % (op["op"], op["record"]))
            w("")
            w(" private:")
            w("  ShellRef shell_;")
            w("  %s* owner_;" % p.name)
            w("  std::string name_;")
            w("};")
            w("")
            w("std::unique_ptr<%sImpl> new%sImpl(XmlShell* shell, %s* owner, const std::string& name);"
              % (p.name, p.name, p.name))
            w("")
        if "storage" in p.emit:
            stg = p.name + "StgImpl"
            w("class %s : public ProtocolStorageClassBaseT<%s> {" % (stg, p.name))
            w(" public:")
            w("  virtual std::unique_ptr<%s> clone() const = 0;" % stg)
            w("  std::unique_ptr<ProtocolStorage> cloneStorage() const override;")
            w("};")
            w("")
            w("class %s_Impl final : public %s {" % (stg, stg))
            w(" public:")
            for op in ops:
                w("  using VTag_%s_%s = VTagT<&%s::%s>;" % (op["op"], op["record"], p.name, op["op"]))
            for op in ops:
                w("  void %s(std::unique_ptr<%s> rec) override;" % (op["op"], op["record"]))
            w("  std::unique_ptr<%s> clone() const override;" % stg)
            w("};")
            w("")
            w("std::unique_ptr<%s> new%s();" % (stg, stg))
            w("")
        if "sync" in p.emit:
            if "storage" not in p.emit:
                raise DescriptionError("%s: a synchronized forwarder needs the storage" % p.name)
            stg = p.name + "StgImpl"
            w("class %sSync : public %s {" % (p.name, p.name))
            w(" public:")
            w("  virtual std::unique_ptr<%s> takePending() = 0;" % stg)
            w("};")
            w("")
            w("// Stores every call for the owning apartment, which takes them out whole.")
            w("class %sSync_Impl final : public ProtocolSyncT<%sSync, %s> {" % (p.name, p.name, stg))
            w(" public:")
            w("  %sSync_Impl(KsMutex* mutex, DispatchPendingProtocol* dispatcher);" % p.name)
            w("  // The creator's lock and the owner to tell; neither is owned.")
            w("  static std::unique_ptr<%sSync_Impl> create(KsMutex* lock, DispatchPendingProtocol* target);"
              % p.name)
            for op in ops:
                w("  void %s(std::unique_ptr<%s> rec) override;" % (op["op"], op["record"]))
            w("};")
            w("")

    def service_header(self, sv, w):
        seen = set()
        for e in sv.endpoints:
            if e["type"] in seen:
                continue
            seen.add(e["type"])
            p = e["protocol"]
            w("class %s_Base : public QcfEndpointBaseT<%s, %sSync_Impl, %sImpl> {" % (e["type"], p, p, p))
            w(" public:")
            w("  using QcfEndpointBaseT::QcfEndpointBaseT;")
            w("};")
            w("")
        w("class %s_Base : public QcfServiceBase {" % sv.name)
        w(" public:")
        w("  QcfEndpoint* openEndpoint(const std::string& name) override;")
        for e in sv.endpoints:
            w("  %s_Base* %s(const std::string& name, bool mustExist);" % (e["type"], e["finder"]))
        w("")
        w(" protected:")
        w("  // The endpoint classes are the service's own.")
        for e in sv.endpoints:
            w("  virtual std::unique_ptr<%s_Base> create%s() = 0;" % (e["type"], e["prefix"]))
        w("};")
        w("")

    def service_source(self, sv, w):
        w("QcfEndpoint* %s_Base::openEndpoint(const std::string& name) {" % sv.name)
        for e in sv.endpoints:
            w("  if (hasPrefix(name, %s)) return openTyped(%s, name, [this] { return create%s(); });"
              % (cstr(e["prefix"]), cstr(e["prefix"]), e["prefix"]))
        w("  undefinedEndpoint();")
        w("}")
        w("")
        for e in sv.endpoints:
            w("%s_Base* %s_Base::%s(const std::string& name, bool mustExist) {" % (e["type"], sv.name, e["finder"]))
            w("  return dynamic_cast<%s_Base*>(findTyped(%s, name, mustExist));" % (e["type"], cstr(e["prefix"])))
            w("}")
            w("")

    # --- source -------------------------------------------------------------

    def source_file(self):
        o = []
        w = o.append
        w("// Generated by tools/ksgen from %s.json. Do not edit." % self.name)
        w('#include "%s%s.gen.h"' % (self.include_prefix, self.name))
        w("")
        w('#include "kscore/records/SchemaBuilder.h"')
        for inc in self.cpp_includes:
            w('#include "%s"' % inc)
        w("")
        w("namespace %s {" % self.namespace)
        w("")
        w("namespace {")
        w("constexpr const char %s[] = %s;" % (self.source_const, cstr(self.source)))
        base_protocols = []
        for r in self.records:
            for b in r.bases:
                if "protocol" in b and b["protocol"] not in base_protocols:
                    base_protocols.append(b["protocol"])
        for name in base_protocols:
            w("std::unique_ptr<ProtocolStorage> new%sStgImplAsStorage() { return new%sStgImpl(); }"
              % (name, name))
        w("}  // namespace")
        w("")
        for r in self.records:
            self.record_source(r, w)
        for p in self.protocols:
            self.protocol_source(p, w)
        for sv in self.services:
            self.service_source(sv, w)
        w("void register%s(XtagRegistrar& registrar) {" % self.name)
        if not self.records and not self.protocols:
            w("  (void)registrar;")
        for r in self.records:
            w("  registrar.record(&%s::getSchema);" % r.impl)
        for p in self.protocols:
            w("  registrar.protocol(%s, &%s::tagSchema);" % (cstr(p.name), p.name))
        w("}")
        w("")
        w("}  // namespace %s" % self.namespace)
        w("")
        return "\n".join(o)

    def record_source(self, r, w):
        w("std::unique_ptr<%s> %s::clone() const { return std::unique_ptr<%s>(cloneRaw()); }" % (r.cls, r.cls, r.cls))
        w("std::unique_ptr<%s> new%s() { return std::make_unique<%s>(); }" % (r.impl, r.cls, r.impl))
        if r.static_create:
            w("std::unique_ptr<%s> %s::create() { return new%s(); }" % (r.impl, r.cls, r.cls))
        w("")
        w("XtagSchema* %s::getSchema() {" % r.impl)
        w("  static XtagSchema* schema = nullptr;")
        w("  return lazyStatic(schema, [] {")
        src = self.source_const if r.source == self.source else cstr(r.source)
        w("    RecordSchemaBuilder b(&makeRecord<%s>, %s, %s);" % (r.impl, cstr(r.type), src))
        for b in r.bases:
            if "record" in b:
                w("    b.partBase<&%s::%s>(&%s_Impl::getSchema);" % (r.cls, b["field"], b["record"]))
            else:
                w("    b.storageBase<&%s::%s>(&%s::tagSchema, &new%sStgImplAsStorage);"
                  % (r.cls, b["field"], b["protocol"], b["protocol"]))
        if r.body == "xml":
            w("    b.xmlBody(&%s::body);" % r.cls)
        elif r.body == "binary" and not r.body_type:
            w("    b.binaryBody(&%s::%s);" % (r.cls, r.body_field))
        for a in r.attributes:
            method = KINDS[a["kind"]][1]
            args = [cstr(a["name"]), "&%s::%s" % (r.cls, a["field"]), default_literal(a["kind"], a["default"])]
            if a["kind"] == "double":
                args.append(str(a["precision"]))
            call = "b.%s(%s)" % (method, ", ".join(args))
            if a["required"]:
                call = "RecordSchemaBuilder::required(%s)" % call
            if a["secret"]:
                call = "RecordSchemaBuilder::secret(%s)" % call
            w("    %s;" % call)
        for c in r.children:
            if c["list"]:
                w("    b.list<&%s::%s>({%s}, &makeRecord<%s_Impl>, %d, %d, %s, %s);"
                  % (r.cls, c["field"], ", ".join(cstr(e) for e in c["elements"]), c["class"], c["min"],
                     c["max"], cstr(c["listField"]), cstr(r.cls)))
                if c["ownTags"] and len(c["elements"]) == 1:
                    w("    b.keepListItemTags();")
            elif c["required"]:
                w("    b.child<&%s::%s>(%s, &%s_Impl::getSchema, %s);"
                  % (r.cls, c["field"], cstr(c["element"]), c["class"], cstr(c["field"])))
            else:
                w("    b.child<&%s::%s>(%s, &%s_Impl::getSchema);"
                  % (r.cls, c["field"], cstr(c["element"]), c["class"]))
        for idx in sorted(r.texts):
            w("    b.text(%d, &%s::%s);" % (idx, r.cls, r.texts[idx]))
        if r.form != "auto":
            w("    b.form(RecordTraits::Form::%s);" % {"empty": "kEmpty", "open": "kOpen"}[r.form])
        if r.write_all:
            w("    b.writeAll();")
        w("    return b.finish();")
        w("  });")
        w("}")
        w("")
        self.record_overrides(r, w)

    def record_overrides(self, r, w):
        if r.body_type:
            f = r.body_field
            w("void %s::binaryData(ParseContext&, const char* data, std::size_t length) { %s.append(data, length); }"
              % (r.impl, f))
            w("")
            w("void %s::composeChildren(QcfComposer& composer) {" % r.impl)
            w("  %s::composeChildren(composer);" % r.cls)
            w("  composeBody(composer, %s);" % f)
            w("}")
            w("")
            w("bool %s::isEmptyElement() const { return %s.empty() && %s::isEmptyElement(); }" % (r.impl, f, r.cls))
            w("")
        if r.body_type or r.created:
            w("void %s::reset() {" % r.impl)
            w("  %s::reset();" % r.cls)
            if r.body_type:
                w("  %s.clear();" % r.body_field)
            if r.created:
                w("  createChildren();")
            w("}")
            w("")
        if r.created:
            w("void %s::createChildren() {" % r.impl)
            for c in r.created:
                w("  %s.reset(new%s());" % (c["field"], c["class"]))
            w("}")
            w("")

    def protocol_source(self, p, w):
        ops = p.all_ops()
        src = self.source_const if p.source == self.source else cstr(p.source)
        w("XtagSchema* %s::tagSchema() {" % p.name)
        w("  static XtagSchema* schema = nullptr;")
        w("  return lazyStatic(schema, [] {")
        w("    TagTableBuilder b;")
        for op in ops:
            method = "defaultTag" if op["default"] else "tag"
            w("    b.%s(%s, &%s_Impl::getSchema, &protocolThunk<&%s::%s>);"
              % (method, cstr(op["tag"]), op["record"], p.name, op["op"]))
        w("    return b.finish();")
        w("  });")
        w("}")
        w("")
        w("%s* %s::delegate(const std::string&) { raiseAssertion(\"0 && \\\"No delegate\\\"\", %s, __LINE__); }"
          % (p.name, p.name, src))
        w("")
        w("void %s::collectDispatchTarget(ParseFrame& frame, DispatchEntry* entries, int& count, bool useDelegate) {"
          % p.name)
        w("  collectProtocolTarget(this, frame, entries, count, useDelegate);")
        w("}")
        w("")
        for op in ops:
            w("void %s::%s(std::unique_ptr<%s> rec) { forwardToDelegate(this, std::move(rec), &%s::%s); }"
              % (p.name, op["op"], op["record"], p.name, op["op"]))
        w("")
        # Every body that instantiates templates is here rather than inline in
        # the header, where each file including it would instantiate it again.
        if "dummy" in p.emit:
            for op in ops:
                w("void %sDummy::%s(std::unique_ptr<%s>) {}" % (p.name, op["op"], op["record"]))
            w("")
        if "sender" in p.emit:
            w("std::unique_ptr<%sImpl> %sImpl::create(XmlShell* shell, %s* owner, std::string name) {"
              % (p.name, p.name, p.name))
            w("  return std::make_unique<%sImpl>(shell, owner, std::move(name));" % p.name)
            w("}")
            w("")
            w("std::unique_ptr<XtagHandler> %sImpl::createRootXtagHandler() {" % p.name)
            w("  return std::make_unique<%s_XtagHandler>(this);" % p.name)
            w("}")
            w("")
            for op in ops:
                tag = sent_tag(op)
                w("void %sImpl::%s(std::unique_ptr<%s> rec) { sendRecord(shell_, std::move(rec), %s); }"
                  % (p.name, op["op"], op["record"], tag))
            w("")
            w("std::unique_ptr<%sImpl> new%sImpl(XmlShell* shell, %s* owner, const std::string& name) {"
              % (p.name, p.name, p.name))
            w("  return std::make_unique<%sImpl>(shell, owner, name);" % p.name)
            w("}")
            w("")
        if "storage" in p.emit:
            stg = p.name + "StgImpl"
            for op in ops:
                if op["default"] and op["keepOwnTag"]:
                    body = "storeKeepingTag<&%s::%s>(std::move(rec));" % (p.name, op["op"])
                else:
                    body = "storeTagged<&%s::%s>(std::move(rec), %s);" % (p.name, op["op"], cstr(op["tag"]))
                w("void %s_Impl::%s(std::unique_ptr<%s> rec) { %s }" % (stg, op["op"], op["record"], body))
            w("")
            w("std::unique_ptr<%s> %s_Impl::clone() const {" % (stg, stg))
            w("  auto copy = std::make_unique<%s_Impl>();" % stg)
            w("  copy->copyCallsFrom(*this);")
            w("  return copy;")
            w("}")
            w("")
            w("std::unique_ptr<%s> new%s() { return std::make_unique<%s_Impl>(); }" % (stg, stg, stg))
            w("")
            w("std::unique_ptr<ProtocolStorage> %s::cloneStorage() const { return clone(); }" % stg)
            w("")
        if "sync" in p.emit:
            stg = p.name + "StgImpl"
            sync = p.name + "Sync_Impl"
            w("%s::%s(KsMutex* mutex, DispatchPendingProtocol* dispatcher)" % (sync, sync))
            w("    : ProtocolSyncT(mutex, dispatcher, &new%s) {}" % stg)
            w("")
            w("std::unique_ptr<%s> %s::create(KsMutex* lock, DispatchPendingProtocol* target) {" % (sync, sync))
            w("  return std::make_unique<%s>(lock, target);" % sync)
            w("}")
            w("")
            for op in ops:
                tag = sent_tag(op)
                w("void %s::%s(std::unique_ptr<%s> rec) { forward<&%s::%s>(std::move(rec), %s); }"
                  % (sync, op["op"], op["record"], p.name, op["op"], tag))
            w("")


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    args = list(argv[1:])
    prefix = ""
    if "--include-prefix" in args:
        i = args.index("--include-prefix")
        prefix = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    desc_path, out_dir = args
    try:
        with open(desc_path, encoding="utf-8") as f:
            desc = json.load(f)
        gen = Generator(desc, prefix)
        header = gen.header()
        source = gen.source_file()
    except (OSError, ValueError, KeyError, DescriptionError) as e:
        sys.stderr.write("ksgen: %s: %s\n" % (desc_path, e))
        return 1
    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, gen.name + ".gen.h"), header)
    write_if_changed(os.path.join(out_dir, gen.name + ".gen.cpp"), source)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
