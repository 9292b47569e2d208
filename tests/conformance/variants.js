// The variants of an answer that a decoder must read as the official SDKs do: another root element
// name, unknown elements or members, other namespaces, insignificant whitespace, missing optional
// members, and header names in another case. Each variant is derived from a recorded answer
// (answers/<service>.json) with a small XML tree kept in document order; texts and attribute values
// stay exactly as written (entities unexpanded), so a variant changes nothing but its own point.
"use strict";

// ---- a minimal XML tree: {name, attrs: [[name, raw]], children: [node | {text}], empty} ----

function parseXml(text) {
  let i = 0;
  const prolog = [];
  const fail = (why) => {
    throw new Error(`variants: ${why} at offset ${i}`);
  };
  const skipSpace = () => {
    while (i < text.length && " \t\r\n".includes(text[i])) i++;
  };
  function element() {
    const open = /^<([^\s/>]+)/.exec(text.slice(i));
    if (!open) fail("expected an element");
    const node = { name: open[1], attrs: [], children: [], empty: false };
    i += open[0].length;
    for (;;) {
      skipSpace();
      if (text.startsWith("/>", i)) {
        i += 2;
        node.empty = true;
        return node;
      }
      if (text[i] === ">") {
        i++;
        break;
      }
      const attr = /^([^\s=]+)\s*=\s*("[^"]*"|'[^']*')/.exec(text.slice(i));
      if (!attr) fail("malformed attribute");
      node.attrs.push([attr[1], attr[2].slice(1, -1)]);
      i += attr[0].length;
    }
    for (;;) {
      if (text.startsWith(`</${node.name}`, i)) {
        i = text.indexOf(">", i) + 1;
        return node;
      }
      if (text.startsWith("<!--", i)) {
        const end = text.indexOf("-->", i);
        node.children.push({ raw: text.slice(i, end + 3) });
        i = end + 3;
      } else if (text[i] === "<") {
        node.children.push(element());
      } else {
        const end = text.indexOf("<", i);
        if (end < 0) fail("unterminated element");
        node.children.push({ text: text.slice(i, end) });
        i = end;
      }
    }
  }
  for (;;) {
    skipSpace();
    if (text.startsWith("<?", i) || text.startsWith("<!--", i)) {
      const end = text.indexOf(text.startsWith("<?", i) ? "?>" : "-->", i);
      prolog.push(text.slice(i, end + (text.startsWith("<?", i) ? 2 : 3)));
      i = text.indexOf(">", end) + 1;
      continue;
    }
    break;
  }
  const root = element();
  return { prolog, root };
}

const isElement = (n) => n.name !== undefined;
const elementChildren = (n) => n.children.filter(isElement);

// Writes the tree back: compact, or with `indent` and CRLF line ends between the elements of every
// structure (never inside an element that holds text).
function serialise(doc, indent) {
  const nl = indent === undefined ? "" : "\r\n";
  const open = (node) => `<${node.name}${node.attrs.map(([k, v]) => ` ${k}="${v}"`).join("")}`;
  const inline = (node) => {
    if (node.empty && node.children.length === 0) return `${open(node)}/>`;
    const inner = node.children.map((c) => (isElement(c) ? inline(c) : c.raw ?? c.text)).join("");
    return `${open(node)}>${inner}</${node.name}>`;
  };
  const pretty = (node, depth) => {
    const pad = indent.repeat(depth);
    const structured = elementChildren(node).length > 0 &&
      node.children.every((c) => isElement(c) || c.raw !== undefined || !c.text.trim());
    if (!structured) return `${pad}${inline(node)}${nl}`;
    const inner = node.children
      .map((c) => (isElement(c) ? pretty(c, depth + 1) : c.raw !== undefined ? `${indent.repeat(depth + 1)}${c.raw}${nl}` : ""))
      .join("");
    return `${pad}${open(node)}>${nl}${inner}${pad}</${node.name}>${nl}`;
  };
  return doc.prolog.map((p) => p + nl).join("") + (indent === undefined ? inline(doc.root) : pretty(doc.root, 0));
}

function walk(node, visit) {
  visit(node);
  for (const c of elementChildren(node)) walk(c, visit);
}

function copy(doc) {
  return JSON.parse(JSON.stringify(doc));
}

const leaf = (name, text) => ({ name, attrs: [], children: [{ text }], empty: false });
const structure = (name, children) => ({ name, attrs: [], children, empty: false });

// ---- XML variants ----

function xmlVariants(c, body) {
  const doc = parseXml(body);
  const out = [];
  const namespace = (doc.root.attrs.find(([k]) => k === "xmlns") || [])[1];

  {
    // S3 implementations other than AWS name the root after the operation; a Query answer may come
    // from a proxy that renames its envelope.
    const d = copy(doc);
    d.root.name = c.protocol === "query" ? "Response" : `${c.operation}Response`;
    out.push(["root-name", serialise(d)]);
  }
  {
    // Members newer than the decoder: a leaf and a structure (holding a decoy of a known name) at the
    // start and the end of every structure.
    const d = copy(doc);
    const structures = [];
    walk(d.root, (n) => {
      if (n === d.root || elementChildren(n).length > 0) structures.push(n);
    });
    for (const n of structures) {
      n.children.unshift(leaf("UnknownLeaf", "unknown"));
      n.children.push(structure("UnknownStructure", [structure("Nested", [leaf("Deeper", "1")]), leaf("Id", "decoy")]));
    }
    out.push(["unknown-elements", serialise(d)]);
  }
  {
    const d = copy(doc);
    walk(d.root, (n) => {
      n.attrs = n.attrs.filter(([k]) => k !== "xmlns");
    });
    out.push(["no-namespace", serialise(d)]);
  }
  {
    const d = copy(doc);
    d.root.attrs = d.root.attrs.filter(([k]) => k !== "xmlns");
    d.root.attrs.push(["xmlns", "http://example.com/doc/another-namespace/"], ["xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"]);
    out.push(["other-namespace", serialise(d)]);
  }
  {
    const d = copy(doc);
    walk(d.root, (n) => {
      n.attrs = n.attrs.filter(([k]) => k !== "xmlns");
      n.name = `aws:${n.name}`;
    });
    d.root.attrs.unshift(["xmlns:aws", namespace || "http://example.com/doc/prefixed/"]);
    out.push(["prefixed", serialise(d)]);
  }
  {
    const d = copy(doc);
    if (!d.prolog.some((p) => p.startsWith("<?xml"))) d.prolog.unshift('<?xml version="1.0" encoding="UTF-8"?>');
    d.prolog.push("<!-- indented -->");
    out.push(["whitespace", serialise(d, "\t")]);
  }
  if (c.optional && c.optional.length) {
    const d = copy(doc);
    walk(d.root, (n) => {
      n.children = n.children.filter((k) => !isElement(k) || !c.optional.includes(k.name));
    });
    out.push(["missing-optional", serialise(d)]);
  }
  return out;
}

// ---- JSON variants (ACM) ----

function jsonVariants(c, body) {
  const doc = JSON.parse(body);
  const out = [];
  const each = (value, visit) => {
    if (Array.isArray(value)) value.forEach((v) => each(v, visit));
    else if (value && typeof value === "object") {
      visit(value);
      Object.values(value).forEach((v) => each(v, visit));
    }
  };
  {
    const d = JSON.parse(body);
    const objects = [];
    each(d, (o) => objects.push(o));
    for (const o of objects) {
      o.UnknownMember = "unknown";
      o.UnknownStructure = { Nested: [1, { Deeper: true }], CertificateArn: "decoy" };
    }
    out.push(["unknown-members", JSON.stringify(d)]);
  }
  out.push(["whitespace", `\r\n${JSON.stringify(doc, null, "\t").replace(/\n/g, "\r\n")}\r\n`]);
  if (c.optional && c.optional.length) {
    const d = JSON.parse(body);
    each(d, (o) => c.optional.forEach((k) => delete o[k]));
    out.push(["missing-optional", JSON.stringify(d)]);
  }
  return out;
}

// ---- headers ----

const titleCase = (name) => name.replace(/(^|-)([a-z])/g, (_, dash, ch) => dash + ch.toUpperCase());
// Headers that carry output members (beyond the body's type and length).
const outputHeader = (name) => !["content-type", "content-length", "accept-ranges"].includes(name);

// The answer with its header names in another case and an unknown header added.
function headerVariant(response) {
  if (!Object.keys(response.headers).some(outputHeader)) return null;
  const headers = {};
  for (const [k, v] of Object.entries(response.headers)) headers[titleCase(k)] = v;
  headers["X-Amz-Unknown-Header"] = "unknown";
  return { ...response, headers };
}

// Every variant of a recorded case as [name, response]; the first is the answer as recorded.
function variantsOf(c) {
  const base = c.response;
  const out = [["as-recorded", base]];
  const body = base.body;
  if (body && c.bodyKind === "xml") for (const [name, b] of xmlVariants(c, body)) out.push([name, { ...base, body: b }]);
  if (body && c.bodyKind === "json") for (const [name, b] of jsonVariants(c, body)) out.push([name, { ...base, body: b }]);
  const headers = headerVariant(base);
  if (headers) out.push(["header-case", headers]);
  return out;
}

module.exports = { variantsOf, parseXml, serialise };
