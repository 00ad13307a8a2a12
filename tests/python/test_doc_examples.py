"""Runs the examples of README.md and docs/*.md in order against the service.

Which fenced blocks run:
  console  Lines that start with "$ " are commands (a trailing "\\" continues
           one), run by bash in one working directory per document. The lines
           up to the next command are the output it must print (stdout and
           stderr, trailing white space ignored), where "..." stands for any
           text: within a line, or any number of lines when alone on one.
  python   A complete script, run by the interpreter the client is installed
           in; it must exit 0. Comment lines after a "# Output:" line are the
           output it must print, matched as above.
  Any other block (text, yaml, ...) is not run.
A line "<!-- example: QORV_SIM_CAMERAS=camram -->" before a block restarts the
service with those cameras for the blocks that follow it. A line
"<!-- example: RUN_BY=<test program> -->" before a block leaves it to that
program (a reader of recorded files, run where the files are made).

The working directory holds a copy of clients/ (so that installing the client
builds nothing in the source tree) and a link to platform/ (look-up tables).
A document that uses the client makes its own virtual environment there
(".venv") and installs the client into it with the commands a user types, with
no pip settings added, in a network namespace without a network. Each command
runs with ".venv/bin" first on PATH, as in the shell where the document's
". .venv/bin/activate" ran; python blocks run with its interpreter.
"""

import os
import re
import shutil
import subprocess
import time

import pytest


SOURCE_DIR = os.environ.get("QORV_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMMAND_TIMEOUT_S = 60

FENCE = re.compile(r"^```(\w*)\s*$")
DIRECTIVE = re.compile(r"^<!-- example: (\w+)=(\S*) -->\s*$")


def blocks(path):
    """(kind, first line number, lines, cameras) of each runnable block, in order."""
    found, cameras, kind, start, lines = [], None, None, 0, []
    elsewhere = False
    with open(path) as handle:
        for number, line in enumerate(handle.read().splitlines(), 1):
            if kind is None:
                directive = DIRECTIVE.match(line)
                if directive and directive.group(1) == "QORV_SIM_CAMERAS":
                    cameras = directive.group(2) or None
                if directive and directive.group(1) == "RUN_BY":
                    elsewhere = True
                fence = FENCE.match(line)
                if fence:
                    kind, start, lines = fence.group(1) or "text", number, []
            elif line.startswith("```"):
                if kind in ("console", "python") and not elsewhere:
                    found.append((kind, start, lines, cameras))
                kind, elsewhere = None, False
            else:
                lines.append(line)
    assert kind is None, f"{path}: block from line {start} is not closed"
    return found


def matches(expected, actual):
    """Whether the output matches its expected lines, with "..." as wildcards."""
    pattern = "\n".join(".*" if line.strip() == "..." else
                        ".*".join(re.escape(part) for part in line.rstrip().split("..."))
                        for line in expected)
    text = "\n".join(line.rstrip() for line in actual.splitlines())
    expected_lines = [line for line in expected if line.strip()]
    if not expected_lines:
        return text.strip() == ""
    return re.fullmatch(pattern.strip("\n"), text.strip("\n"), re.DOTALL) is not None


def console_steps(lines):
    """(command, expected output lines) of a console block."""
    steps, command = [], None
    for line in lines:
        if line.startswith("$ "):
            steps.append([line[2:], []])
            command = steps[-1]
        elif command is not None and command[0].endswith("\\"):
            command[0] += "\n" + line
        else:
            assert command is not None, f"output before any command: {line!r}"
            command[1].append(line)
    return steps


def environment(work):
    """The environment of a shell in which the document's virtual environment
    (work/.venv, once a command made it) is active."""
    venv = work / ".venv"
    env = dict(os.environ, VIRTUAL_ENV=str(venv), PATH=f"{venv}/bin:{os.environ['PATH']}")
    env.pop("PYTHONPATH", None)
    env.pop("PYTHONHOME", None)
    return env


def interpreter(work):
    venv_python = work / ".venv" / "bin" / "python3"
    return str(venv_python) if venv_python.exists() else "/usr/bin/python3"


def documents():
    """README.md, and every document in docs/ that has a block to run: a new
    document's examples are run without being listed here."""
    docs = sorted(os.path.join("docs", name)
                  for name in os.listdir(os.path.join(SOURCE_DIR, "docs")) if name.endswith(".md"))
    return ["README.md"] + [name for name in docs if blocks(os.path.join(SOURCE_DIR, name))]


@pytest.mark.parametrize("document", documents())
def test_examples_run_as_shown(document, services, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    env = environment(work)
    shutil.copytree(os.path.join(SOURCE_DIR, "clients"), work / "clients",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    os.symlink(os.path.join(SOURCE_DIR, "platform"), work / "platform")
    found = blocks(os.path.join(SOURCE_DIR, document))
    assert found, f"{document} has no runnable examples"
    services.close()
    for kind, start, lines, cameras in found:
        services.use(cameras)
        where = f"{document}:{start}"
        if kind == "console":
            for command, expected in console_steps(lines):
                began = time.monotonic()
                result = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, timeout=COMMAND_TIMEOUT_S)
                print(f"{time.monotonic() - began:6.2f} s  $ {command}")
                assert matches(expected, result.stdout), \
                    f"{where}: $ {command}\nexpected:\n" + "\n".join(expected) + \
                    f"\nprinted:\n{result.stdout}"
        else:
            script = "\n".join(lines)
            expected = []
            if "# Output:" in lines:
                expected = [line[2:] if line.startswith("# ") else line.lstrip("#")
                            for line in lines[lines.index("# Output:") + 1:]]
            result = subprocess.run([interpreter(work), "-c", script], cwd=work, env=env,
                                    capture_output=True, text=True, timeout=COMMAND_TIMEOUT_S)
            assert result.returncode == 0, f"{where}: exit {result.returncode}\n{result.stderr}"
            assert matches(expected, result.stdout), \
                f"{where}: expected:\n" + "\n".join(expected) + f"\nprinted:\n{result.stdout}"
    services.close()
