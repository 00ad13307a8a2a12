"""scripts/run.sh on a copy of the tree, as on an instrument PC without a network.

The test runs in a network namespace with loopback only (tests/netns.sh), so
any download fails; npm, npx and pip on PATH fail the run and leave a mark if
anything calls them, and npm's cache is an empty directory. The Debian
packages are present, as on a machine where they were installed once.
"""

import os
import queue
import signal
import subprocess
import threading
import urllib.request

SOURCE_DIR = os.environ.get("QORV_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_AND_START_TIMEOUT_S = 1500
STOP_TIMEOUT_S = 30
READY_LINE = "[MAIN] Press Ctrl-C to quit."


def copy_of_tree(target):
    """The tracked files as they are in the working tree, without any build."""
    listed = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z"], check=True,
                            capture_output=True).stdout
    files = [name for name in listed.decode().split("\0")
             if name and os.path.lexists(os.path.join(SOURCE_DIR, name))]
    archive = subprocess.run(["tar", "-C", SOURCE_DIR, "--null", "-T", "-", "-cf", "-"],
                             input="\0".join(files).encode(), check=True,
                             capture_output=True).stdout
    target.mkdir()
    subprocess.run(["tar", "-C", str(target), "-xf", "-"], input=archive, check=True)


def failing_tools(directory, marks):
    directory.mkdir()
    for tool in ("npm", "npx", "pip", "pip3"):
        path = directory / tool
        path.write_text(f'#!/bin/sh\necho {tool} "$@" >> "{marks}"\nexit 1\n')
        path.chmod(0o755)


def test_run_script_builds_and_serves_offline_without_test_tooling(tmp_path):
    tree = tmp_path / "tree"
    copy_of_tree(tree)
    marks = tmp_path / "called"
    failing_tools(tmp_path / "bin", marks)
    (tmp_path / "npm-cache").mkdir()
    env = dict(os.environ, PATH=f"{tmp_path / 'bin'}:{os.environ['PATH']}",
               npm_config_cache=str(tmp_path / "npm-cache"), QORV_SIM_CAMERAS="mono16",
               # The copy's compiles match those of earlier runs, wherever it is.
               CCACHE_BASEDIR=str(tree))
    process = subprocess.Popen(["scripts/run.sh"], cwd=tree, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, start_new_session=True)
    lines, ready = [], queue.Queue()

    def read():
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith(READY_LINE):
                ready.put(True)
        ready.put(False)

    reader = threading.Thread(target=read)
    reader.start()
    try:
        try:
            started = ready.get(timeout=BUILD_AND_START_TIMEOUT_S)
        except queue.Empty:
            started = False
        assert started, "\n".join(lines[-40:])
        assert any(line.startswith("Each camera's page: http://localhost:8080/")
                   for line in lines), "\n".join(lines)
        with urllib.request.urlopen("http://127.0.0.1:8080/", timeout=10) as page:
            assert page.status == 200
            assert b"<html" in page.read().lower()
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        status = process.wait(timeout=STOP_TIMEOUT_S)
        reader.join()
    assert status == 0, "\n".join(lines[-40:])
    assert not marks.exists(), marks.read_text()
    assert not (tree / "tools" / "openapi" / "node_modules").exists()
    assert not (tree / "tests" / "browser" / "node_modules").exists()
