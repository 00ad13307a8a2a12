"""Starts the service binary for the Python tests and stops it again.

The tests run in a private network namespace (tests/netns.sh), so the fixed
ports 8080+ and 50000 are theirs alone.
"""

from __future__ import annotations

import os
import queue
import signal
import subprocess
import tempfile
import threading
from typing import Dict, List, Optional

START_TIMEOUT_S = 30.0
STOP_TIMEOUT_S = 30.0
READY_LINE = "[MAIN] Press Ctrl-C to quit."


def binary() -> str:
    path = os.environ.get("QORV_SERVICE_BINARY", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("QORV_SERVICE_BINARY must name the built camera-service")
    return path


class Service:
    """One running service with the given simulated cameras, in its own
    working directory (its ./lut and relative record paths land there)."""

    def __init__(self, cameras: Optional[str] = None,
                 environment: Optional[Dict[str, str]] = None) -> None:
        self.cameras = cameras
        self.directory = tempfile.TemporaryDirectory(prefix="camera-service-")
        env = dict(os.environ)
        env.pop("QORV_SIM_CAMERAS", None)
        if cameras:
            env["QORV_SIM_CAMERAS"] = cameras
        env.update(environment or {})
        self.process = subprocess.Popen([binary()], cwd=self.directory.name, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.stdout: List[str] = []
        self.stderr: List[str] = []
        ready: "queue.Queue[bool]" = queue.Queue()
        self._readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self.stdout, ready)),
            threading.Thread(target=self._read, args=(self.process.stderr, self.stderr, None))]
        for reader in self._readers:
            reader.start()
        try:
            started = ready.get(timeout=START_TIMEOUT_S)
        except queue.Empty:
            started = False
        if not started:
            self.stop()
            raise RuntimeError(f"service did not start: {self.stdout} {self.stderr}")

    @staticmethod
    def _read(stream, lines: List[str], ready) -> None:
        for line in stream:
            lines.append(line.rstrip("\n"))
            if ready is not None and line.startswith(READY_LINE):
                ready.put(True)
        if ready is not None:
            ready.put(False)

    def stop(self) -> int:
        """Stops the service as Ctrl-C does; returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise RuntimeError("service did not stop within 30 s of SIGINT")
        for reader in self._readers:
            reader.join()
        self.directory.cleanup()
        return self.process.returncode


class Services:
    """Keeps one service running at a time, restarting it for another camera set."""

    def __init__(self) -> None:
        self.current: Optional[Service] = None

    def use(self, cameras: Optional[str] = None) -> Service:
        if self.current is not None and self.current.cameras == cameras \
                and self.current.process.poll() is None:
            return self.current
        self.close()
        self.current = Service(cameras)
        return self.current

    def close(self) -> None:
        if self.current is not None:
            service, self.current = self.current, None
            status = service.stop()
            if status != 0:
                raise RuntimeError(f"service exited with {status}: {service.stderr}")
