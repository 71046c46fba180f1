#!/usr/bin/env python3
"""Checks the page's declaration of the native commands against the table.

    tools/check_contract.py --invoke PATH/emberwick-invoke --types ui/src/native/contract.ts
    tools/check_contract.py --self-test

The command table is the one source: `emberwick-invoke --list --args` prints
each command with its argument keys and their types. The `Commands`
interface the page declares (generated into contract.ts) must name the same commands, each with the same
argument keys of the same types. Every difference is printed; the exit
status is 1 when there is one.
"""

import argparse
import json
import re
import subprocess
import sys


def interface_body(text, name):
    """The text between the braces of `export interface NAME { ... }`."""
    match = re.search(r"export\s+interface\s+" + re.escape(name) + r"\s*\{", text)
    if not match:
        raise ValueError(f"no `export interface {name}` found")
    depth = 1
    for index in range(match.end(), len(text)):
        if text[index] == "{":
            depth += 1
        elif text[index] == "}":
            depth -= 1
            if depth == 0:
                return text[match.end():index]
    raise ValueError(f"`interface {name}` is not closed")


def split_top(text, separator):
    """Splits at `separator` where no bracket of any kind is open."""
    parts, depth, start = [], 0, 0
    for index, char in enumerate(text):
        if char in "{[(<":
            depth += 1
        elif char in "}])>":
            depth -= 1
        elif char == separator and depth == 0:
            parts.append(text[start:index])
            start = index + 1
    parts.append(text[start:])
    return [part.strip() for part in parts if part.strip()]


def members(text):
    """`name: type` (or `name?: type`) members of an object type's body, as
    {name: (optional, type)}."""
    out = {}
    for member in split_top(re.sub(r"//[^\n]*", "", text), ";"):
        key, _, value = member.partition(":")
        key = key.strip().strip('"')
        optional = key.endswith("?")
        out[key.rstrip("?")] = (optional, " ".join(value.split()))
    return out


def page_commands(types_ts):
    """{command: {argument key: type}} from the Commands interface."""
    commands = {}
    for name, (_, entry) in members(interface_body(types_ts, "Commands")).items():
        fields = members(entry.strip()[1:-1])
        if "args" not in fields:
            raise ValueError(f"{name}: no `args` in its entry")
        args = fields["args"][1]
        if args == "NoArgs":
            commands[name] = {}
            continue
        if not (args.startswith("{") and args.endswith("}")):
            raise ValueError(f"{name}: `args` is neither NoArgs nor an object type: {args}")
        commands[name] = {}
        for key, (optional, type_text) in members(args[1:-1]).items():
            # An optional key the native side reads as "string or null" may
            # be left out by the page; both spellings mean the same.
            if optional and "null" not in type_text:
                type_text += " | undefined"
            commands[name][key] = type_text
    return commands


def native_commands(lines):
    """{command: {argument key: type}} from `emberwick-invoke --list --args`."""
    commands = {}
    for line in lines:
        if line.strip():
            record = json.loads(line)
            commands[record["name"]] = {arg["key"]: arg["type"] for arg in record["args"]}
    return commands


def differences(native, page):
    found = []
    for name in sorted(native.keys() - page.keys()):
        found.append(f"{name}: in the command table, missing from the page's types")
    for name in sorted(page.keys() - native.keys()):
        found.append(f"{name}: in the page's types, not a native command")
    for name in sorted(native.keys() & page.keys()):
        want, have = native[name], page[name]
        for key in sorted(want.keys() - have.keys()):
            found.append(f"{name}: argument `{key}` ({want[key]}) missing from the page's types")
        for key in sorted(have.keys() - want.keys()):
            found.append(f"{name}: argument `{key}` in the page's types is not read by the command")
        for key in sorted(want.keys() & have.keys()):
            if want[key] != have[key]:
                found.append(f"{name}: argument `{key}` is {want[key]} natively but {have[key]} in the page's types")
    return found


def self_test():
    native = native_commands([
        '{"name":"a","kind":"sync","args":[]}',
        '{"name":"b","kind":"async","args":[{"key":"id","type":"string"},{"key":"opt","type":"string | null"}]}',
        '{"name":"c","kind":"sync","args":[{"key":"data","type":"number[]"}]}',
    ])
    # (types.ts entries, how many differences the check must report)
    cases = [
        ("a: { args: NoArgs; result: null };\n"
         "b: { args: { id: string; opt?: string | null }; result: X };\n"
         "c: {\n  args: { data: number[] };\n  result: null;\n};", 0),
        ("a: { args: NoArgs; result: null };\nb: { args: { id: string; opt?: string | null }; result: X };", 1),
        ("a: { args: NoArgs; result: null };\nb: { args: { id: string; opt?: string | null }; result: X };\n"
         "c: { args: { data: number[] }; result: null };\nd: { args: NoArgs; result: null };", 1),
        ("a: { args: NoArgs; result: null };\nb: { args: { ids: string; opt?: string | null }; result: X };\n"
         "c: { args: { data: number[] }; result: null };", 2),
        ("a: { args: NoArgs; result: null };\nb: { args: { id: number; opt?: string | null }; result: X };\n"
         "c: { args: { data: number[] }; result: null };", 1),
        ("a: { args: NoArgs; result: null };\nb: { args: { id: string; opt?: string }; result: X };\n"
         "c: { args: { data: number[] }; result: null };", 1),
    ]
    failures = 0
    for entries, expected in cases:
        page = page_commands("export interface Commands {\n" + entries + "\n}\n")
        found = differences(native, page)
        if len(found) != expected:
            failures += 1
            print(f"self-test: expected {expected} difference(s), got {found} for:\n{entries}")
    print(f"self-test: {len(cases) - failures} of {len(cases)} cases as expected")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke")
    parser.add_argument("--types")
    parser.add_argument("--self-test", action="store_true")
    options = parser.parse_args()
    if options.self_test:
        return self_test()
    if not options.invoke or not options.types:
        parser.error("--invoke and --types are required")
    listed = subprocess.run([options.invoke, "--list", "--args"], capture_output=True, text=True, check=True)
    native = native_commands(listed.stdout.splitlines())
    with open(options.types, encoding="utf-8") as file:
        page = page_commands(file.read())
    found = differences(native, page)
    for line in found:
        print(f"contract: {line}")
    if found:
        print(f"contract: FAILED, {len(found)} difference(s) between the command table and {options.types}")
        return 1
    print(f"contract: ok, {len(native)} commands with the same argument keys and types in both")
    return 0


if __name__ == "__main__":
    sys.exit(main())
