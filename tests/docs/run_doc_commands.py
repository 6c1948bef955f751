#!/usr/bin/python3
"""Runs every command that the documentation marks runnable, and the
examples that `fractal-terrain --help` ends with, against a build.

A fenced block is runnable when the line before its opening fence is
`<!-- runnable -->`; ```sh blocks run command by command (a line ending in a
backslash continues on the next; comments and blank lines are skipped),
```python blocks run whole with the build's Python package. Each block runs in
a temporary directory of its own that holds `build/native` (the build),
`examples` and `scripts` (the sources) as a checkout does, with the tool's
folder first on PATH, so the commands run exactly as the pages write them.

    run_doc_commands.py --source DIR --build DIR --tool FILE [--python-package DIR]

Exits 1 after naming every command that failed, with its output; a marker
that no fenced block follows, or no runnable block at all, is a failure too.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

MARKER = "<!-- runnable -->"
FENCE = re.compile(r"^```(\w*)\s*$")
PAGES = ["README.md", "docs/*.md"]
SECONDS_PER_COMMAND = 300
OUTPUT_SHOWN = 4000


class Block:
    def __init__(self, where, language, lines):
        self.where = where
        self.language = language
        self.lines = lines


def runnable_blocks(source, problems):
    """The runnable blocks of every page, in page order."""
    blocks = []
    pages = sorted({path for pattern in PAGES for path in source.glob(pattern)})
    for page in pages:
        lines = page.read_text(encoding="utf-8").splitlines()
        name = page.relative_to(source)
        for number, line in enumerate(lines):
            if line.strip() != MARKER:
                continue
            where = f"{name}:{number + 2}"
            opening = FENCE.match(lines[number + 1]) if number + 1 < len(lines) else None
            if not opening or opening.group(1) not in ("sh", "python"):
                problems.append(f"{name}:{number + 1}: {MARKER} is not followed by a ```sh or ```python block")
                continue
            end = next((i for i in range(number + 2, len(lines)) if lines[i].strip() == "```"), None)
            if end is None:
                problems.append(f"{where}: the block never closes")
                continue
            blocks.append(Block(where, opening.group(1), lines[number + 2:end]))
    return blocks


def shell_commands(lines):
    """The commands of a shell block: continued lines joined, comments and blank lines left out."""
    commands, current = [], ""
    for line in lines:
        if line.rstrip().endswith("\\"):
            current += line.rstrip()[:-1] + " "
            continue
        current += line
        if current.strip() and not current.lstrip().startswith("#"):
            commands.append(current.strip())
        current = ""
    if current.strip():
        commands.append(current.strip())
    return commands


def help_examples(tool):
    """The commands under "Examples:" at the end of the tool's help."""
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    _, found, examples = help_text.partition("\nExamples:\n")
    if not found:
        return []
    return [line.strip() for line in examples.splitlines() if line.startswith("  ") and line.strip()]


def checkout_like(directory, source, build):
    """The folders the commands name, as they stand in a checkout."""
    (directory / "build").mkdir()
    (directory / "build" / "native").symlink_to(build)
    for folder in ("examples", "scripts"):
        (directory / folder).symlink_to(source / folder)


def run(command, directory, environment, language):
    if language == "python":
        script = directory / "example.py"
        script.write_text(command, encoding="utf-8")
        arguments = ["/usr/bin/python3", str(script)]
    else:
        arguments = ["bash", "-o", "pipefail", "-c", command]
    try:
        done = subprocess.run(arguments, cwd=directory, env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace", timeout=SECONDS_PER_COMMAND)
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired as expired:
        output = expired.stdout.decode(errors="replace") if isinstance(expired.stdout, bytes) else expired.stdout
        return f"timed out after {SECONDS_PER_COMMAND} s", output or ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, type=pathlib.Path)
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--tool", required=True, type=pathlib.Path)
    parser.add_argument("--python-package", type=pathlib.Path)
    options = parser.parse_args()
    source, build, tool = options.source.resolve(), options.build.resolve(), options.tool.resolve()

    problems = []
    blocks = runnable_blocks(source, problems)
    if not blocks:
        problems.append(f"no block of {', '.join(PAGES)} is marked {MARKER}")
    blocks.append(Block(f"{tool.name} --help, Examples", "sh", help_examples(tool)))

    environment = dict(os.environ)
    environment["PATH"] = f"{tool.parent}{os.pathsep}{environment.get('PATH', '')}"
    if options.python_package:
        environment["PYTHONPATH"] = str(options.python_package.resolve())

    commands_run = 0
    for block in blocks:
        if block.language == "python" and not options.python_package:
            print(f"{block.where}: skipped, this build has no Python package")
            continue
        commands = shell_commands(block.lines) if block.language == "sh" else ["\n".join(block.lines)]
        with tempfile.TemporaryDirectory(prefix="doc-commands-") as scratch:
            directory = pathlib.Path(scratch)
            checkout_like(directory, source, build)
            for command in commands:
                status, output = run(command, directory, environment, block.language)
                commands_run += 1
                if status != 0:
                    shown = output if len(output) <= OUTPUT_SHOWN else "...\n" + output[-OUTPUT_SHOWN:]
                    problems.append(f"{block.where}: exit status {status} from\n{command}\n--- its output:\n{shown}")
                    break  # the block's later commands may need this one's files

    print(f"{commands_run} commands run from {len(blocks)} blocks")
    for problem in problems:
        print(f"\nFAILED {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
