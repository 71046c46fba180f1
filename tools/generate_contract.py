#!/usr/bin/env python3
"""Writes the page's declaration of the native commands and events.

    tools/generate_contract.py --invoke PATH/emberwick-invoke --out ui/src/native/contract.ts

The command table is the one source: `emberwick-invoke --list --args` gives
each command's argument keys and types and its result type, `--list
--events` each event's payload type. The records those types name are the
page's own declarations in types.ts, imported from there. The file is only
rewritten when its content changes, so builds that follow stay quiet.
"""

import argparse
import json
import re
import subprocess
import sys

HEADER = """// Generated from the native command table by tools/generate_contract.py
// when the program is built; edit the table (src/commands), not this file.
"""

# Names that are TypeScript's own, not records of types.ts.
BUILT_IN = {"Partial", "Record", "Array", "Promise", "null", "string", "number", "boolean", "unknown", "never"}


def listed(invoke, flag):
    run = subprocess.run([invoke, "--list", flag], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in run.stdout.splitlines() if line.strip()]


def record_names(type_text):
    return {name for name in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", type_text) if name not in BUILT_IN}


def args_type(args):
    if not args:
        return "NoArgs"
    members = []
    for arg in args:
        optional = arg["type"].endswith("| null")
        members.append(f"{arg['key']}{'?' if optional else ''}: {arg['type']}")
    return "{ " + "; ".join(members) + " }"


def contract(commands, events):
    names = set()
    for command in commands:
        names |= record_names(command["result"])
        for arg in command["args"]:
            names |= record_names(arg["type"])
    for event in events:
        names |= record_names(event["payload"])
    lines = [HEADER]
    if names:
        lines.append("import type { " + ", ".join(sorted(names)) + ' } from "./types";\n')
    lines.append("type NoArgs = Record<string, never>;\n")
    lines.append("export interface Commands {")
    for command in sorted(commands, key=lambda c: c["name"]):
        lines.append(f"  {command['name']}: {{ args: {args_type(command['args'])}; result: {command['result']} }};")
    lines.append("}\n")
    lines.append("export type CommandName = keyof Commands;\n")
    lines.append("export interface Events {")
    for event in sorted(events, key=lambda e: e["event"]):
        lines.append(f"  {json.dumps(event['event'])}: {event['payload']};")
    lines.append("}\n")
    lines.append("export type EventName = keyof Events;")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--invoke", required=True)
    parser.add_argument("--out", required=True)
    options = parser.parse_args()
    text = contract(listed(options.invoke, "--args"), listed(options.invoke, "--events"))
    try:
        with open(options.out, encoding="utf-8") as file:
            if file.read() == text:
                return 0
    except FileNotFoundError:
        pass
    with open(options.out, "w", encoding="utf-8") as file:
        file.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
