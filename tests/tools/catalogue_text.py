"""Reads the tool catalogue as written for people (a numbered list of tools, each with a parameter table)
and turns it into the function schemas the model receives. Run with one argument to check a JSON
catalogue against the text; with --write to produce it."""
import json
import re
import sys


def split_cells(line):
    cells = re.split(r"(?<!\\)\|", line.strip())[1:-1]
    return [c.strip().replace("\\|", "|") for c in cells]


def unquote(text):
    text = text.strip()
    if text.startswith('"') and text.endswith('"'):
        return text[1:-1]
    if text:
        raise ValueError(f"unquoted description: {text}")
    return None


def scalar_type(word):
    return {"string": "string", "integer": "integer", "number": "number", "boolean": "boolean",
            "array": "array", "object": "object"}[word]


def type_schema(word):
    if word == "integer or string":
        return {"type": ["integer", "string"]}
    if word.startswith("array of "):
        return {"type": "array", "items": {"type": scalar_type(word[len("array of "):])}}
    return {"type": scalar_type(word)}


def enum_of(text):
    return re.findall(r'"([^"]*)"', text)


def item_key(line):
    # `name` string (required) [one of "a", "b"] "description"
    m = re.match(r'`([^`]+)`\s+(integer or string|array of \w+|\w+)(\s+\(required\))?(\s+\[one of ([^\]]*)\])?(\s+"(.*)")?\s*$', line.strip())
    if not m:
        raise ValueError(f"item key: {line}")
    schema = type_schema(m.group(2))
    if m.group(4):
        schema["enum"] = enum_of(m.group(5))
    if m.group(6):
        schema["description"] = m.group(7)
    return m.group(1), schema, bool(m.group(3))


def split_items(text):
    # split on "; " outside quotes
    parts, cur, quoted = [], "", False
    for i, ch in enumerate(text):
        if ch == '"':
            # a quote opens after a blank or [, closes before ; or end or blank
            quoted = not quoted if (not quoted and (i == 0 or text[i - 1] in " [,")) or quoted else quoted
        if ch == ";" and not quoted and text[i + 1:i + 2] == " ":
            parts.append(cur)
            cur = ""
            continue
        cur += ch
    parts.append(cur)
    return [p.strip() for p in parts if p.strip()]


def property_schema(type_cell, values, description):
    schema = {}
    if type_cell == "integer or string":
        schema["type"] = ["integer", "string"]
    elif type_cell.startswith("array of objects:"):
        schema["type"] = "array"
        props, required = {}, []
        body = type_cell[len("array of objects:"):]
        # item entries are separated by ';' followed by a backticked key
        for entry in re.split(r";\s+(?=`)", body.strip()):
            key, sub, req = item_key(entry)
            props[key] = sub
            if req:
                required.append(key)
        item = {"type": "object", "properties": props}
        if required:
            item["required"] = required
        schema["items"] = item
    elif type_cell.startswith("array of "):
        schema["type"] = "array"
        schema["items"] = {"type": scalar_type(type_cell[len("array of "):])}
    else:
        schema["type"] = scalar_type(type_cell)
    if values.startswith("one of "):
        schema["enum"] = enum_of(values)
    elif values:
        for part in values.split(";"):
            part = part.strip()
            m = re.match(r"(minimum|maximum|default) (-?\d+)$", part)
            n = re.match(r"(\d+) to (\d+) items$", part)
            if m:
                schema[m.group(1)] = int(m.group(2))
            elif n:
                schema["minItems"] = int(n.group(1))
                schema["maxItems"] = int(n.group(2))
            else:
                raise ValueError(f"values: {values}")
    if description is not None:
        schema["description"] = description
    return schema


def parse(text):
    tools = []
    current = None
    for line in text.splitlines():
        m = re.match(r'^\d+\. `([a-z_]+)` — "(.*)"$', line)
        if m:
            current = {"name": m.group(1), "description": m.group(2), "properties": {}, "required": []}
            tools.append(current)
            continue
        if current and line.startswith("   | `"):
            cells = split_cells(line)
            name = cells[0].strip("`")
            current["properties"][name] = property_schema(cells[1], cells[3], unquote(cells[4]))
            if cells[2] == "yes":
                current["required"].append(name)
    return [{"type": "function", "function": {"name": t["name"], "description": t["description"],
             "parameters": {"type": "object", "properties": t["properties"], "required": t["required"]}}}
            for t in tools]


def main():
    text_path, json_path = sys.argv[1], sys.argv[2]
    with open(text_path, encoding="utf-8") as f:
        expected = parse(f.read())
    if len(sys.argv) > 3 and sys.argv[3] == "--write":
        with open(json_path, "w", encoding="utf-8") as f:
            json.dump(expected, f, ensure_ascii=False, indent=1)
            f.write("\n")
        return 0
    with open(json_path, encoding="utf-8") as f:
        actual = json.load(f)
    if len(actual) != len(expected):
        print(f"{len(actual)} entries, the text has {len(expected)}")
        return 1
    bad = 0
    for a, e in zip(actual, expected):
        if a != e:
            bad += 1
            print(f"entry {e['function']['name']} differs from the text:\n  json: {json.dumps(a)}\n  text: {json.dumps(e)}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
